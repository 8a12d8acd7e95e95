// How many lines the table gives each alert: one (compact) or two (standard). The modes' facts
// stand in one table, so no arithmetic depends on the enumeration's order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tallyglass_tui {

enum class DisplayMode { Compact, Standard };

struct DisplayModeFacts {
  DisplayMode mode;
  std::string_view name;  // as the configuration spells it and the status line shows it
  std::uint64_t lines_per_alert;
};

inline constexpr std::array<DisplayModeFacts, 2> kDisplayModes{{
    {DisplayMode::Compact, "compact", 1},
    {DisplayMode::Standard, "standard", 2},
}};

constexpr const DisplayModeFacts& facts_of(DisplayMode mode) {
  for (const auto& facts : kDisplayModes) {
    if (facts.mode == mode) return facts;
  }
  return kDisplayModes.back();  // unreachable: every mode has its row
}

}  // namespace tallyglass_tui
