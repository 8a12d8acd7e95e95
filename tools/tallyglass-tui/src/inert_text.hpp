// Text from outside (a server's rows and news, a broker's bodies) made inert for the terminal: each
// control character (C0, DEL, C1) becomes one "?", so no text can move the cursor, set the
// window title, write the clipboard or ring the bell. One character in, one character out: widths
// and cuts count the same. "?" rather than U+FFFD, as C0 and DEL then keep their byte too, and a
// cell that compares bytes (the news cell) decides as it would have.
#pragma once

#include <string>
#include <string_view>

#include "tallyglass_core/alert_row.hpp"

namespace tallyglass_tui {

inline constexpr char kControlReplacement = '?';

// Replaces the text's control characters in place.
void make_inert(std::string& text);
std::string inert(std::string_view text);

// Appends `text` inert. With `keep_tabs`, a tab stays, for a text that lines up under tabs of its
// own (a configuration excerpt and its marker).
void append_inert(std::string& out, std::string_view text, bool keep_tabs = false);

// Every text of the row, its type code included.
void make_inert(tallyglass_core::AlertRow& row);

}  // namespace tallyglass_tui
