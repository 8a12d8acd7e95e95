// UTF-8, strictly: the one decoder and encoder of the code base. A well-formed character is the
// shortest form of a Unicode scalar value: no overlong forms, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillmore_common::utf8 {

// The length of the character that a byte starts, as far as that byte tells: 1 for ASCII, 2 to 4
// for a lead byte, 0 for a byte that starts no character (a continuation byte, C0, C1, F5 to FF).
constexpr std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes
};

// The well-formed character at the front of `bytes`, or none when they do not start with one
// (also when they end inside it).
constexpr std::optional<Decoded> decode(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char c = b(0);
  const std::size_t n = sequence_length(c);
  if (n == 0 || bytes.size() < n) return std::nullopt;
  if (n == 1) return Decoded{c, 1};
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (b(1) < lo || b(1) > hi) return std::nullopt;
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if (!is_continuation(bytes[i])) return std::nullopt;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  return Decoded{cp, n};
}

// Whether all of `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Appends the UTF-8 form of a code point; a value that is no Unicode scalar becomes U+FFFD.
void append(std::string& out, char32_t code_point);

}  // namespace quillmore_common::utf8
