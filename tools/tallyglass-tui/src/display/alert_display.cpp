/*
 * Builds the alert table's display and keeps it drawn. create checks the configured line count and
 * reserves the row ring, turning a failed reservation into an Error. Each incoming alert passes
 * the tier filter, may ring the bell, goes to the front of the ring and causes a redraw. News
 * marks rows of one symbol and redraws only when a row matched. Every draw or erase recomputes the
 * table's shape from the terminal's current rows, so each one follows a resize.
 */
#include "display/alert_display.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "display/time_text.hpp"

namespace tallyglass_tui {

DisplayIo DisplayIo::standard() {
  return DisplayIo{std::make_shared<FileSink>(stdout), std::make_shared<FileSink>(stderr),
                   local_now};
}

QualityTier parse_min_tier(std::string_view text) {
  if (text == "a" || text == "A") return QualityTier::A;
  if (text == "b" || text == "B") return QualityTier::B;
  return QualityTier::C;
}

std::expected<AlertDisplay, tallyglass_core::Error> AlertDisplay::create(
    const DisplayConfig& display, DisplayIo io) {
  // Checked before any reservation, so an oversized line count fails without allocating the ring.
  if (display.display_lines > kMaxDisplayLines) {
    return std::unexpected(tallyglass_core::Error(
        fmt::format("display_lines {} is more than a terminal can show (at most {})",
                    display.display_lines, kMaxDisplayLines)));
  }
  // A bad_alloc or length_error from sizing the ring to max_alerts becomes an Error; any other
  // exception passes through.
  try {
    RowRing<StoredRow> rows(display.max_alerts);
    return AlertDisplay(std::move(rows), display, std::move(io));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(tallyglass_core::Error(
      fmt::format("Cannot reserve room for {} alerts (max_alerts)", display.max_alerts)));
}

AlertDisplay::AlertDisplay(RowRing<StoredRow> rows, const DisplayConfig& display, DisplayIo io)
    : rows_(std::move(rows)),
      max_alerts_(display.max_alerts),
      display_lines_(display.display_lines),
      audio_alerts_(display.audio_alerts),
      display_mode_(display.display_mode),
      min_tier_(parse_min_tier(display.min_tier)),
      io_(std::move(io)) {}

void AlertDisplay::add_alert(AlertRow row) {
  // Tiers index A, B, C as 0, 1, 2, so a larger value is a lower tier: with min_tier B, a C row is
  // dropped and an A row kept.
  if (row.tier > min_tier_) return;
  if (audio_alerts_ && row.tier == QualityTier::A) {
    // The bell is written and flushed before the row is stored and the table redrawn.
    io_.out->write("\x07");
    io_.out->flush();
  }
  rows_.push_front(StoredRow(std::move(row)));
  render();
}

void AlertDisplay::apply_news(std::string_view symbol, std::string_view headline,
                              std::optional<std::string_view> latest_news_ts,
                              std::span<const std::string> keywords,
                              std::optional<float> news_sentiment) {
  // Stays null when no row matches, so no record is allocated and no redraw happens.
  std::shared_ptr<const NewsMark> news;  // made at the first match, shared by every match
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    StoredRow& row = rows_[i];
    if (row.alert().symbol != symbol) continue;
    if (!news) news = std::make_shared<const NewsMark>(headline, latest_news_ts, keywords);
    row.mark(news, news_sentiment);
  }
  if (news) render();
}

void AlertDisplay::print_legend() const {
  draw_legend(*io_.err, *io_.out, table_height());
}

TableShape AlertDisplay::shape() const {
  // A missing terminal_rows function counts as giving no rows, and the table is then drawn whole.
  return table_shape(display_lines_, display_mode_,
                     io_.terminal_rows ? io_.terminal_rows() : std::nullopt);
}

void AlertDisplay::render() const {
  // The clock is read at every redraw, so the status line's time is current for each frame.
  draw_table(frame_, rows_, shape(), display_mode_, io_.now(), *io_.out);
}

// The rows as they are now: after a resize the terminal has kept the lines of the area that still
// fit above the cursor, which the fitted height counts, or given back those it had scrolled off.
void AlertDisplay::clear() const {
  erase_table(shape().height, *io_.out);
}

}  // namespace tallyglass_tui
