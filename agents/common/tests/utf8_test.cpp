// The shared UTF-8 decoder and encoder, and the OS error text.
#include "quillmore_common/utf8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "quillmore_common/os_error.hpp"

namespace quillmore_common {
namespace {

TEST(Utf8, DecodesTheShortestFormOfScalarValuesOnly) {
  struct Case {
    std::string bytes;
    char32_t code_point;  // 0: not a character
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xED\x9F\xBF", U'\uD7FF', 3},
      {"\xEE\x80\x80", U'\uE000', 3},
      {"\x80", 0, 0},              // a continuation byte
      {"\xC0\xAF", 0, 0},          // overlong
      {"\xC1\xBF", 0, 0},          // overlong
      {"\xE0\x9F\xBF", 0, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\xC3", 0, 0},  // cut short
      {"\xE2\x82", 0, 0},
      {"\xC3(", 0, 0},  // not a continuation
      {"\xE2\x82(", 0, 0},
  };
  for (const Case& c : cases) {
    auto d = utf8::decode(c.bytes);
    if (c.length == 0) {
      EXPECT_FALSE(d.has_value()) << c.bytes;
      EXPECT_FALSE(utf8::is_valid(c.bytes)) << c.bytes;
    } else {
      ASSERT_TRUE(d.has_value()) << c.bytes;
      EXPECT_EQ(d->code_point, c.code_point) << c.bytes;
      EXPECT_EQ(d->length, c.length) << c.bytes;
    }
  }
  EXPECT_FALSE(utf8::decode("").has_value());
  EXPECT_TRUE(utf8::is_valid(""));
  EXPECT_TRUE(utf8::is_valid("plain, \xC3\xA9, \xE2\x82\xAC and \xF0\x9F\x98\x80"));
  EXPECT_FALSE(utf8::is_valid("good \xC3\xA9 then bad \xFF"));
}

TEST(Utf8, EncodesAndReplacesWhatIsNoScalarValue) {
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) utf8::append(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  out.clear();
  utf8::append(out, 0xD800);
  utf8::append(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(OsErrorText, TheLibraryTextAndTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(ENOTTY), "Inappropriate ioctl for device (os error 25)");
}

}  // namespace
}  // namespace quillmore_common
