/*
 * Checks and writes UTF-8: is_valid walks the bytes, stepping over ASCII one at a time and handing
 * every other run to decode for its length, and append encodes one code point in one to four
 * bytes.
 */
#include "quillmore_common/utf8.hpp"

namespace quillmore_common::utf8 {

bool is_valid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode(bytes.substr(i));
    if (!d) return false;
    i += d->length;
  }
  return true;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values past 0x10FFFF are written as U+FFFD; e.g. 0xE9 becomes 0xC3 0xA9.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace quillmore_common::utf8
