/*
 * Cuts UTF-8 text by characters, counting each non-continuation byte as a character's start.
 */
#include "display/char_text.hpp"

namespace tallyglass_tui {

using quillmore_common::utf8::is_continuation;

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // For "héllo" with n 2, the loop stops at the l at index 3 and gives "hé".
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

void fit_since(std::string& out, std::size_t start, std::size_t limit) {
  const std::string_view text = std::string_view(out).substr(start);
  if (char_count(text) <= limit) return;
  out.resize(start + first_chars(text, limit - kEllipsis.size()).size());
  out += kEllipsis;
}

}  // namespace tallyglass_tui
