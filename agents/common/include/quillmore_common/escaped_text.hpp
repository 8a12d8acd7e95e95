// Control characters in text, and the one way the code base writes them out when a text must stay
// readable on one line: "\n", "\r", "\t", "\0", and "\u{1b}" (lower-case hex, no leading zeros)
// for every other one. Control characters are C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080
// to U+009F, two bytes in UTF-8). Every other byte, a malformed one included, is kept as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmore_common {

// Whether the code point is a control character.
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The length in bytes of the control character at the front of `text` (1, or 2 for C1, whose
// code point is the byte after C2); 0 when the text does not start with one.
constexpr std::size_t control_length(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c < 0x80) return is_control(c) ? 1 : 0;
  if (c == 0xC2 && text.size() > 1 && is_control(static_cast<unsigned char>(text[1]))) return 2;
  return 0;
}

// Whether `text` holds a control character anywhere.
bool has_control(std::string_view text);

// Appends `text` with each control character escaped; nothing else is changed, so a text without
// control characters is appended as it is.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// The text between double quotes, with quotes and backslashes escaped by a backslash and control
// characters as above: "a\"b\\c\n\u{1b}".
std::string debug_quoted(std::string_view text);

}  // namespace quillmore_common
