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
    if (seen == n) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string ellipsize(std::string_view text, std::size_t n) {
  std::string out(first_chars(text, n));
  out += "...";
  return out;
}

void append_left(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  std::size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
}

void append_right(std::string& out, std::string_view text, std::size_t width) {
  std::size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
  out += text;
}

}  // namespace tallyglass_tui
