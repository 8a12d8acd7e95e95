// AlertDisplay's drawing: the legend, the table redrawn in place, and its erasing. Each of them
// builds its bytes in one text and hands it to the stream in one write.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "alert_display.hpp"
#include "alert_kinds.hpp"
#include "quillmore_common/utf8.hpp"
#include "table_text.hpp"
#include "time_text.hpp"

namespace tallyglass_tui {

void AlertDisplay::print_legend() const {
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
    // Entries are told apart by address: the last type ends the line with a line feed, every other
    // one is followed by two spaces.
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
  // The legend goes to the error stream; the out stream then gets table_height() blank lines,
  // which the first render's cursor-up climbs back over instead of overwriting the legend.
  io_.err->write(legend);
  io_.out->write(std::string(table_height(), '\n'));
}

void AlertDisplay::render() const {
  // Reuses the frame_ text, so its capacity carries over from one redraw to the next.
  std::string& out = frame_;
  out.clear();
  // Moves the cursor up table_height() lines, to where the previous frame or the legend's blank
  // lines began; the first of them is blanked and stepped over.
  fmt::format_to(std::back_inserter(out), "\033[{}A", table_height());
  out += "\r\033[K\n";
  append_top_border(out);
  append_header(out);
  // Only as many alerts as both the line count and the stored rows allow are drawn.
  std::uint64_t drawn = std::min<std::uint64_t>(display_lines_, rows_.size());
  for (std::size_t i = 0; i < drawn; ++i) {
    append_row_line(out, rows_[i]);
    if (display_mode_ == DisplayMode::Standard) append_second_line(out, rows_[i]);
  }
  // Missing alerts are made up with filler lines so the frame keeps its height: e.g. 3 display
  // lines, 1 row and a lines_per_alert() of 2 give four fillers.
  for (std::uint64_t i = 0; i < (display_lines_ - drawn) * lines_per_alert(); ++i) {
    append_filler(out);
  }
  std::string clock;
  append_clock(clock, io_.now());
  append_status_line(out, status_text(clock, rows_.size(), display_mode_));
  // append_status_line leaves out the final line feed; it is added here.
  out += '\n';
  io_.out->write(out);
  io_.out->flush();
}

void AlertDisplay::clear() const {
  std::string out;
  std::uint64_t n = table_height();
  // Goes up to the table's top, erases each of its n lines while moving down, then goes up n again
  // so the next output starts where the table began.
  fmt::format_to(std::back_inserter(out), "\033[{}A\r", n);
  for (std::uint64_t i = 0; i < n; ++i) out += "\033[K\n";
  fmt::format_to(std::back_inserter(out), "\033[{}A\r", n);
  io_.out->write(out);
  io_.out->flush();
}

}  // namespace tallyglass_tui
