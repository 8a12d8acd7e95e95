// Text from outside (a server's rows and news, a broker's bodies) made inert as it is written to
// the terminal: each unsafe character (a control character, a line or paragraph separator, a
// bidirectional control or the byte order mark: quillmore_common/escaped_text.hpp) becomes one
// "?", so no text can move the cursor, set the window title, write the clipboard, ring the bell,
// split a line or reverse what follows it. One character in, one character out: widths and cuts
// count the same. "?" rather than U+FFFD, as C0 and DEL then keep their byte too. The texts are
// stored as they arrived; only what is written is changed.
#pragma once

#include <string>
#include <string_view>

namespace tallyglass_tui {

inline constexpr char kUnsafeReplacement = '?';

// Appends `text` inert. With `keep_tabs`, a tab stays, for a text that lines up under tabs of its
// own (a configuration excerpt and its marker).
void append_inert(std::string& out, std::string_view text, bool keep_tabs = false);
std::string inert(std::string_view text);

// The one character of the type code, inert.
char32_t inert(char32_t code);

}  // namespace tallyglass_tui
