#include "display/table_drawing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "display/alert_kinds.hpp"
#include "display/table_text.hpp"
#include "display/time_text.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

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

void draw_table(std::string& frame, const RowRing<StoredRow>& rows, std::uint64_t display_lines,
                DisplayMode mode, const quillmore_common::LocalTimestamp& now, TextSink& out) {
  frame.clear();
  fmt::format_to(std::back_inserter(frame), "\033[{}A", table_area_height(display_lines, mode));
  frame += "\r\033[K\n";
  append_top_border(frame);
  append_header(frame);
  std::uint64_t drawn = std::min<std::uint64_t>(display_lines, rows.size());
  for (std::size_t i = 0; i < drawn; ++i) {
    append_row_line(frame, rows[i]);
    if (mode == DisplayMode::Standard) append_second_line(frame, rows[i]);
  }
  for (std::uint64_t i = 0; i < (display_lines - drawn) * facts_of(mode).lines_per_alert; ++i) {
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
  fmt::format_to(std::back_inserter(text), "\033[{}A\r", height);
  for (std::uint64_t i = 0; i < height; ++i) text += "\033[K\n";
  fmt::format_to(std::back_inserter(text), "\033[{}A\r", height);
  out.write(text);
  out.flush();
}

}  // namespace tallyglass_tui
