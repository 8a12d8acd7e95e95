#include "quillmore_common/escaped_text.hpp"

#include <gtest/gtest.h>

namespace quillmore_common {
namespace {

TEST(EscapedText, UnsafeCharactersAndNothingElse) {
  struct Case {
    std::string text;
    const char* escaped;
    const char* quoted;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"", "", R"("")"},
      {"plain text: 12.5% $AAPL", "plain text: 12.5% $AAPL", R"("plain text: 12.5% $AAPL")"},
      {"a\nb\rc\td", R"(a\nb\rc\td)", R"("a\nb\rc\td")"},
      {"\0"s, R"(\0)", R"("\0")"},
      {"\x01\x1b\x1f\x7f", R"(\u{1}\u{1b}\u{1f}\u{7f})", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
      // C1 controls are two bytes in UTF-8; the characters around them stay.
      {"\xc2\x80x\xc2\x9b\xc2\x9f", R"(\u{80}x\u{9b}\u{9f})", R"("\u{80}x\u{9b}\u{9f}")"},
      {"\xc2\xa0\xc3\xa9\xe2\x82\xac", "\xc2\xa0\xc3\xa9\xe2\x82\xac",
       "\"\xc2\xa0\xc3\xa9\xe2\x82\xac\""},
      // Quotes and backslashes are escaped only between quotes.
      {R"(say "hi" \ bye)", R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {R"(\n)", R"(\n)", R"("\\n")"},
      // A title, a clipboard write and a cleared screen, as a hostile server sends them.
      {"\x1b]0;t\x07\x1b]52;c;eA==\x07\x1b[2J\x1b[H",
       R"(\u{1b}]0;t\u{7}\u{1b}]52;c;eA==\u{7}\u{1b}[2J\u{1b}[H)",
       R"("\u{1b}]0;t\u{7}\u{1b}]52;c;eA==\u{7}\u{1b}[2J\u{1b}[H")"},
      // The line and paragraph separators, the bidirectional controls and the byte order mark,
      // which split a line or reorder it; their neighbours U+2027, U+202F, U+2065, U+206A and
      // U+FEFE stay. They are no control characters, so a quoted text keeps them.
      {"a\u2028b\u2029c\u202a\u202e\u2066\u2069\ufeffd",
       R"(a\u{2028}b\u{2029}c\u{202a}\u{202e}\u{2066}\u{2069}\u{feff}d)",
       "\"a\u2028b\u2029c\u202a\u202e\u2066\u2069\ufeffd\""},
      {"\u2027\u202f\u2065\u206a\ufefe", "\u2027\u202f\u2065\u206a\ufefe",
       "\"\u2027\u202f\u2065\u206a\ufefe\""},
      // Bytes that are not UTF-8 are kept: a lone C1 byte, a C2 at the end, a cut separator.
      {"\xe2\x80", "\xe2\x80", "\"\xe2\x80\""},
      {"\x9b\xc2", "\x9b\xc2", "\"\x9b\xc2\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(has_unsafe(c.text), escaped(c.text) != c.text) << c.escaped;
  }
}

}  // namespace
}  // namespace quillmore_common
