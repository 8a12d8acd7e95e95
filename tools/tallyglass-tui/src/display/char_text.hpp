// Texts measured in characters (Unicode scalar values), not bytes and not display columns: the
// table's widths and cuts count characters, so a wide letter counts once.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

inline constexpr std::string_view kEllipsis = "...";

// Counts the bytes that start a character; a stray continuation byte counts as part of the
// character before it.
inline std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += quillmore_common::utf8::is_continuation(c) ? 0 : 1;
  return n;
}

// The text up to its n-th character, or the whole text when it is shorter.
std::string_view first_chars(std::string_view text, std::size_t n);

// The two forms below work on what was appended to `out` from `start` on, so a cell is written in
// place, without a text of its own.
enum class Align { Left, Right };

// Pads it to `width` characters: blanks after it (left) or before it (right). A minimum width
// never cuts: a longer text stays whole.
// Inline: every cell of every redraw passes here.
inline void pad_since(std::string& out, std::size_t start, std::size_t width, Align align) {
  const std::size_t length = out.size() - start;
  const std::size_t n = char_count(std::string_view(out).substr(start));
  if (n >= width) return;
  const std::size_t pad = width - n;
  out.append(pad, ' ');
  if (align == Align::Right) {
    char* cell = out.data() + start;
    std::memmove(cell + pad, cell, length);
    std::memset(cell, ' ', pad);
  }
}

// When it has more than `limit` characters, keeps its first limit - 3 and "...", so that a text
// that is cut still fits the limit.
void fit_since(std::string& out, std::size_t start, std::size_t limit);

}  // namespace tallyglass_tui
