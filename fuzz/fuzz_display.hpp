// Displays that draw into memory, for targets that take decoded alerts on to the table: every
// row a fuzzer makes is filtered, stored and drawn as the program would do it.
#pragma once

#include <cstdlib>
#include <memory>

#include "display/alert_display.hpp"
#include "display/text_sink.hpp"

namespace tallyglass_fuzz {

class FuzzDisplay {
 public:
  explicit FuzzDisplay(tallyglass_tui::DisplayMode mode)
      : out_(std::make_shared<tallyglass_tui::StringSink>()), display_(make(mode, out_)) {}

  // The display, with what earlier inputs drew dropped, so that memory stays flat.
  tallyglass_tui::AlertDisplay& get() {
    out_->reset();
    return display_;
  }

 private:
  static tallyglass_tui::AlertDisplay make(tallyglass_tui::DisplayMode mode,
                                           std::shared_ptr<tallyglass_tui::StringSink> out) {
    tallyglass_tui::DisplayConfig settings;
    settings.max_alerts = 8;
    settings.display_lines = 4;
    settings.display_mode = mode;
    tallyglass_tui::DisplayIo io{std::move(out), std::make_shared<tallyglass_tui::StringSink>(),
                                 [] { return quillmore_common::to_local({}); }};
    auto created = tallyglass_tui::AlertDisplay::create(settings, std::move(io));
    if (!created) std::abort();
    return std::move(*created);
  }

  std::shared_ptr<tallyglass_tui::StringSink> out_;
  tallyglass_tui::AlertDisplay display_;
};

// Both modes, so that one row is drawn on one line and on two.
inline void show(tallyglass_core::AlertRow row) {
  static FuzzDisplay compact(tallyglass_tui::DisplayMode::Compact);
  static FuzzDisplay standard(tallyglass_tui::DisplayMode::Standard);
  compact.get().add_alert(row);
  standard.get().add_alert(std::move(row));
}

}  // namespace tallyglass_fuzz
