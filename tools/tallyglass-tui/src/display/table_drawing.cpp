/*
 * Sizes and writes the table area. table_shape fits the slots and lines to the terminal, and
 * draw_legend writes the legend once and reserves the area with line feeds. draw_table rebuilds
 * the whole area in one frame, and erase_table clears it. Both climb by the height they are given,
 * so that height has to match the lines last drawn.
 */
#include "display/table_drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "display/alert_kinds.hpp"
#include "display/table_text.hpp"
#include "display/time_text.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

TableShape table_shape(std::uint64_t display_lines, DisplayMode mode,
                       std::optional<std::uint64_t> terminal_rows) {
  const std::uint64_t whole = table_area_height(display_lines, mode);
  // The whole area is drawn when it fits with the cursor's line: 3 standard rows make 10 lines,
  // drawn whole on 11 terminal rows or more.
  if (!terminal_rows || whole < *terminal_rows) return {display_lines, true, whole};
  constexpr std::uint64_t kAlwaysDrawn = kTableFixedLines - 1;  // all but the blank line
  const std::uint64_t room = *terminal_rows - 1;                // the cursor's line below
  const std::uint64_t per_alert = facts_of(mode).lines_per_alert;
  // With 3 standard rows on 9 terminal rows: room is 8, slots are min(3, 5 / 2) = 2, and lines are
  // 3 + 4 = 7. The one line left over keeps the blank line, giving a height of 8.
  const std::uint64_t slots =
      room > kAlwaysDrawn ? std::min(display_lines, (room - kAlwaysDrawn) / per_alert) : 0;
  const std::uint64_t lines = kAlwaysDrawn + slots * per_alert;
  const bool blank_line = lines < room;
  return {slots, blank_line, lines + (blank_line ? 1 : 0)};
}

void draw_legend(TextSink& err, TextSink& out, std::uint64_t height) {
  std::string legend;
  auto add = [&](auto&&... parts) { (legend.append(parts), ...); };
  add(sgr::bold, "Tallyglass", sgr::reset, "\n");
  // Fixed text: it names this exchange whatever the configuration or the source.
  add(sgr::dim, "Monitoring: quillmore.alerts.evaluated", sgr::reset, "\n");
  add("\n");
  add(sgr::dim, "Alert Types:", sgr::reset, "\n");
  add("  ");
  for (const auto& type : kAlertTypes) {
    add(type.colour);
    quillmore_common::utf8::append(legend, type.code);
    add(sgr::reset, " ", type.legend, &type == &kAlertTypes.back() ? "\n" : "  ");
  }
  add("\n");
  add(sgr::dim, "Quality Tiers:", sgr::reset, "\n");
  add("  ");
  for (const auto& tier : kQualityTiers) {
    add(tier.colour, tier.letter, sgr::reset, " ", tier.legend,
        &tier == &kQualityTiers.back() ? "\n" : "  ");
  }
  add("\n");
  add(sgr::dim, "Columns:", sgr::reset, "\n");
  add("  RS = Reverse Split Date (if recent)\n");
  add("  NEWS = Breaking News Keywords\n");
  add("\n");
  err.write(legend);
  out.write(std::string(height, '\n'));
}

void draw_table(std::string& frame, const RowRing<StoredRow>& rows, const TableShape& shape,
                DisplayMode mode, const quillmore_common::LocalTimestamp& now, TextSink& out) {
  frame.clear();
  // Climbs shape.height lines. Every line drawn ends in a line feed, the status line with the
  // final one, so the cursor returns below the area.
  fmt::format_to(std::back_inserter(frame), "\033[{}A", shape.height);
  if (shape.blank_line) frame += "\r\033[K\n";
  append_top_border(frame);
  append_header(frame);
  // Fewer stored rows than slots leave the rest to filler, counted per alert line, so the height
  // stays the same.
  std::uint64_t drawn = std::min<std::uint64_t>(shape.alert_slots, rows.size());
  for (std::size_t i = 0; i < drawn; ++i) {
    append_row_line(frame, rows[i]);
    if (mode == DisplayMode::Standard) append_second_line(frame, rows[i]);
  }
  for (std::uint64_t i = 0; i < (shape.alert_slots - drawn) * facts_of(mode).lines_per_alert; ++i) {
    append_filler(frame);
  }
  std::string clock;
  append_clock(clock, now);
  append_status_line(frame, status_text(clock, rows.size(), mode));
  frame += '\n';
  out.write(frame);
  out.flush();
}

void erase_table(std::uint64_t height, TextSink& out) {
  std::string text;
  // Clears each line going down, then climbs again to rest on the first line.
  fmt::format_to(std::back_inserter(text), "\033[{}A\r", height);
  for (std::uint64_t i = 0; i < height; ++i) text += "\033[K\n";
  fmt::format_to(std::back_inserter(text), "\033[{}A\r", height);
  out.write(text);
  out.flush();
}

}  // namespace tallyglass_tui
