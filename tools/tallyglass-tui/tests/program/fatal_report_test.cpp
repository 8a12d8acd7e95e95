/*
 * Checks how format_fatal_report lays out an error and its chain of causes as text. The headline
 * follows "Error: ", and any causes come after a blank line under "Caused by:". A lone cause is
 * indented four spaces, while several are numbered from 0, and the later lines of a multi-line
 * cause line up under the cause's first character. The tests also check that control characters in
 * cause text come out inert and that two-digit indexes stay right-aligned.
 */
#include "program/fatal_report.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

using tallyglass_core::Error;

// Each case pairs an error with its whole expected report. A cause's second line starts at the
// column where its first line's text began: after "    1: " that is seven spaces, so the TOML
// excerpt's "  |" becomes "         |" with nine spaces. With a single cause it is four spaces, as
// in "    one\n    two".
TEST(FatalReport, Layouts) {
  struct Case {
    Error error;
    const char* report;
  };
  const Case cases[] = {
      {Error("Failed to enable raw mode"), "Error: Failed to enable raw mode\n"},
      {Error("Failed to enable raw mode", {"No such device or address (os error 6)"}),
       "Error: Failed to enable raw mode\n\nCaused by:\n    No such device or address (os error "
       "6)\n"},
      {Error("Failed to create alert consumer",
             {"Failed to create RabbitMQ pool", "RabbitMQ error: Failed to connect: refused"}),
       "Error: Failed to create alert consumer\n"
       "\n"
       "Caused by:\n"
       "    0: Failed to create RabbitMQ pool\n"
       "    1: RabbitMQ error: Failed to connect: refused\n"},
      {Error("Failed to load config from x.toml",
             {"Failed to parse config: x.toml",
              "TOML parse error at line 1, column 2\n  |\n1 | [a\n  |  ^\nbad"}),
       "Error: Failed to load config from x.toml\n"
       "\n"
       "Caused by:\n"
       "    0: Failed to parse config: x.toml\n"
       "    1: TOML parse error at line 1, column 2\n"
       "         |\n"
       "       1 | [a\n"
       "         |  ^\n"
       "       bad\n"},
      {Error("top", {"one\ntwo"}), "Error: top\n\nCaused by:\n    one\n    two\n"},
  };
  // The report is compared as one string, so the final newline and the blank line before "Caused
  // by:" count.
  for (const Case& c : cases) EXPECT_EQ(format_fatal_report(c.error), c.report);
}

// A cause may quote a peer (a broker's refusal) or a file: none of it may drive the terminal or
// reorder a line. Each control, bidirectional or separator character shows as one "?", so an
// excerpt's marker stays under its column; line breaks keep their layout and tabs their place.
TEST(FatalReport, ControlCharactersInTextsFromOutsideAreInert) {
  const Error error("Failed to create alert consumer",
                    {"Failed to create RabbitMQ pool",
                     "RabbitMQ error: refused: ACCESS_REFUSED - \x1b]0;title\x07\x1b]52;c;eA==\x07"
                     "\x1b[2J\r\xc2\x9b"
                     "1m\x7f",
                     "1 |\tx = \"\x1b\u202e\u2028\"\n  |\t    ^"});
  // The second line of cause 2 gets the seven-space continuation indent of a numbered cause, and
  // both tabs pass through unchanged.
  EXPECT_EQ(format_fatal_report(error),
            "Error: Failed to create alert consumer\n"
            "\n"
            "Caused by:\n"
            "    0: Failed to create RabbitMQ pool\n"
            "    1: RabbitMQ error: refused: ACCESS_REFUSED - ?]0;title??]52;c;eA==??[2J??1m?\n"
            "    2: 1 |\tx = \"???\"\n"
            "         |\t    ^\n");
}

// Eleven causes number 0 to 10. The index is right-aligned so the colon stays in the same column:
// "    9:" has four leading spaces and "   10:" has three.
TEST(FatalReport, TwoDigitIndexesStayAligned) {
  std::vector<std::string> causes;
  for (int i = 0; i < 11; ++i) causes.push_back(std::string("c").append(std::to_string(i)));
  const std::string report = format_fatal_report(Error("top", causes));
  // Only the lines around the widening are matched, and the full report is printed on failure.
  EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace tallyglass_tui
