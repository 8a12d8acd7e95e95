/*
 * Tests parse_rfc3339 on lenient spellings of one instant, on fractions, leap seconds and the
 * extreme years, and on failures, each of which must carry one of four fixed messages from the
 * rfc3339 namespace. The last test ties the parser to to_local: two texts for one instant give
 * equal results.
 */
#include "quillmore_common/time/rfc3339.hpp"

#include <gtest/gtest.h>

namespace quillmore_common {
namespace {

constexpr UtcTimestamp k1730{1714584600, 0};  // 2024-05-01T17:30:00Z

TEST(Rfc3339, LenientFormsOfOneInstant) {
  // Every text names 17:30Z, whether through an offset, a lower-case letter, UTC, a compact or
  // spaced offset, a Unicode minus, spaces around the parts, short fields or trailing white space.
  const char* texts[] = {
      "2024-05-01T13:30:00-04:00",
      "2024-05-01t17:30:00z",
      "2024-05-01 17:30:00Z",
      "2024-05-01T17:30:00 UTC",
      "2024-05-01T17:30:00utc",
      "2024-05-01T17:30:00+0000",
      "2024-05-01T19:30:00+02 00",
      "2024-05-01T16:30:00\xE2\x88\x92"
      "01:00",
      " 2024 - 05 - 01T 17 : 30 : 00 Z ",
      "2024-5-1T17:30:0Z",
      "2024-05-01T17:30:00\tZ\n",
  };
  for (const char* t : texts) {
    auto r = parse_rfc3339(t);
    ASSERT_TRUE(r) << t << ": " << r.error();
    EXPECT_EQ(*r, k1730) << t;
  }
  // Digits past the ninth are dropped, leaving 123456789 nanoseconds.
  EXPECT_EQ(parse_rfc3339("2024-05-01T17:30:00.123456789123+00:00"),
            (UtcTimestamp{1714584600, 123456789}));
  EXPECT_EQ(parse_rfc3339("2024-05-01T17:30:00.5Z"), (UtcTimestamp{1714584600, 500000000}));
  EXPECT_EQ(parse_rfc3339("2024-05-01T09:00:00+02:00"), (UtcTimestamp{1714546800, 0}));
  // An offset of +23:59 is 23 * 3600 + 59 * 60 = 86340 seconds before the midnight it is written
  // at.
  EXPECT_EQ(parse_rfc3339("2024-05-01T00:00:00+23:59"), (UtcTimestamp{1714521600 - 86340, 0}));
  // Instants before 1970 give negative seconds.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59Z"), (UtcTimestamp{-1, 0}));
  EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00Z"), (UtcTimestamp{1709164800, 0}));
  // A leap second is held as the last second of its minute, in the strict and the lenient form.
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), (UtcTimestamp{1483228799, 0}));
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60 Z"), (UtcTimestamp{1483228799, 0}));
  // Years beyond four digits need a sign; the range runs from -262144 to 262143.
  EXPECT_EQ(parse_rfc3339("+12024-01-01T00:00:00Z")->unix_seconds, 317273587200);
  EXPECT_EQ(parse_rfc3339("+262143-12-31T23:59:59Z")->unix_seconds, 8210298412799);
  EXPECT_EQ(parse_rfc3339("-262144-01-01T00:00:00Z")->unix_seconds, -8334632851200);
}

TEST(Rfc3339, FailuresCarryTheFourMessages) {
  // Each case is paired with the one message expected of it; a missing part gives too_short, a
  // wrong byte invalid, extra bytes too_long, and a field or instant out of its range
  // out_of_range.
  const std::pair<const char*, std::string_view> cases[] = {
      {"2024-05-01T12:00:00", rfc3339::too_short},
      {"2024-05-01", rfc3339::too_short},
      {"2024-05-01T12:00", rfc3339::too_short},
      {"2024-05-01T12:00:00.", rfc3339::too_short},
      {"2024-05-01T12:00:00+02", rfc3339::too_short},
      {"", rfc3339::too_short},
      {"2024-05-01/12:00:00Z", rfc3339::invalid},
      {"2024/05/01T12:00:00Z", rfc3339::invalid},
      {"2024-05-01T12:00:00.xZ", rfc3339::invalid},
      {"2024-05-01T12:00:00 +2:00", rfc3339::invalid},
      {"2024-05-01T12:00:00GMT", rfc3339::invalid},
      {"20245-05-01T12:00:00Z", rfc3339::invalid},
      {"2024-05-01T17:30:00Zx", rfc3339::too_long},
      {"2024-05-01T17:30:00+01:00:00", rfc3339::too_long},
      {"2024-05-01T24:00:00Z", rfc3339::out_of_range},
      {"2024-05-01T12:60:00Z", rfc3339::out_of_range},
      {"2024-05-01T12:00:61Z", rfc3339::out_of_range},
      {"2024-13-01T12:00:00Z", rfc3339::out_of_range},
      {"2024-05-00T12:00:00Z", rfc3339::out_of_range},
      {"2024-05-01T12:00:00+24:00", rfc3339::out_of_range},
      {"2024-05-01T12:00:00+01:60", rfc3339::out_of_range},
      {"2023-02-29T12:00:00Z", rfc3339::out_of_range},
      // The instant, not only the written date, must lie within years -262144 to 262143.
      {"+262144-01-01T00:00:00Z", rfc3339::out_of_range},
      {"+262143-12-31T23:30:00-01:00", rfc3339::out_of_range},
      {"-262144-01-01T00:30:00+01:00", rfc3339::out_of_range},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_rfc3339(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

TEST(Rfc3339, SameInstantWithTwoOffsetsIsEqual) {
  // Offsets are applied before the instant is stored, so both texts compare equal.
  EXPECT_EQ(parse_rfc3339("2024-05-01T13:30:00Z"), parse_rfc3339("2024-05-01T09:30:00-04:00"));
  EXPECT_EQ(to_local(*parse_rfc3339("2024-05-01T13:30:00Z")),
            to_local(*parse_rfc3339("2024-05-01T09:30:00-04:00")));
}

}  // namespace
}  // namespace quillmore_common
