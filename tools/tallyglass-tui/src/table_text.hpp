// The texts of the alert table: colours, the fixed lines, the row lines and the status line.
// Pure functions that append to a text, so the drawing and the tests share them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display_mode.hpp"
#include "quillmore_common/alert_enums.hpp"
#include "tallyglass_core/alert_row.hpp"

namespace tallyglass_tui {

namespace sgr {
inline constexpr std::string_view reset = "\033[0m";
inline constexpr std::string_view bold = "\033[1m";
inline constexpr std::string_view dim = "\033[2m";
inline constexpr std::string_view cyan = "\033[36m";
inline constexpr std::string_view green = "\033[92m";
inline constexpr std::string_view yellow = "\033[93m";
inline constexpr std::string_view red = "\033[91m";
inline constexpr std::string_view blue = "\033[94m";
inline constexpr std::string_view magenta = "\033[95m";
}  // namespace sgr

std::string_view type_colour(quillmore_common::AlertType type);
std::string_view tier_colour(quillmore_common::QualityTier tier);

// Every table line starts with carriage return and erase-to-end, so a shorter line leaves no rest
// of the one it overwrites.
void append_top_border(std::string& out);
void append_header(std::string& out);
void append_filler(std::string& out);

// The row line of one alert, and the second line that standard mode adds below it.
void append_row_line(std::string& out, const tallyglass_core::AlertRow& row);
void append_second_line(std::string& out, const tallyglass_core::AlertRow& row);

// The 12-character news cell: the breaking-news keywords, or blanks.
void append_news_cell(std::string& out, const tallyglass_core::AlertRow& row);

// " HH:MM:SS - {count} alerts ({mode}) - q ".
std::string status_text(std::string_view clock, std::uint64_t stored_rows, DisplayMode mode);
// The bottom border with the status text centred in it (an odd pad puts the extra bar on the
// right); a text longer than 100 characters gets no bars. Without the final line feed.
void append_status_line(std::string& out, std::string_view status_text);

}  // namespace tallyglass_tui
