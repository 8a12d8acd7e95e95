// How many lines the table gives each alert: one (compact) or two (standard).
#pragma once

namespace tallyglass_tui {

enum class DisplayMode { Compact, Standard };

}  // namespace tallyglass_tui
