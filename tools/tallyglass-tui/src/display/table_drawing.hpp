// The drawing of the display: the legend written once, the table area of N lines redrawn in
// place, and its erasing at shutdown. The table area is N lines: a blank line, the top border,
// the header, the rows and blank filler, the status line. On a terminal too short for N lines and
// the cursor's line below them, it is fitted to the terminal (TableShape). Every drawing but the
// legend starts from the line below the area, goes up as many lines as it draws and leaves the
// cursor below them again (render) or on the first of them (erase); so a redraw stays in place,
// whatever its height, and never scrolls a terminal of 4 rows or more whose height it was given.
// The area is anchored at the cursor's line: the legend reserved N lines above it, a terminal made
// shorter scrolls the top ones off and, made taller, gives them back, so the whole area drawn
// again lands on the same lines and leaves no copy above. Each drawing builds its bytes in one
// text and hands it to its stream in one write; nothing here keeps state or changes a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "display/display_mode.hpp"
#include "display/row_ring.hpp"
#include "display/stored_row.hpp"
#include "display/text_sink.hpp"
#include "quillmore_common/timestamp.hpp"

namespace tallyglass_tui {

// The lines of the table area besides the rows: the blank line, the top border, the header and
// the status line.
inline constexpr std::uint64_t kTableFixedLines = 4;

// N: `display_lines` rows of the mode's lines each, plus the fixed lines.
constexpr std::uint64_t table_area_height(std::uint64_t display_lines, DisplayMode mode) {
  return display_lines * facts_of(mode).lines_per_alert + kTableFixedLines;
}

// What of the table area is drawn: `alert_slots` alerts' lines (rows, then filler) between the
// header and the status line, the blank first line or not, and the lines that makes in all.
struct TableShape {
  std::uint64_t alert_slots;
  bool blank_line;
  std::uint64_t height;

  bool operator==(const TableShape&) const = default;
};

// The table area for a terminal of `terminal_rows` rows. Where it has room for the N lines and the
// cursor's line below them, or its rows are unknown, the whole area. Otherwise the lines that fit
// above the cursor's line: the top border, the header and the status line always; the blank line,
// which only parts the area from the legend, goes first, then whole alerts from the oldest end
// (rows or the filler in their place); the blank line stays when one line is left over. A
// terminal of fewer than 4 rows still gets the 3 lines that are always drawn.
TableShape table_shape(std::uint64_t display_lines, DisplayMode mode,
                       std::optional<std::uint64_t> terminal_rows);

// The legend on `err`, then `height` line feeds on `out` to make room for the table. Nothing is
// flushed.
void draw_legend(TextSink& err, TextSink& out, std::uint64_t height);

// The table area of `shape` on `out`, flushed: the first `shape.alert_slots` of `rows` (newest
// first), two lines each in standard mode, filler for the rest, and the status line with the
// clock `now` and the number of rows stored. `frame` is the text the bytes are built in, kept
// from one redraw to the next so that a redraw allocates nothing.
void draw_table(std::string& frame, const RowRing<StoredRow>& rows, const TableShape& shape,
                DisplayMode mode, const quillmore_common::LocalTimestamp& now, TextSink& out);

// Erases the `height` lines above the cursor on `out` (the table area as it was last drawn for
// the terminal's height) and leaves the cursor on the first of them, where the next text belongs;
// flushed.
void erase_table(std::uint64_t height, TextSink& out);

}  // namespace tallyglass_tui
