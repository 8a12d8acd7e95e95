/*
 * Renders a TOML fault in the reader's style. It gives a heading with the line and column, then
 * the source line behind a gutter as wide as the line number, a row of carets under the span, and
 * the message. Columns and widths count UTF-8 characters, not bytes. A line longer than 80
 * characters is cut to an 80-character window, with an ellipsis at each cut end. Without a
 * position, only the message and any key path are returned.
 */
#include "config/toml_fault.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallyglass_tui {
namespace {

// Walks newlines to the line-th line, counting from 1. A line past the end yields empty text, and
// a trailing CR is dropped so CRLF files show without it.
std::string_view line_of(std::string_view document, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 1; i < line; ++i) {
    const std::size_t nl = document.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = document.find('\n', start);
  if (end == std::string_view::npos) end = document.size();
  std::string_view text = document.substr(start, end - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Continuation bytes (10xxxxxx) are skipped wherever characters are counted.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Blanks up to the fault's column, keeping tabs so the marker lines up under the text.
std::string marker_padding(std::string_view text, std::uint32_t column) {
  std::string pad;
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars + 1 < column; ++i) {
    if (is_continuation(text[i])) continue;
    pad += text[i] == '\t' ? '\t' : ' ';
    ++chars;
  }
  // Spaces fill in when the line is shorter than the column: column 5 on "ab" gives two copied
  // blanks plus two spaces.
  pad.append(column - 1 - std::min(chars, column - 1), ' ');
  return pad;
}

// Byte offset of the character with index `n` (from 0), or the text's size.
std::size_t offset_of_char(std::string_view text, std::uint32_t n) {
  std::uint32_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (chars++ == n) return i;
  }
  return text.size();
}

// The line as shown, with the column and the marker's width in it: a long line is cut to a window
// around the fault, each cut end marked.
struct Excerpt {
  std::string text;
  std::uint32_t column;
  std::uint32_t width;
};

constexpr std::uint32_t kExcerptChars = 80;
constexpr std::uint32_t kExcerptCharsBefore = 40;
constexpr std::string_view kCut = "\u2026";

Excerpt excerpt_of(std::string_view line, std::uint32_t column, std::uint32_t width) {
  std::uint32_t chars = 0;
  for (char c : line) chars += is_continuation(c) ? 0 : 1;
  if (chars <= kExcerptChars) return {std::string(line), column, width};
  // Example: a 100-character line with column 70 gives first = 69 - 40 = 29, capped at 100 - 80 =
  // 20. Characters 20 to 99 are shown, and the leading ellipsis makes the column 70 - 20 + 1 = 51.
  std::uint32_t first = column - 1 > kExcerptCharsBefore ? column - 1 - kExcerptCharsBefore : 0;
  first = std::min(first, chars - kExcerptChars);
  const std::uint32_t last = first + kExcerptChars;
  const std::size_t from = offset_of_char(line, first), to = offset_of_char(line, last);
  Excerpt out;
  if (first > 0) out.text = kCut;
  out.text.append(line.substr(from, to - from));
  if (last < chars) out.text.append(kCut);
  out.column = column - first + (first > 0 ? 1 : 0);
  // The width is clipped at the window's end; a column past the window gets one caret.
  out.width = column - 1 < last ? std::min(width, last - (column - 1)) : 1;
  return out;
}

}  // namespace

std::string describe_toml_fault(std::string_view document, std::string_view message,
                                std::optional<TextSpan> at, std::string_view key_path) {
  if (!at || at->line == 0) {
    if (key_path.empty()) return std::string(message);
    return fmt::format("{}\nin `{}`", message, key_path);
  }
  const std::string number = std::to_string(at->line);
  const std::string gutter(number.size(), ' ');
  // Column and width are raised to at least 1, so padding and the caret row are never empty.
  const std::uint32_t column = std::max<std::uint32_t>(at->column, 1);
  const Excerpt shown =
      excerpt_of(line_of(document, at->line), column, std::max<std::uint32_t>(at->width, 1));
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}",
                     at->line, column, gutter, number, shown.text, gutter,
                     marker_padding(shown.text, shown.column), std::string(shown.width, '^'),
                     message);
}

}  // namespace tallyglass_tui
