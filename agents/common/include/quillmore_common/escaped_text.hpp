// Unsafe characters in text, and the one way the code base writes them out when a text must stay
// readable on one line: "\n", "\r", "\t", "\0", and "\u{1b}" (lower-case hex, no leading zeros)
// for every other one. Unsafe are the control characters, C0 (U+0000 to U+001F), DEL (U+007F) and
// C1 (U+0080 to U+009F, two bytes in UTF-8), and the characters that split a line or reorder it
// where it is shown: the separators U+2028 and U+2029, the bidirectional controls U+202A to U+202E
// and U+2066 to U+2069, and the byte order mark U+FEFF (three bytes each). Every other byte, a
// malformed one included, is kept as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmore_common {

// Whether the code point is a control character: C0, DEL or C1.
constexpr bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Whether the code point is an unsafe character.
constexpr bool is_unsafe(char32_t c) {
  return is_control(c) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Whether the byte may start an unsafe character: the cheap test before a closer look.
constexpr bool may_start_unsafe(unsigned char b) {
  return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2 || b == 0xEF;
}

struct UnsafeChar {
  std::size_t length = 0;  // in bytes: 1, 2 or 3; 0 for none
  char32_t code = 0;
};

// The unsafe character at the front of `text`, if there is one.
constexpr UnsafeChar unsafe_at(std::string_view text) {
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return is_unsafe(b0) ? UnsafeChar{1, b0} : UnsafeChar{};
  const auto continues = [&](std::size_t i) {
    return text.size() > i && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  if (b0 == 0xC2 && continues(1)) {
    const char32_t c = static_cast<unsigned char>(text[1]);  // C2 80..BF is U+0080..U+00BF
    return is_unsafe(c) ? UnsafeChar{2, c} : UnsafeChar{};
  }
  if ((b0 == 0xE2 || b0 == 0xEF) && continues(1) && continues(2)) {
    const char32_t c = (char32_t{b0} & 0x0F) << 12 |
                       (char32_t{static_cast<unsigned char>(text[1])} & 0x3F) << 6 |
                       (char32_t{static_cast<unsigned char>(text[2])} & 0x3F);
    return is_unsafe(c) ? UnsafeChar{3, c} : UnsafeChar{};
  }
  return {};
}

// Where the first unsafe character of `text` starts; text.size() when it holds none. Inline: every
// cell of every redraw passes here.
constexpr std::size_t find_unsafe(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (may_start_unsafe(static_cast<unsigned char>(text[i])) &&
        unsafe_at(text.substr(i)).length != 0) {
      return i;
    }
  }
  return text.size();
}

// Whether `text` holds an unsafe character anywhere.
inline bool has_unsafe(std::string_view text) {
  return find_unsafe(text) != text.size();
}

// Appends `text` with each unsafe character escaped; nothing else is changed, so a text without
// unsafe characters is appended as it is.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// The text between double quotes, with quotes, backslashes and the control characters (C0, DEL,
// C1) escaped as above: "a\"b\\c\n\u{1b}". The other unsafe characters are kept: a quoted text
// goes into an error's message, and whoever writes that message out makes it inert.
std::string debug_quoted(std::string_view text);

}  // namespace quillmore_common
