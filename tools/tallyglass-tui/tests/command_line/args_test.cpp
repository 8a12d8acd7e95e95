/*
 * Checks parse_command_line, which turns an argument list and an environment lookup into Args, or
 * into a CommandLineExit that carries an exit status, a stream and a text. Each test calls it
 * through run, which answers lookups from a map, so the process environment is never read. The
 * cases cover an option beating its variable, which beats the default; short, long and attached
 * forms; the grammar of --lines; and wrong command lines ending with status 2 on stderr. Help and
 * version also arrive on the error side, with status 0 on stdout.
 */
#include "command_line/args.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tallyglass_tui {
namespace {

using Env = std::map<std::string, std::string>;

// The lookup returns nullopt only for names missing from the map, so a variable present with empty
// text stays distinct from an unset one.
std::expected<Args, CommandLineExit> run(const std::vector<std::string>& arguments,
                                         const Env& env = {}) {
  return parse_command_line(arguments,
                            [&env](const std::string& name) -> std::optional<std::string> {
                              auto it = env.find(name);
                              if (it == env.end()) return std::nullopt;
                              return it->second;
                            });
}

// EXPECT rather than ASSERT lets the test go on; on failure the parser's text is printed and
// default Args are returned, so the field checks after it still run.
Args parsed(const std::vector<std::string>& arguments, const Env& env = {}) {
  auto r = run(arguments, env);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r.value_or(Args{});
}

TEST(CommandLine, NothingGivenLeavesTheFileToDecide) {
  const Args a = parsed({});
  // Only config has a default; every other field stays empty so the file's value can stand.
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
  // Both the "--opt value" and the "--opt=value" forms are used, and each must win over its
  // variable.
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
  // rabbitmq_url stays unset because RABBITMQ_URL is absent from this map.
  EXPECT_EQ(a.config, "");
  EXPECT_EQ(a.websocket_url, "");
  EXPECT_EQ(a.api_key, "");
  EXPECT_FALSE(a.rabbitmq_url);

  // Empty values on the command line are values too.
  a = parsed({"--api-key", "", "--config="}, env);
  EXPECT_EQ(a.api_key, "");
  EXPECT_EQ(a.config, "");
}

TEST(CommandLine, ShortFormsSwitchAndTier) {
  // "-tb" is a short option with its value attached, and "-c -" takes "-" as a value.
  const Args a = parsed({"-tb", "-n", "4", "--standard", "-c", "-"});
  EXPECT_EQ(a.tier, "b");
  EXPECT_EQ(a.lines, 4u);
  EXPECT_TRUE(a.standard);
  EXPECT_EQ(a.config, "-");
  // Tier text is kept as given, case included; the parser does not check it.
  EXPECT_EQ(parsed({"--tier", "AB"}).tier, "AB");
  // A negative number is a tier text like any other (it means C).
  EXPECT_EQ(parsed({"-t", "-1"}).tier, "-1");
  // "-1" is taken as the tier's value, and the "-n 2" after it is still read.
  EXPECT_EQ(parsed({"--tier", "-1", "-n", "2"}).lines, 2u);
}

TEST(CommandLine, LinesValues) {
  // A leading plus and leading zeros are accepted, and so is the largest 64-bit value.
  const std::pair<const char*, std::uint64_t> good[] = {
      {"+7", 7}, {"007", 7}, {"0", 0}, {"18446744073709551615", 18446744073709551615u}};
  for (const auto& [text, value] : good) {
    EXPECT_EQ(parsed({"--lines", text}).lines, value) << text;
  }
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"--lines=-1"}, "--lines: invalid value '-1': invalid digit found in string"},
      // A negative number after the option is its value too, not an option.
      {{"--lines", "-1"}, "--lines: invalid value '-1': invalid digit found in string"},
      {{"-n", "-1.5"}, "--lines: invalid value '-1.5': invalid digit found in string"},
      {{"--lines=1.5"}, "--lines: invalid value '1.5': invalid digit found in string"},
      {{"--lines= 1"}, "--lines: invalid value ' 1': invalid digit found in string"},
      {{"--lines=+"}, "--lines: invalid value '+': invalid digit found in string"},
      {{"--lines=18446744073709551616"},
       "--lines: invalid value '18446744073709551616': number too large to fit in target type"},
      {{"--lines="}, "--lines: invalid value '': cannot parse integer from empty string"},
  };
  for (const auto& [args, message] : bad) {
    SCOPED_TRACE(args.back());
    auto r = run(args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stderr);
    // Only the first line is compared; the help hint that follows is checked in
    // WrongCommandLinesExitWithTwo.
    EXPECT_EQ(r.error().text.substr(0, r.error().text.find('\n')), message);
  }
}

TEST(CommandLine, WrongCommandLinesExitWithTwo) {
  // The cases are a positional word, unknown options, a missing value, and values that look like
  // options ("-x", "-1x", "--tier"). They also cover a repeated option, a switch given a value, a
  // word after "--", and a value holding a raw 0xFF byte.
  const std::vector<std::vector<std::string>> cases = {
      {"tallyglass.toml"},
      {"--bogus"},
      {"-x"},
      {"--tier"},
      {"-n", "-x"},
      {"-c", "-1x"},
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
    SCOPED_TRACE(c.front());
    auto r = run(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().status, 2);
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stderr);
    EXPECT_TRUE(r.error().text.ends_with("Run with -h or --help for more information.\n"))
        << r.error().text;
  }
  // The same raw byte in an environment variable is refused with status 2, even though no option
  // was given.
  auto r = run({}, {{"API_KEY", "\xFF"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 2);
}

TEST(CommandLine, HelpNamesEnvironmentVariablesButNoValues) {
  // The values of these variables must never show up in the help text.
  const Env env{{"API_KEY", "s3cr3t-key"}, {"RABBITMQ_URL", "amqp://u:hidden@h"}};
  auto help = run({"--help"}, env);
  ASSERT_FALSE(help);
  EXPECT_EQ(help.error().status, 0);
  EXPECT_EQ(help.error().stream, CommandLineExit::Stream::Stdout);
  const std::string& text = help.error().text;
  EXPECT_TRUE(text.starts_with("Tallyglass - Real-time terminal display of trading alerts\n"));
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // The search starts where the last piece was found, so the pieces must appear in this order. The
  // start is found rather than found plus the piece's length, so adjacent pieces may overlap.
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
  // The short flag must give exactly the same text as "--help".
  auto short_help = run({"-h"}, env);
  ASSERT_FALSE(short_help);
  EXPECT_EQ(short_help.error().text, text);
}

TEST(CommandLine, Version) {
  // Both flags print the same single line on stdout with status 0.
  for (const char* flag : {"-V", "--version"}) {
    auto r = run({flag});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "tallyglass 0.1.0\n");
    EXPECT_EQ(r.error().stream, CommandLineExit::Stream::Stdout);
    EXPECT_EQ(r.error().status, 0);
  }
}

}  // namespace
}  // namespace tallyglass_tui
