#include "display/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tallyglass_tui {
namespace {

TEST(AppendFixed, RoundsExactlyAndNamesTheNonFinite) {
  struct Case {
    double value;
    int digits;
    bool plus;
    const char* text;
  };
  const Case cases[] = {
      {2.5, 0, false, "2"},                                    // a true tie goes to even
      {3.5, 0, false, "4"},        {0.125, 2, false, "0.12"},  // exactly representable, a tie
      {2.675, 2, false, "2.67"},                               // just below 2.675 in binary
      {-0.0, 1, false, "-0.0"},    {-0.001, 2, true, "-0.00"},
      {0.0, 2, true, "+0.00"},     {1e22, 0, false, "10000000000000000000000"},
      {1.0, 3, false, "1.000"},  // precisions the table never uses still work
      {1.55, 1, true, "+1.6"},     {NAN, 2, true, "NaN"},
      {-NAN, 1, false, "NaN"},     {INFINITY, 2, false, "inf"},
      {INFINITY, 2, true, "+inf"}, {-INFINITY, 0, true, "-inf"},
  };
  for (const Case& c : cases) {
    std::string out = "|";
    append_fixed(out, c.value, c.digits, c.plus);
    EXPECT_EQ(out, std::string("|") + c.text) << c.value << " " << c.digits;
  }
  std::string huge;
  append_fixed(huge, 1.7976931348623157e308, 2);
  EXPECT_EQ(huge.size(), 309u + 3u);
}

}  // namespace
}  // namespace tallyglass_tui
