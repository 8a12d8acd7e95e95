/*
 * Checks check_toml_bounds, which scans TOML text before parsing. It returns a TomlBoundFault with
 * a message and a line, column and width when a key runs past 128 parts in all, or when the
 * document names more than 10000 tables through headers and dotted keys. The helpers build long
 * dotted keys, repeated lines, headers and nested inline tables. The second test shows the same
 * bounds refusing a load through Config::parse as an ordinary parse error.
 */
#include "config/toml_bounds.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.hpp"

namespace tallyglass_tui {
namespace {

// "x" and `more` parts after it: a dotted key of 1 + more parts.
std::string dotted(std::size_t more) {
  // dotted(n) has 1 + n parts and 1 + 2n characters; dotted(128) is 257 long, so its 129th part
  // sits at column 257, and behind "[" at 258.
  std::string key = "x";
  for (std::size_t i = 0; i < more; ++i) key += ".a";
  return key;
}

std::string lines(std::size_t count, const std::string& before, const std::string& after) {
  std::string out;
  // Each line carries its index, so every generated table name differs: t0, t1 and so on.
  for (std::size_t i = 0; i < count; ++i) out += before + std::to_string(i) + after;
  return out;
}

// A table header; built by appending, as "[" + key trips a false -Wrestrict in GCC 12 at -O2.
std::string header(const std::string& key) {
  std::string out = "[";
  out += key;
  out += "]";
  return out;
}

std::string nested_inline(std::size_t levels) {
  // Each "{a = " adds a part and 5 characters after the 4 of "x = ". With 128 levels, the 128th
  // "a" is the 129th part, at column 4 + 127 * 5 + 2, which is 6 + 127 * 5.
  std::string out = "x = ";
  for (std::size_t i = 0; i < levels; ++i) out += "{a = ";
  out += "1";
  for (std::size_t i = 0; i < levels; ++i) out += "}";
  return out + "\n";
}

TEST(TomlBounds, DepthAndTableNames) {
  const std::string depth = "exceeded maximum key nesting depth of 128";
  const std::string names = "exceeded maximum of 10000 table names (in headers and dotted keys)";
  struct Case {
    std::string name;
    std::string document;
    std::optional<TomlBoundFault> fault;
  };
  const Case cases[] = {
      {"key of 128 parts", dotted(127) + " = 1\n", std::nullopt},
      {"key of 129 parts", dotted(128) + " = 1\n", TomlBoundFault{depth, {1, 257, 1}}},
      {"header of 129 parts", header(dotted(128)) + "\n", TomlBoundFault{depth, {1, 258, 1}}},
      {"key below a header, 128 in all", header(dotted(99)) + "\n" + dotted(27) + " = 1\n",
       std::nullopt},
      {"key below a header, 129 in all", header(dotted(99)) + "\r\n" + dotted(28) + " = 1\r\n",
       TomlBoundFault{depth, {2, 57, 1}}},
      {"inline tables, 128 in all", nested_inline(127), std::nullopt},
      {"inline tables, 129 in all", nested_inline(128), TomlBoundFault{depth, {1, 6 + 127 * 5, 1}}},
      {"quoted part", "x.\"" + dotted(200) + "\".'b.c' = 1\n", std::nullopt},
      {"deep quoted part", dotted(127) + ".'long part'.b = 1\n",
       TomlBoundFault{depth, {1, 257, 11}}},
      // Dots in values, strings and comments are no keys.
      {"strings and comments",
       "s = \"" + dotted(500) + "\" # " + dotted(500) + "\n" + "m = '''\n" + dotted(500) +
           " = 1\n'''\n" + "b = \"\"\"\\\"\"\"\n" + dotted(500) + " = 1\n\"\"\"\"\"\n" +
           "[t]\nv = [1.5, 'a.b', {c.d = 1979-05-27 07:32:00.5}, [[2.5]]]\n",
       std::nullopt},
      {"10000 table names", lines(5000, "t", ".x = 1\n") + lines(5000, "[u", "]\n"), std::nullopt},
      {"10001 table names", lines(10000, "[[t", "]]\n") + "u.x = 1\n",
       TomlBoundFault{names, {10001, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fault = check_toml_bounds(c.document);
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << (fault ? fault->message : "");
    if (!fault) continue;
    EXPECT_EQ(fault->message, c.fault->message);
    EXPECT_EQ(fault->at.line, c.fault->at.line);
    EXPECT_EQ(fault->at.column, c.fault->at.column);
    EXPECT_EQ(fault->at.width, c.fault->at.width);
  }
}

// Within the bounds, the reader still has its say; beyond them, the load fails like any parse.
TEST(TomlBounds, ConfigurationsWithinTheBoundsLoad) {
  const std::string file = "[agent]\n[display]\nmin_tier = 'a.b.c'\n" + dotted(126) + " = 1\n";
  const auto loaded = Config::parse(file, "t.toml");
  ASSERT_TRUE(loaded) << loaded.error().causes().at(0);
  EXPECT_EQ(loaded->display.min_tier, "a.b.c");

  // Under [display], 128 more parts make 129, and the last one ends the 255-character key at
  // column 255.
  const auto refused = Config::parse("[agent]\n[display]\n" + dotted(127) + " = 1\n", "t.toml");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to parse config: t.toml");
  const std::string& cause = refused.error().causes().at(0);
  EXPECT_TRUE(cause.starts_with("TOML parse error at line 3, column 255\n")) << cause;
  EXPECT_TRUE(cause.ends_with("\nexceeded maximum key nesting depth of 128")) << cause;
}

}  // namespace
}  // namespace tallyglass_tui
