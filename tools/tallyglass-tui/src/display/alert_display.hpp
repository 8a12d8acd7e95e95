// AlertDisplay: the terminal's display state. It keeps the newest alert rows, newest first and at
// most `max_alerts` of them, filters them by tier, rings the bell for tier A and marks the rows of
// a symbol with breaking news; every change redraws the table at once, with the drawing of
// table_drawing.hpp. Every text is stored as it arrived, so a symbol matches and a length counts
// what the server or broker sent; the drawing makes each text inert as it writes it
// (inert_text.hpp). Owned and called by the display loop alone, never shared, never locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "display/display_config.hpp"
#include "display/display_mode.hpp"
#include "display/row_ring.hpp"
#include "display/stored_row.hpp"
#include "display/table_drawing.hpp"
#include "display/text_sink.hpp"
#include "quillmore_common/alert_enums.hpp"
#include "quillmore_common/timestamp.hpp"
#include "tallyglass_core/alert_row.hpp"
#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

using quillmore_common::LocalTimestamp;
using quillmore_common::QualityTier;
using tallyglass_core::AlertRow;

// Where the display writes, what time the status line shows and how many rows the terminal has.
// `standard()` gives standard output (table and bell), standard error (legend), the local wall
// clock and no rows. `terminal_rows` is asked at every redraw and erase, so it must be cheap; when
// it is missing or gives none, the table is drawn whole.
struct DisplayIo {
  std::shared_ptr<TextSink> out;
  std::shared_ptr<TextSink> err;
  std::function<LocalTimestamp()> now;
  std::function<std::optional<std::uint64_t>()> terminal_rows = {};

  static DisplayIo standard();
};

// More table lines than any terminal has; beyond it a redraw would never end in practice.
inline constexpr std::uint64_t kMaxDisplayLines = 10'000;

// "a"/"A" give A, "b"/"B" give B, every other text C. Only "a" and "b" have a full upper-case
// form of exactly one byte equal to "A" or "B", so no case-mapping table is needed.
QualityTier parse_min_tier(std::string_view text);

class AlertDisplay {
 public:
  // Takes max_alerts, display_lines, audio_alerts, display_mode and min_tier from the display
  // table (after the command-line overrides). Fails when `display_lines` exceeds kMaxDisplayLines
  // or when room for `max_alerts` rows cannot be reserved.
  static std::expected<AlertDisplay, tallyglass_core::Error> create(
      const DisplayConfig& display, DisplayIo io = DisplayIo::standard());

  // Tier filter, bell for tier A, insertion at the front, the oldest rows beyond max_alerts
  // dropped, redraw. A filtered row changes nothing.
  void add_alert(AlertRow row);

  // Marks every row whose symbol equals `symbol` byte for byte; redraws when one matched. The rows
  // share one record of the news's texts. Without a sentiment the rows keep theirs; without a time
  // their time is cleared.
  void apply_news(std::string_view symbol, std::string_view headline,
                  std::optional<std::string_view> latest_news_ts,
                  std::span<const std::string> keywords, std::optional<float> news_sentiment);

  // The drawing of table_drawing.hpp on the display's streams. The legend on the error stream,
  // then N line feeds on the output stream; runs once, before the first render.
  void print_legend() const;
  // Redraws the table area in place, fitted to the terminal's rows: from the line below it, as
  // many lines up as it draws and down again.
  void render() const;
  // Erases the table area as the terminal's rows show it and leaves the cursor on its first line.
  void clear() const;

  const RowRing<StoredRow>& rows() const { return rows_; }
  std::uint64_t max_alerts() const { return max_alerts_; }
  std::uint64_t display_lines() const { return display_lines_; }
  bool audio_alerts() const { return audio_alerts_; }
  DisplayMode display_mode() const { return display_mode_; }
  QualityTier min_tier() const { return min_tier_; }
  std::uint64_t lines_per_alert() const { return facts_of(display_mode_).lines_per_alert; }
  // N: the row lines plus the table's fixed lines (blank line, top border, header, status line).
  std::uint64_t table_height() const { return table_area_height(display_lines_, display_mode_); }

 private:
  AlertDisplay(RowRing<StoredRow> rows, const DisplayConfig& display, DisplayIo io);
  TableShape shape() const;

  RowRing<StoredRow> rows_;
  std::uint64_t max_alerts_;
  std::uint64_t display_lines_;
  bool audio_alerts_;
  DisplayMode display_mode_;
  QualityTier min_tier_;
  DisplayIo io_;
  mutable std::string frame_;  // reused by every render, so a redraw allocates nothing
};

}  // namespace tallyglass_tui
