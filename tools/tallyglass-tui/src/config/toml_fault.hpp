// The text of a configuration reading failure. Where the fault's place in the document is known it
// reads like a compiler diagnostic: line and column, the line's text, a marker under the faulty
// part, then the message; otherwise the message alone, with the key's dotted path when known. A
// line longer than 80 characters is shown cut to 80 around the fault, each cut end marked "…".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyglass_tui {

// A stretch of one line of the document; line and column count from 1, columns in characters.
struct TextSpan {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t width = 1;
};

std::string describe_toml_fault(std::string_view document, std::string_view message,
                                std::optional<TextSpan> at, std::string_view key_path = {});

}  // namespace tallyglass_tui
