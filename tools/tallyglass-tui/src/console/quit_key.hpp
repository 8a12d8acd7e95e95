// Which console events end the program: a key press (never a repeat or release) of Esc, q or Q
// with any modifiers, or c together with Control. An upper-case C with Control does not quit.
#pragma once

#include "console/console_event.hpp"

namespace tallyglass_tui {

bool is_quit_key(const ConsoleEvent& event);

}  // namespace tallyglass_tui
