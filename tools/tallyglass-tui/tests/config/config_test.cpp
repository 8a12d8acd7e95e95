/*
 * Checks Config::parse and Config::load. The cases cover which tables are required, per-key
 * defaults, and the accepted TOML shapes: tables, positional arrays, inline tables, dotted keys,
 * and display_mode as a string or a one-key table. Type and range errors and read failures are
 * covered too. Whole Config values are compared, and PrintTo shows every field on a mismatch.
 * parsed expects a load, while failure expects a parse failure with a single cause and returns
 * that cause's last line. The ConfigFile fixture writes real files into a directory of its own for
 * each test, for load's checks on byte order marks and read errors.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

namespace tallyglass_tui {

// Whole configurations are compared; a failure shows every field. Static: other test files may
// print their own way.
[[maybe_unused]] static void PrintTo(const Config& c, std::ostream* os) {
  // An absent optional prints as none and an empty one as "", so the two are told apart in failure
  // output.
  auto text = [](const std::optional<std::string>& s) {
    return s ? "\"" + *s + "\"" : std::string("none");
  };
  *os << std::boolalpha << "{agent: {id: \"" << c.agent.id << "\", log_level: \""
      << c.agent.log_level << "\"}"
      << ", connection: {websocket_url: " << text(c.connection.websocket_url)
      << ", api_key: " << text(c.connection.api_key) << "}"
      << ", rabbitmq: {url: \"" << c.rabbitmq.url << "\", alerts_exchange: \""
      << c.rabbitmq.alerts_exchange << "\", prefetch_count: " << c.rabbitmq.prefetch_count << "}"
      << ", display: {max_alerts: " << c.display.max_alerts << ", min_tier: \""
      << c.display.min_tier << "\", audio_alerts: " << c.display.audio_alerts
      << ", update_interval_ms: " << c.display.update_interval_ms
      << ", display_lines: " << c.display.display_lines
      << ", display_mode: " << facts_of(c.display.display_mode).name
      << ", always_on_top: " << c.display.always_on_top << "}}";
}

namespace {

// What "[agent]\n[display]\n" gives: both tables at their keys' defaults, the two tables left out
// value-initialised.
Config smallest() {
  // connection and rabbitmq stay value-initialised, which leaves rabbitmq with an empty exchange
  // and a prefetch_count of 0.
  Config c;
  c.agent = {.id = "tallyglass-1", .log_level = "info"};
  c.display = {.max_alerts = 1000,
               .min_tier = "C",
               .audio_alerts = true,
               .update_interval_ms = 500,
               .display_lines = 3,
               .display_mode = DisplayMode::Standard,
               .always_on_top = false};
  return c;
}

Config parsed(std::string_view text) {
  auto r = Config::parse(text, "t.toml");
  // On failure the first cause is printed and an empty Config is returned, so the comparison that
  // follows fails visibly.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().causes().at(0));
  return r.value_or(Config{});
}

// The last line of the reader's description: the message without the excerpt above it.
std::string failure(std::string_view text) {
  auto r = Config::parse(text, "t.toml");
  // Returning "(loaded)" makes a text that unexpectedly parses fail the string comparison with a
  // readable value.
  if (r) return "(loaded)";
  EXPECT_EQ(r.error().message(), "Failed to parse config: t.toml");
  EXPECT_EQ(r.error().causes().size(), 1u);
  const std::string& d = r.error().causes().at(0);
  // When the cause has no newline, rfind gives npos, and npos + 1 wraps to 0, so the whole cause
  // is returned.
  return d.substr(d.rfind('\n') + 1);
}

TEST(ConfigLoad, SmallestFileGivesDefaultsAndAbsentTableValues) {
  // agent and display are required; the missing rabbitmq and connection tables are
  // value-initialised, not given per-key defaults.
  EXPECT_EQ(parsed("[agent]\n[display]\n"), smallest());
}

TEST(ConfigLoad, PresentTablesTakePerKeyDefaults) {
  Config expected = smallest();
  // A present rabbitmq table gets its per-key defaults (exchange name, prefetch 10), unlike the
  // absent one in smallest().
  expected.rabbitmq = {
      .url = "", .alerts_exchange = "quillmore.alerts.evaluated", .prefetch_count = 10};
  // A datetime, a date or an empty array given for rabbitmq is expected to yield the same defaults
  // as an empty table.
  for (const char* text :
       {"[agent]\n[display]\n[rabbitmq]\n", "rabbitmq = 1979-05-27T07:32:00Z\n[agent]\n[display]\n",
        "rabbitmq = 1979-05-27\n[agent]\n[display]\n", "rabbitmq = []\n[agent]\n[display]\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parsed(text), expected);
  }
}

TEST(ConfigLoad, EveryKeyInEveryForm) {
  // The inputs include a hex integer (0xFFFF gives 65535), underscores in an integer, a
  // triple-quoted string, and an empty websocket_url that stays "" rather than none.
  const Config c = parsed(R"(
[agent]
id = 'a1'
log_level = "debug"
[connection]
websocket_url = ""
api_key = """k"""
[rabbitmq]
url = "amqp://u:p@h/v"
alerts_exchange = "x"
prefetch_count = 0xFFFF
[display]
max_alerts = 0
min_tier = "B"
audio_alerts = false
update_interval_ms = 9_223_372_036_854_775_807
display_lines = 0
display_mode = "compact"
always_on_top = true
)");
  const Config expected{
      .agent = {.id = "a1", .log_level = "debug"},
      .connection = {.websocket_url = "", .api_key = "k"},
      .rabbitmq = {.url = "amqp://u:p@h/v", .alerts_exchange = "x", .prefetch_count = 65535},
      .display = {.max_alerts = 0,
                  .min_tier = "B",
                  .audio_alerts = false,
                  .update_interval_ms = 9223372036854775807u,
                  .display_lines = 0,
                  .display_mode = DisplayMode::Compact,
                  .always_on_top = true},
  };
  EXPECT_EQ(c, expected);
}

TEST(ConfigLoad, ArrayForm) {
  Config expected = smallest();
  expected.display.max_alerts = 2000;
  expected.display.min_tier = "B";
  // Array elements fill the fields in declaration order, and fields past the array's end keep
  // their defaults: here max_alerts, then min_tier.
  EXPECT_EQ(parsed("agent = []\ndisplay = [2000, \"B\"]\n"), expected);

  expected = Config{
      .agent = {.id = "x", .log_level = "info"},
      .connection = {.websocket_url = "ws://h", .api_key = std::nullopt},
      .rabbitmq = {},
      .display = {.max_alerts = 1,
                  .min_tier = "A",
                  .audio_alerts = false,
                  .update_interval_ms = 2,
                  .display_lines = 5,
                  .display_mode = DisplayMode::Compact,
                  .always_on_top = true},
  };
  // The element past the last field is dropped, display_mode is given in table form, and
  // connection's single element sets websocket_url only.
  EXPECT_EQ(parsed("agent = ['x']\nconnection = ['ws://h']\n"
                   "display = [1, 'A', false, 2, 5, {compact = []}, true, 'ignored']\n"),
            expected);

  // [[display]] makes display an array whose first element is a table, so the positional read of
  // max_alerts meets a map. [[agent]] fails the same way on id.
  EXPECT_EQ(failure("[agent]\n[[display]]\n"), "invalid type: map, expected u64");
  EXPECT_EQ(failure("[[agent]]\n[display]\n"), "invalid type: map, expected a string");
}

TEST(ConfigLoad, DisplayModeForms) {
  struct Case {
    const char* value;
    std::optional<DisplayMode> mode;
    const char* message;
  };
  // Only lower-case names are accepted. The table form needs exactly one key, whose value is an
  // empty table or array; other kinds of value are refused before any name is read.
  const Case cases[] = {
      {"'compact'", DisplayMode::Compact, ""},
      {"'standard'", DisplayMode::Standard, ""},
      {"{ compact = {} }", DisplayMode::Compact, ""},
      {"{ standard = [] }", DisplayMode::Standard, ""},
      {"'Compact'", {}, "unknown variant `Compact`, expected `compact` or `standard`"},
      {"{ Standard = {} }", {}, "unknown variant `Standard`, expected `compact` or `standard`"},
      {"{}", {}, "wanted exactly 1 element, found 0 elements"},
      {"{ compact = {}, standard = {} }", {}, "wanted exactly 1 element, found 2 elements"},
      {"{ compact = { a = 1 } }", {}, "invalid type: map, expected unit variant `compact`"},
      {"{ compact = 1 }", {}, "invalid type: integer `1`, expected unit variant `compact`"},
      {"1", {}, "wanted string or table"},
      {"true", {}, "wanted string or table"},
      {"1979-05-27", {}, "wanted string or table"},
      {"['compact']", {}, "wanted string or table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string("[agent]\n[display]\ndisplay_mode = ") + c.value + "\n";
    if (c.mode) {
      EXPECT_EQ(parsed(text).display.display_mode, *c.mode);
    } else {
      EXPECT_EQ(failure(text), c.message);
    }
  }
  // display_mode may also be defined as a sub-table header of its own.
  EXPECT_EQ(parsed("[agent]\n[display.display_mode]\ncompact = {}\n").display.display_mode,
            DisplayMode::Compact);
}

TEST(ConfigLoad, WrongKindsAndRanges) {
  struct Case {
    const char* text;
    const char* message;
  };
  // agent is reported missing before display, even when display is present. The u16 bound refuses
  // 65536, and 65535 is accepted below.
  const Case cases[] = {
      {"", "missing field `agent`"},
      {"[display]\n", "missing field `agent`"},
      {"[agent]\n", "missing field `display`"},
      {"display = 'standard'\n[agent]\n",
       "invalid type: string \"standard\", expected struct DisplayConfig"},
      {"agent = 5\n[display]\n", "invalid type: integer `5`, expected struct AgentConfig"},
      {"connection = true\n[agent]\n[display]\n",
       "invalid type: boolean `true`, expected struct ConnectionConfig"},
      {"rabbitmq = 1.0\n[agent]\n[display]\n",
       "invalid type: floating point `1.0`, expected struct RabbitMQConfig"},
      {"[agent]\n[display]\nmax_alerts = -1\n", "invalid value: integer `-1`, expected u64"},
      {"[agent]\n[rabbitmq]\nprefetch_count = 65536\n[display]\n",
       "invalid value: integer `65536`, expected u16"},
      {"[agent]\n[display]\nupdate_interval_ms = 1.5\n",
       "invalid type: floating point `1.5`, expected u64"},
      {"[agent]\n[display]\ndisplay_lines = '3'\n", "invalid type: string \"3\", expected u64"},
      {"[agent]\n[display]\naudio_alerts = \"false\"\n",
       "invalid type: string \"false\", expected a boolean"},
      {"[agent]\nid = 1\n[display]\n", "invalid type: integer `1`, expected a string"},
      {"[connection]\napi_key = []\n[agent]\n[display]\n",
       "invalid type: sequence, expected a string"},
      // The first fault in file order is the one reported.
      {"[display]\nmax_alerts = -1\n[agent]\nid = 1\n",
       "invalid value: integer `-1`, expected u64"},
      {"[agent]\nid = 1\n[display]\nmax_alerts = -1\n",
       "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(failure(c.text), c.message);
  }
  EXPECT_EQ(
      parsed("[agent]\n[rabbitmq]\nprefetch_count = 65535\n[display]\n").rabbitmq.prefetch_count,
      65535);
  // A real boolean false is accepted, where the string "false" was refused above.
  EXPECT_FALSE(parsed("[agent]\n[display]\naudio_alerts = false\n").display.audio_alerts);
}

TEST(ConfigLoad, UnknownKeysAndTablesAreIgnored) {
  // Unknown tables, unknown keys, nested sub-tables and a key that differs only in case
  // (Max_Alerts) all leave the defaults untouched.
  EXPECT_EQ(parsed("[logging]\nlevel = 'x'\n[agent]\nextra = [1, {a = 2}]\n"
                   "[display]\ncolour = 'red'\nMax_Alerts = 5\n[display.nested]\nx = 1\n"),
            smallest());
}

TEST(ConfigLoad, DottedKeysAndInlineTables) {
  // Here agent is an inline table, and display is built only from dotted keys at top level.
  Config expected = smallest();
  expected.agent.id = "i";
  expected.display.max_alerts = 5;
  expected.display.min_tier = "A";
  EXPECT_EQ(parsed("agent = { id = 'i' }\ndisplay.max_alerts = 5\ndisplay.min_tier = 'A'\n"),
            expected);
}

TEST(ConfigLoad, KeysGivenTwiceFailAsTomlErrors) {
  // The cases are the same key twice, the same header twice, and a dotted key under [agent] that
  // reaches into display after display was defined.
  for (const char* text :
       {"[agent]\n[display]\nmax_alerts = 1\nmax_alerts = 2\n", "[agent]\n[display]\n[display]\n",
        "[agent]\n[display]\nmax_alerts = 1\n[agent]\ndisplay.max_alerts = 2\n"}) {
    SCOPED_TRACE(text);
    auto r = Config::parse(text, "t.toml");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().causes().at(0).find("redefine"), std::string::npos);
  }
}

TEST(ConfigLoad, ParseFailureShowsPositionLineAndMarker) {
  // "max_alerts = " is 13 characters, so -1 starts at column 14, and its two characters give two
  // carets.
  auto r = Config::parse("[agent]\n[display]\nmax_alerts = -1\n", "t.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().causes().at(0),
            "TOML parse error at line 3, column 14\n"
            "  |\n"
            "3 | max_alerts = -1\n"
            "  |              ^^\n"
            "invalid value: integer `-1`, expected u64");

  // Columns count characters, not bytes: the two-byte character inside the quotes takes one
  // column, which puts the stray x at column 10.
  r = Config::parse("[agent]\nid = \"\xC3\xA9\" x\n[display]\n", "t.toml");
  ASSERT_FALSE(r);
  const std::string& d = r.error().causes().at(0);
  EXPECT_TRUE(
      d.starts_with("TOML parse error at line 2, column 10\n  |\n2 | id = \"\xC3\xA9\" x\n"
                    "  |          ^\n"))
      << d;
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs and separate tests out of each other's
    // directories; TearDown removes the directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
  // statement, before load reads the file.
  std::string write(const std::string& name, std::string_view bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ConfigFile, ByteOrderMarkIsSkipped) {
  // A single leading byte order mark is skipped before parsing.
  const auto path = write("bom.toml", "\xEF\xBB\xBF[agent]\nid = 'b'\n[display]\n");
  auto r = Config::load(path);
  ASSERT_TRUE(r) << r.error().causes().at(0);
  EXPECT_EQ(r->agent.id, "b");
}

TEST_F(ConfigFile, SecondByteOrderMarkIsRefused) {
  const auto path = write("boms.toml", "\xEF\xBB\xBF\xEF\xBB\xBF[agent]\nid = 'b'\n[display]\n");
  auto r = Config::load(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to parse config: " + path);
  ASSERT_EQ(r.error().causes().size(), 1u);
  // The second mark is the first character of the text.
  EXPECT_TRUE(r.error().causes()[0].starts_with("TOML parse error at line 1, column 1\n"))
      << r.error().causes()[0];
}

TEST_F(ConfigFile, ReadFailuresCarryTheSystemsText) {
  struct Case {
    std::string path;
    std::string cause;
  };
  // The cases are a missing file, a directory, a file whose bytes are not valid UTF-8, and an
  // empty path. Each gives the read message, not the parse one, and exactly one cause.
  const Case cases[] = {
      {(dir_ / "missing.toml").string(), "No such file or directory (os error 2)"},
      {dir_.string(), "Is a directory (os error 21)"},
      {write("latin1.toml", "[agent]\nid = '\xE9'\n[display]\n"),
       "stream did not contain valid UTF-8"},
      {"", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Config::load(c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to read config: " + c.path);
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
  }
}

TEST_F(ConfigFile, ParseFailureNamesThePath) {
  // An unclosed header fails as a parse, not a read, and the message names the path.
  const auto path = write("bad.toml", "[agent\n");
  auto r = Config::load(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to parse config: " + path);
  EXPECT_TRUE(r.error().causes().at(0).starts_with("TOML parse error at line 1, column"));
}

}  // namespace
}  // namespace tallyglass_tui
