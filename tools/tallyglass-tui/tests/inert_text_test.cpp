#include "inert_text.hpp"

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
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(inert(text), shown) << shown;
    std::string in_place = text;
    make_inert(in_place);
    EXPECT_EQ(in_place, shown) << shown;
  }
}

TEST(InertText, TheTypeCodeToo) {
  for (const char32_t code : {U'\0', U'\x07', U'\x1b', U'\x7f', U'\x80', U'\x9b', U'\x9f'}) {
    tallyglass_core::AlertRow row;
    row.alert_type_code = code;
    make_inert(row);
    EXPECT_EQ(row.alert_type_code, U'?') << static_cast<unsigned>(code);
  }
  for (const char32_t code : {U'H', U' ', U'\xa0', U'\u2191'}) {
    tallyglass_core::AlertRow row;
    row.alert_type_code = code;
    make_inert(row);
    EXPECT_EQ(row.alert_type_code, code) << static_cast<unsigned>(code);
  }
}

}  // namespace
}  // namespace tallyglass_tui
