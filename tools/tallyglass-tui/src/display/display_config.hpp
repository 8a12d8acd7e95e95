// DisplayConfig: the display's settings, with each key's default, as the configuration file's
// `display` table gives them. They live beside the display, which takes them once at start-up;
// the configuration reads its table into this record, so the display depends on nothing of the
// configuration's. A default-made record is the display as the smallest file configures it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "display/display_mode.hpp"

namespace tallyglass_tui {

struct DisplayConfig {
  std::size_t max_alerts = 1000;
  std::string min_tier = "C";
  bool audio_alerts = true;
  std::uint64_t update_interval_ms = 500;
  std::size_t display_lines = 3;
  DisplayMode display_mode = DisplayMode::Standard;
  bool always_on_top = false;  // accepted, no effect

  bool operator==(const DisplayConfig&) const = default;
};

}  // namespace tallyglass_tui
