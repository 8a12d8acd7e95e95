// The colour settings (SGR escape sequences) that the legend and the table use.
#pragma once

#include <string_view>

namespace tallyglass_tui::sgr {

inline constexpr std::string_view reset = "\033[0m";
inline constexpr std::string_view bold = "\033[1m";
inline constexpr std::string_view dim = "\033[2m";
inline constexpr std::string_view cyan = "\033[36m";
inline constexpr std::string_view green = "\033[92m";
inline constexpr std::string_view yellow = "\033[93m";
inline constexpr std::string_view red = "\033[91m";
inline constexpr std::string_view blue = "\033[94m";
inline constexpr std::string_view magenta = "\033[95m";

}  // namespace tallyglass_tui::sgr
