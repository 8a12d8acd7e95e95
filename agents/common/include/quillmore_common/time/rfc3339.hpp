// RFC 3339 date and time text, read leniently: "T", "t" or one space between date and time;
// offsets "Z", "z", "UTC" in any case, or a sign ("+", "-", U+2212) with hours and minutes joined
// by a colon, whitespace or nothing; whitespace before every number, "-", ":" and around the
// offset; one to four year digits (any number after an explicit sign); digits of a fraction
// beyond the ninth ignored. A text without an offset is refused.
#pragma once

#include <expected>
#include <string_view>

#include "quillmore_common/timestamp.hpp"

namespace quillmore_common {

namespace rfc3339 {
inline constexpr std::string_view too_short = "premature end of input";
inline constexpr std::string_view invalid = "input contains invalid characters";
inline constexpr std::string_view too_long = "trailing input";
inline constexpr std::string_view out_of_range = "input is out of range";
}  // namespace rfc3339

// The instant the text names, in UTC (the written offset is applied, then dropped); on failure one
// of the four messages above.
std::expected<UtcTimestamp, std::string_view> parse_rfc3339(std::string_view text);

}  // namespace quillmore_common
