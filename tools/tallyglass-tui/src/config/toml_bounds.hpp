// Limits that a TOML document must keep before the TOML reader is given it. The reader recurses
// once per level of table nesting, so keys nested some ten thousand levels deep run it out of
// stack; and it looks up each table that a dotted key or header names in a list of all the tables
// named so far, so a document that names tables tens of thousands of times takes minutes. No
// configuration comes near either bound. The check reads only as much of the TOML grammar as it
// needs to tell keys from values; text it does not follow is left for the reader to refuse.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/toml_fault.hpp"

namespace tallyglass_tui {

inline constexpr std::size_t kMaxTomlKeyDepth = 128;
inline constexpr std::size_t kMaxTomlTableNames = 10000;

struct TomlBoundFault {
  std::string message;
  TextSpan at;  // the key part that went beyond the bound
};

// The first place where the document goes beyond a bound, if any.
std::optional<TomlBoundFault> check_toml_bounds(std::string_view document);

}  // namespace tallyglass_tui
