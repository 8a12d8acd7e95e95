#include "display/inert_text.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

TEST(InertText, EachControlCharacterBecomesOneQuestionMark) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AAPL", "AAPL"},
      {"a\nb\r\tc", "a?b??c"},
      {"\0\x01\x1f\x7f"s, "????"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {"\x1b]52;c;eA==\x1b\\", "?]52;c;eA==?\\"},
      {"\x1b[2J\x1b[H", "?[2J?[H"},
      // C1 (two bytes each) and the letters beside it; U+00A0 and U+FFFD are no controls.
      {"\xc2\x9b"
       "2J\xc2\x80\xc2\x9f",
       "?2J??"},
      {"\xc2\xa0\xc3\xa9\xef\xbf\xbd", "\xc2\xa0\xc3\xa9\xef\xbf\xbd"},
      // Separators, bidirectional controls and the byte order mark, three bytes each.
      {"$\u202e9.99\u2066\u2028\u2029\ufeff\u202a\u2069", "$?9.99??????"},
      {"\u2027\u202f\u2065\u206a\ufefe", "\u2027\u202f\u2065\u206a\ufefe"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(inert(text), shown) << shown;
    std::string appended = "x";
    append_inert(appended, text);
    EXPECT_EQ(appended, "x" + shown) << shown;
  }
}

TEST(InertText, TheTypeCodeToo) {
  for (const char32_t code : {U'\0', U'\x07', U'\x1b', U'\x7f', U'\x80', U'\x9b', U'\x9f',
                              U'\u2028', U'\u202e', U'\u2066', U'\ufeff'}) {
    EXPECT_EQ(inert(code), U'?') << static_cast<unsigned>(code);
  }
  for (const char32_t code : {U'H', U' ', U'\xa0', U'\u2191', U'\u2027', U'\u206a'}) {
    EXPECT_EQ(inert(code), code) << static_cast<unsigned>(code);
  }
}

// A tab stays only where it is asked to.
TEST(InertText, TabsKeptOnRequest) {
  std::string out;
  append_inert(out, "a\tb\x1b", /*keep_tabs=*/true);
  EXPECT_EQ(out, "a\tb?");
}

}  // namespace
}  // namespace tallyglass_tui
