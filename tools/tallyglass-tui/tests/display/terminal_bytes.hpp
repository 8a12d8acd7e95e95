// What the tests look for in the bytes written to a terminal: the control characters that are not
// the drawing's own. The table draws with cursor up (ESC [ n A), erase to the end of the line
// (ESC [ K), SGR colours (ESC [ n m), carriage return, line feed and the bell; anything else
// (another sequence, another C0 character, a C1 character, a character that reorders or splits a
// line) came from somewhere else.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tallyglass_test {

// Whether `bytes` starts with a line or paragraph separator (U+2028, U+2029), a bidirectional
// control (U+202A to U+202E, U+2066 to U+2069) or the byte order mark (U+FEFF).
inline bool reorders_or_splits(std::string_view bytes) {
  for (std::string_view c : {"\u2028", "\u2029", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e",
                             "\u2066", "\u2067", "\u2068", "\u2069", "\ufeff"}) {
    if (bytes.starts_with(c)) return true;
  }
  return false;
}

// "" when every control character of `bytes` is the drawing's own; otherwise the first other one
// and what follows it, with its offset.
inline std::string foreign_control(std::string_view bytes) {
  const auto at = [&](std::size_t i) {
    return "at " + std::to_string(i) + ": " + std::string(bytes.substr(i, 16));
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\x1b') {
      std::size_t j = i + 1;
      if (j >= bytes.size() || bytes[j] != '[') return at(i);
      ++j;
      while (j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j]))) ++j;
      if (j >= bytes.size() || (bytes[j] != 'A' && bytes[j] != 'K' && bytes[j] != 'm'))
        return at(i);
      i = j;
    } else if ((c < 0x20 && c != '\r' && c != '\n' && c != '\x07') || c == 0x7f) {
      return at(i);
    } else if (c == 0xc2 && i + 1 < bytes.size() &&
               static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x9f) {
      return at(i);
    } else if (reorders_or_splits(bytes.substr(i))) {
      return at(i);
    }
  }
  return "";
}

}  // namespace tallyglass_test
