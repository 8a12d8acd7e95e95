#include "config/toml_fault.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallyglass_tui {
namespace {

std::string times(std::string_view part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A long line is shown as 80 of its characters around the fault, 40 of them before it where there
// are as many; the marker stays under the fault and ends where the excerpt does.
TEST(TomlFault, LongLinesAreCutAroundTheFault) {
  struct Case {
    std::string name;
    std::string line;
    TextSpan at;
    std::string excerpt;
    std::string marker;
  };
  const std::string digits = times("0123456789", 30);  // 300 characters
  const Case cases[] = {
      {"80 characters", times("a", 80), {1, 80, 1}, times("a", 80), times(" ", 79) + "^"},
      {"fault at the start", times("a", 81), {1, 1, 2}, times("a", 80) + "\u2026", "^^"},
      {"fault at the end",
       digits,
       {1, 300, 1},
       "\u2026" + digits.substr(220),
       times(" ", 80) + "^"},
      {"beyond the end", digits, {1, 301, 1}, "\u2026" + digits.substr(220), times(" ", 81) + "^"},
      {"in the middle, wide marker",
       digits,
       {1, 150, 500},
       "\u2026" + digits.substr(109, 80) + "\u2026",
       times(" ", 41) + times("^", 40)},
      {"characters of several bytes",
       times("\xC3\xA9", 200),
       {1, 100, 3},
       "\u2026" + times("\xC3\xA9", 80) + "\u2026",
       times(" ", 41) + "^^^"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        describe_toml_fault("[agent]\n" + c.line + "\n", "m", TextSpan{2, c.at.column, c.at.width}),
        "TOML parse error at line 2, column " + std::to_string(c.at.column) + "\n  |\n2 | " +
            c.excerpt + "\n  | " + c.marker + "\nm");
  }
}

}  // namespace
}  // namespace tallyglass_tui
