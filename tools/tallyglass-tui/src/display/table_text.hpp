// The texts of the alert table: the fixed lines, the row lines and the status line. The header and
// the rows are both written from one table of columns, and every width of the box follows from
// it. Pure functions that append to a text, so the drawing (table_drawing.hpp) and the tests share
// them. A row's texts are written inert, one character for each (inert_text.hpp), so every width
// and cut counts as it would for the text as it arrived; the news cell's test on bytes takes the
// keywords as they arrived.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "display/display_mode.hpp"
#include "display/sgr.hpp"
#include "display/stored_row.hpp"

namespace tallyglass_tui {

// The headline shown for breaking news that comes without one.
inline constexpr std::string_view kNoHeadline = "Breaking news available";

// Every table line starts with carriage return and erase-to-end, so a shorter line leaves no rest
// of the one it overwrites.
void append_top_border(std::string& out);
void append_header(std::string& out);
void append_filler(std::string& out);

// The row line of one alert, and the second line that standard mode adds below it. The row
// line's last cell is the news: the breaking-news keywords in 12 characters, or blanks.
void append_row_line(std::string& out, const StoredRow& row);
void append_second_line(std::string& out, const StoredRow& row);

// " HH:MM:SS - {count} alerts ({mode}) - q ".
std::string status_text(std::string_view clock, std::uint64_t stored_rows, DisplayMode mode);
// The bottom border with the status text centred in it (an odd pad puts the extra bar on the
// right); a text longer than the box gets no bars. Without the final line feed.
void append_status_line(std::string& out, std::string_view status_text);

}  // namespace tallyglass_tui
