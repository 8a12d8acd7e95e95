// The drawing of the display: the legend written once, the table area of N lines redrawn in
// place, and its erasing at shutdown. The table area is always N lines: a blank line, the top
// border, the header, the rows and blank filler, the status line. Every drawing but the legend
// starts from the line below the area, goes N lines up and leaves the cursor below it again
// (render) or on its first line (erase). Each drawing builds its bytes in one text and hands it to
// its stream in one write; nothing here keeps state or changes a row.
#pragma once

#include <cstdint>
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

// The legend on `err`, then `height` line feeds on `out` to make room for the table. Nothing is
// flushed.
void draw_legend(TextSink& err, TextSink& out, std::uint64_t height);

// The whole table area on `out`, flushed: the first `display_lines` of `rows` (newest first), two
// lines each in standard mode, filler for the rest, and the status line with the clock `now` and
// the number of rows stored. `frame` is the text the bytes are built in, kept from one redraw to
// the next so that a redraw allocates nothing.
void draw_table(std::string& frame, const RowRing<StoredRow>& rows, std::uint64_t display_lines,
                DisplayMode mode, const quillmore_common::LocalTimestamp& now, TextSink& out);

// Erases the `height` lines of the table area on `out` and leaves the cursor on the first of them,
// where the next text belongs; flushed.
void erase_table(std::uint64_t height, TextSink& out);

}  // namespace tallyglass_tui
