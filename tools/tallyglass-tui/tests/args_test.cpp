/*
 * Tests the command-line parsing, the overrides it applies to a loaded configuration, and the
 * composing of the WebSocket URL. run passes parse_command_line the arguments and a lookup that
 * answers from an Env map, so each test chooses the environment variables the parser sees; parsed
 * also expects success. A refused command line, and equally a help or version request, comes back
 * as a CommandLineExit with a status, a stream and a text. smallest_config gives the override and
 * URL tests their starting configuration.
 */
#include "args.hpp"

#include <gtest/gtest.h>

#include <map>

#include "config.hpp"

namespace tallyglass_tui {
namespace {

using Env = std::map<std::string, std::string>;

// A name missing from the map gives nullopt; a name that is present gives its value even when that
// value is empty, which the empty-variable case below needs.
std::expected<Args, CommandLineExit> run(const std::vector<std::string>& arguments,
                                         const Env& env = {}) {
  return parse_command_line(arguments,
                            [&env](const std::string& name) -> std::optional<std::string> {
                              auto it = env.find(name);
                              if (it == env.end()) return std::nullopt;
                              return it->second;
                            });
}

Args parsed(const std::vector<std::string>& arguments, const Env& env = {}) {
  auto r = run(arguments, env);
  // EXPECT rather than ASSERT lets the test go on after a failed parse, printing the error text;
  // value_or then gives default Args instead of throwing.
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r.value_or(Args{});
}

TEST(CommandLine, NothingGivenLeavesTheFileToDecide) {
  const Args a = parsed({});
  // With neither option nor QUILLMORE_CONFIG the path is "tallyglass.toml", and every other field
  // stays unset so the file's values are kept.
  EXPECT_EQ(a.config, "tallyglass.toml");
  EXPECT_FALSE(a.rabbitmq_url);
  EXPECT_FALSE(a.websocket_url);
  EXPECT_FALSE(a.api_key);
  EXPECT_FALSE(a.tier);
  EXPECT_FALSE(a.lines);
  EXPECT_FALSE(a.standard);
}

TEST(CommandLine, OptionBeatsEnvironmentBeatsDefault) {
  const Env env{{"QUILLMORE_CONFIG", "env.toml"},
                {"RABBITMQ_URL", "amqp://env"},
                {"WEBSOCKET_URL", "ws://env"},
                {"API_KEY", "env-key"}};
  // Mixes the separate-value form with the "--name=value" form.
  Args a = parsed({"-c", "opt.toml", "--rabbitmq-url", "amqp://opt", "--websocket-url=ws://opt",
                   "--api-key", "opt-key"},
                  env);
  EXPECT_EQ(a.config, "opt.toml");
  EXPECT_EQ(a.rabbitmq_url, "amqp://opt");
  EXPECT_EQ(a.websocket_url, "ws://opt");
  EXPECT_EQ(a.api_key, "opt-key");

  a = parsed({}, env);
  EXPECT_EQ(a.config, "env.toml");
  EXPECT_EQ(a.rabbitmq_url, "amqp://env");
  EXPECT_EQ(a.websocket_url, "ws://env");
  EXPECT_EQ(a.api_key, "env-key");

  // A variable set to the empty text is set.
  a = parsed({}, {{"QUILLMORE_CONFIG", ""}, {"WEBSOCKET_URL", ""}, {"API_KEY", ""}});
  EXPECT_EQ(a.config, "");
  EXPECT_EQ(a.websocket_url, "");
  EXPECT_EQ(a.api_key, "");
  // RABBITMQ_URL is not in that map, so it stays unset.
  EXPECT_FALSE(a.rabbitmq_url);

  // Empty values on the command line are values too.
  a = parsed({"--api-key", "", "--config="}, env);
  EXPECT_EQ(a.api_key, "");
  EXPECT_EQ(a.config, "");
}

TEST(CommandLine, ShortFormsSwitchAndTier) {
  // "-tb" carries its value attached to the short option, and "-c -" takes "-" as a value, not as
  // an option.
  const Args a = parsed({"-tb", "-n", "4", "--standard", "-c", "-"});
  EXPECT_EQ(a.tier, "b");
  EXPECT_EQ(a.lines, 4u);
  EXPECT_TRUE(a.standard);
  EXPECT_EQ(a.config, "-");
  // The tier text is kept as given, in any case and length; the parser does not check it.
  EXPECT_EQ(parsed({"--tier", "AB"}).tier, "AB");
}

TEST(CommandLine, LinesValues) {
  const std::pair<const char*, std::uint64_t> good[] = {
      {"+7", 7}, {"007", 7}, {"0", 0}, {"18446744073709551615", 18446744073709551615u}};
  for (const auto& [text, value] : good) {
    EXPECT_EQ(parsed({"--lines", text}).lines, value) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"--lines=-1", "--lines: invalid value '-1': invalid digit found in string"},
      {"--lines=1.5", "--lines: invalid value '1.5': invalid digit found in string"},
      {"--lines= 1", "--lines: invalid value ' 1': invalid digit found in string"},
      {"--lines=+", "--lines: invalid value '+': invalid digit found in string"},
      {"--lines=18446744073709551616",
       "--lines: invalid value '18446744073709551616': number too large to fit in target type"},
      {"--lines=", "--lines: invalid value '': cannot parse integer from empty string"},
  };
  // Only the first line of each error text is compared; what follows it is checked by the next
  // test.
  for (const auto& [arg, message] : bad) {
    SCOPED_TRACE(arg);
    auto r = run({arg});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stderr);
    EXPECT_EQ(r.error().text.substr(0, r.error().text.find('\n')), message);
  }
}

TEST(CommandLine, WrongCommandLinesExitWithTwo) {
  // Refused in turn: a stray positional argument, unknown long and short options, a missing value,
  // a negative count, an option taken where a value was due, repeated options, a switch given a
  // value, "--" before an argument, and invalid UTF-8 in a value.
  const std::vector<std::vector<std::string>> cases = {
      {"tallyglass.toml"},
      {"--bogus"},
      {"-x"},
      {"--tier"},
      {"-n", "-1"},
      {"--api-key", "--tier", "A"},
      {"--tier", "A", "--tier", "B"},
      {"-c", "a", "--config", "b"},
      {"--standard", "--standard"},
      {"--standard=yes"},
      {"--standard=true"},
      {"--", "x"},
      {"--websocket-url", "ws://\xFF"},
  };
  for (const auto& c : cases) {
    // The trace names only the first argument of each case.
    SCOPED_TRACE(c.front());
    auto r = run(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stderr);
    EXPECT_TRUE(r.error().text.ends_with("Run with -h or --help for more information.\n"))
        << r.error().text;
  }
  // Invalid UTF-8 in an environment variable is refused with status 2 as well; only the status is
  // checked here.
  auto r = run({}, {{"API_KEY", "\xFF"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 2);
}

TEST(CommandLine, HelpNamesEnvironmentVariablesButNoValues) {
  // Values are set so the test can show the help text names the variables without echoing what
  // they hold.
  const Env env{{"API_KEY", "s3cr3t-key"}, {"RABBITMQ_URL", "amqp://u:hidden@h"}};
  auto help = run({"--help"}, env);
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_EQ(help.error().stream, CommandLineExit::Stream::Stdout);
  const std::string& text = help.error().text;
  EXPECT_TRUE(text.starts_with("Tallyglass - Real-time terminal display of trading alerts\n"));
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // Each piece is searched for from where the one before it was found, so the pieces must appear
  // in this order; two pieces may be found at the same place.
  std::size_t at = 0;
  for (const char* piece :
       {"-c,--config CONFIG",
        "tallyglass.toml",
        "QUILLMORE_CONFIG",
        "Path to configuration file",
        "--rabbitmq-url RABBITMQ_URL",
        "(Env:RABBITMQ_URL)",
        "RabbitMQ URL (overrides config file)",
        "--websocket-url WEBSOCKET_URL",
        "(Env:WEBSOCKET_URL)",
        "WebSocket URL (overrides RabbitMQ connection) e.g., ws://localhost:8080/api/ws/alerts",
        "--api-key API_KEY",
        "(Env:API_KEY)",
        "API key for WebSocket authentication",
        "-t,--tier TIER",
        "Minimum quality tier to display (A, B, or C)",
        "-n,--lines LINES",
        "Number of alert lines to display",
        "--standard",
        "Use standard display mode (2 lines per alert with company info)",
        "-h,--help",
        "-V,--version"}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in order in\n" << text;
    at = found;
  }
  auto short_help = run({"-h"}, env);
  ASSERT_FALSE(short_help);
  // "-h" gives the same text as "--help".
  EXPECT_EQ(short_help.error().text, text);
}

TEST(CommandLine, Version) {
  for (const char* flag : {"-V", "--version"}) {
    auto r = run({flag});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "tallyglass 0.1.0\n");
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stdout);
    EXPECT_EQ(r.error().status, 0);
  }
}

Config smallest_config() {
  // An agent table and a display table set to compact mode; value() throws if the parse fails,
  // ending the test.
  auto c = Config::parse("[agent]\n[display]\ndisplay_mode = 'compact'\n", "t.toml");
  return c.value();
}

TEST(Overrides, GivenOptionsReplaceTheirKeys) {
  Config c = smallest_config();
  apply_overrides(Args{}, c);
  EXPECT_EQ(c.rabbitmq.url, "");
  EXPECT_EQ(c.display.min_tier, "C");
  EXPECT_EQ(c.display.display_lines, 3u);
  EXPECT_EQ(c.display.display_mode, DisplayMode::Compact);
  EXPECT_EQ(c.rabbitmq.prefetch_count, 0);  // no rabbitmq table: the option adds only the url

  Args a;
  a.rabbitmq_url = "amqp://h";
  a.tier = "b";
  a.lines = 7;
  a.standard = true;
  // Set to show that apply_overrides leaves it out: the configuration's websocket_url stays unset
  // below.
  a.websocket_url = "ws://not-copied";
  apply_overrides(a, c);
  EXPECT_EQ(c.rabbitmq.url, "amqp://h");
  EXPECT_EQ(c.display.min_tier, "b");
  EXPECT_EQ(c.display.display_lines, 7u);
  EXPECT_EQ(c.display.display_mode, DisplayMode::Standard);
  EXPECT_EQ(c.rabbitmq.alerts_exchange, "");
  EXPECT_FALSE(c.connection.websocket_url);

  a = Args{};
  // An empty URL given as an option still replaces the file's URL.
  a.rabbitmq_url = "";
  c.rabbitmq.url = "amqp://file";
  apply_overrides(a, c);
  EXPECT_EQ(c.rabbitmq.url, "");
}

TEST(WebSocketUrl, ChoiceAndKeyAppending) {
  using O = std::optional<std::string>;
  struct Case {
    O arg_url, arg_key, file_url, file_key;
    O url, key;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, {}, {}},
      {{}, "k", {}, "f", {}, "k"},  // no URL: broker, whatever the key
      {"ws://h/a", {}, {}, {}, "ws://h/a", {}},
      {"ws://h/a", {}, {}, "", "ws://h/a", ""},
      {"ws://h/a", "", {}, "f", "ws://h/a", ""},
      {"ws://h/a", "k", {}, {}, "ws://h/a?api_key=k", "k"},
      {"ws://h/a?x=1", "k", {}, {}, "ws://h/a?x=1&api_key=k", "k"},
      {"ws://h/a?", "k&y=%2", {}, {}, "ws://h/a?&api_key=k&y=%2", "k&y=%2"},
      {"ws://opt", {}, "ws://file", "f", "ws://opt?api_key=f", "f"},
      {{}, "k", "ws://file", "f", "ws://file?api_key=k", "k"},
      {{}, {}, "ws://file", "f", "ws://file?api_key=f", "f"},
      {"", "k", "ws://file", {}, "?api_key=k", "k"},
      {{}, {}, "", {}, "", {}},
  };
  for (const Case& c : cases) {
    Args a;
    a.websocket_url = c.arg_url;
    a.api_key = c.arg_key;
    Config cfg = smallest_config();
    cfg.connection.websocket_url = c.file_url;
    cfg.connection.api_key = c.file_key;
    // Every case here composes; the error message is printed only if one does not.
    const auto t = compose_websocket_url(a, cfg);
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->url, c.url) << c.arg_url.value_or("-") << " " << c.file_url.value_or("-");
    EXPECT_EQ(t->api_key, c.key);
  }
}

// User information travels on as it is (the handshake never sends it); a fragment, which a
// WebSocket URL may not have and which would leave the key behind it unsent, refuses the start,
// with or without a key, naming the fragment and showing the URL as the banner would.
TEST(ComposeWebSocketUrl, UserInformationAndFragments) {
  using O = std::optional<std::string>;
  struct Case {
    std::string url;
    O key;
    O composed;
    const char* refusal;
  };
  // In the refusals the URL is shown up to its path: "?x=1" and the fragment are gone and the
  // password reads "***".
  const Case cases[] = {
      {"ws://trader:Pw0rd8812@h/a", {}, "ws://trader:Pw0rd8812@h/a", nullptr},
      {"ws://trader:Pw0rd8812@h/a", "k", "ws://trader:Pw0rd8812@h/a?api_key=k", nullptr},
      {"ws://h/a#top",
       {},
       {},
       "The WebSocket URL ws://h/a has the fragment \"#top\", which a WebSocket URL may not have"},
      {"ws://h/a#top",
       "k",
       {},
       "The WebSocket URL ws://h/a has the fragment \"#top\", which a WebSocket URL may not have"},
      {"ws://h/a#",
       "k",
       {},
       "The WebSocket URL ws://h/a has the fragment \"#\", which a WebSocket URL may not have"},
      {"wss://trader:Pw0rd8812@h:9/a?x=1#top",
       "k",
       {},
       "The WebSocket URL wss://trader:***@h:9/a has the fragment \"#top\", which a WebSocket URL "
       "may not have"},
      // A "#" that the mask reads as a part of the password is no fragment, and never quoted.
      {"ws://trader:Pw#0rd@h/a", "k", "ws://trader:Pw#0rd@h/a?api_key=k", nullptr},
  };
  for (const Case& c : cases) {
    Args a;
    a.websocket_url = c.url;
    a.api_key = c.key;
    const auto t = compose_websocket_url(a, smallest_config());
    if (c.refusal) {
      ASSERT_FALSE(t.has_value()) << c.url;
      EXPECT_EQ(t.error().message(), c.refusal);
      // The refusal has no causes attached beneath it.
      EXPECT_TRUE(t.error().causes().empty());
    } else {
      ASSERT_TRUE(t.has_value()) << c.url;
      EXPECT_EQ(t->url, c.composed);
    }
  }
}

}  // namespace
}  // namespace tallyglass_tui
