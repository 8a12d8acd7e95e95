/*
 * Counts, cuts and pads UTF-8 text by characters, where each non-continuation byte starts one;
 * padding and cutting act on an output string from a byte offset on.
 */
#include "char_text.hpp"

#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

using quillmore_common::utf8::is_continuation;

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Stopping at the (n+1)-th starting byte keeps the n-th character's continuation bytes.
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

void pad_since(std::string& out, std::size_t start, std::size_t width, Align align) {
  const std::size_t n = char_count(std::string_view(out).substr(start));
  if (n >= width) return;
  if (align == Align::Left) {
    out.append(width - n, ' ');
  } else {
    // Right alignment puts the spaces before the text: "ab" with width 5 gets three spaces at
    // start.
    out.insert(start, width - n, ' ');
  }
}

void fit_since(std::string& out, std::size_t start, std::size_t limit) {
  const std::string_view text = std::string_view(out).substr(start);
  if (char_count(text) <= limit) return;
  out.resize(start + first_chars(text, limit - kEllipsis.size()).size());
  out += kEllipsis;
}

}  // namespace tallyglass_tui
