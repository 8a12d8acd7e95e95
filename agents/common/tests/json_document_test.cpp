// Whole documents: grammar, syntax error messages and their positions, nesting, skipping.
#include <gtest/gtest.h>

#include <string>

#include "quillmore_common/json/record.hpp"

namespace quillmore_common::json {
namespace {

// Buffers whatever value the document holds.
struct AnyValue {
  using type = int;
  static bool from_text(Reader& r, int&) {
    Value v;
    return r.buffer_value(v);
  }
  static bool from_value(Reader&, const Value&, int&) { return true; }
};

// A record that skips every key but `a`.
struct Skipper {
  std::int64_t a = 0;
};

// The same keys, but `z` is read (buffered whole) instead of skipped.
struct Keeper {
  int z = 0;
  std::int64_t a = 0;
};

}  // namespace

template <>
struct Record<Skipper> {
  static constexpr std::string_view expecting = "struct Skipper";
  static constexpr auto fields = std::tuple{field<&Skipper::a>("a")};
};

template <>
struct Record<Keeper> {
  static constexpr std::string_view expecting = "struct Keeper";
  static constexpr auto fields =
      std::tuple{field<&Keeper::z, AnyValue>("z", optional), field<&Keeper::a>("a")};
};

namespace {

std::string read_any(std::string_view doc, Input input = Input::text) {
  auto r = parse_with<AnyValue>(doc, input);
  return r ? "ok" : r.error().display();
}

std::string read_skipper(std::string_view doc) {
  auto r = parse_document<Skipper>(doc);
  return r ? "ok " + std::to_string(r->a) : r.error().display();
}

struct Case {
  std::string doc;
  std::string result;
};

TEST(JsonDocument, SyntaxErrorsWithTheirPositions) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[nul,1]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,+2]", "expected value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {std::string("\"a\x01\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,\n2,\nx]", "expected value at line 3 column 1"},
      {"\"\xC3\xA9\" x", "trailing characters at line 1 column 6"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_any(c.doc), c.result) << c.doc;
}

TEST(JsonDocument, WellFormedValuesAndWhitespace) {
  const char* docs[] = {
      " \t\r\n{} \n ",
      "[]",
      "null",
      "true",
      "false",
      "-0",
      "0",
      "1.5e-3",
      "1E+2",
      R"("\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")",
      R"({"a":[1,{"b":null}],"a":2})",
      "18446744073709551616",
      "1e-400",
  };
  for (const char* d : docs) EXPECT_EQ(read_any(d), "ok") << d;
}

TEST(JsonDocument, BytesAreCheckedForUtf8InsideStrings) {
  EXPECT_EQ(read_any("\"\xff\"", Input::bytes), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(read_any("{\"k\xC3\":1}", Input::bytes),
            "invalid unicode code point at line 1 column 5");
  EXPECT_EQ(read_any("\"\xED\xA0\x80\"", Input::bytes),
            "invalid unicode code point at line 1 column 5");  // an encoded surrogate
  EXPECT_EQ(read_any("\"\xC0\xAF\"", Input::bytes),
            "invalid unicode code point at line 1 column 4");
  EXPECT_EQ(read_any("\"\xF0\x9F\x98\x80 \xC3\xA9\"", Input::bytes), "ok");
  // A later syntax error inside the same string is found first.
  EXPECT_EQ(read_any("\"\xff\\q\"", Input::bytes), "invalid escape at line 1 column 4");
  // A byte-order mark is no whitespace.
  EXPECT_EQ(read_any("\xEF\xBB\xBF{}", Input::bytes), "expected value at line 1 column 1");
}

TEST(JsonDocument, NestingAllowanceCountsReadAndBufferedLevels) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(read_any(nested(127)), "ok");
  EXPECT_EQ(read_any(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Skipped values are read over at any depth, without recursion.
  EXPECT_EQ(read_skipper(R"({"z":)" + nested(200) + R"(,"a":3})"), "ok 3");
  EXPECT_EQ(read_skipper(R"({"z":)" + nested(100000) + R"(,"a":3})"), "ok 3");
  std::string objects;
  for (int i = 0; i < 300; ++i) objects += R"({"k":)";
  objects += "[]";
  objects += std::string(300, '}');
  EXPECT_EQ(read_skipper(R"({"z":)" + objects + R"(,"a":4})"), "ok 4");
  // A level inside a record still counts: the record is level 1.
  EXPECT_EQ(read_skipper("{\"a\":" + nested(127) + "}"),
            "invalid type: sequence, expected i64 at line 1 column 5");
}

TEST(JsonDocument, SkippedValuesMustBeWellFormed) {
  const Case cases[] = {
      {R"({"z":[1,2],"a":1})", "ok 1"},
      {R"({"z":{"q":[true,null,"x\"y",-1.5e3]},"a":1})", "ok 1"},
      {R"({"z":[1,}, "a":1})", "expected value at line 1 column 9"},
      {R"({"z":[1,],"a":1})", "trailing comma at line 1 column 9"},
      {R"({"z":{"q":1,},"a":1})", "trailing comma at line 1 column 13"},
      {R"({"z":{"q" 1},"a":1})", "expected `:` at line 1 column 11"},
      {R"({"z":{1:1},"a":1})", "key must be a string at line 1 column 7"},
      {R"({"z":[1 2],"a":1})", "expected `,` or `]` at line 1 column 9"},
      {R"({"z":"\q","a":1})", "invalid escape at line 1 column 8"},
      {R"({"z":01,"a":1})", "invalid number at line 1 column 7"},
      {R"({"z":[tx],"a":1})", "expected ident at line 1 column 8"},
      {R"({"z":[[1])", "EOF while parsing a list at line 1 column 9"},
      {R"({"z":{"q":1)", "EOF while parsing an object at line 1 column 11"},
      {R"({"Z":"x","a":2})", "ok 2"},
      {R"({"\u0061":5})", "ok 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_skipper(c.doc), c.result) << c.doc;
}

// Every syntax error that can stand inside a value, under a key that is skipped and under one that
// is read: the same message at the same byte. ("trailing characters" only follows a whole
// document, and the nesting allowance is meant to differ: skipped levels do not count.)
TEST(JsonDocument, SkippedAndReadValuesFailAlike) {
  struct Row {
    std::string doc;
    std::string result;
    Input input = Input::text;
  };
  const Row rows[] = {
      {R"({"z":[1,2)", "EOF while parsing a list at line 1 column 9"},
      {R"({"z":{"q":1)", "EOF while parsing an object at line 1 column 11"},
      {R"({"z":{"q")", "EOF while parsing an object at line 1 column 9"},
      {R"({"z":"abc)", "EOF while parsing a string at line 1 column 9"},
      {R"({"z":"\u12)", "EOF while parsing a string at line 1 column 10"},
      {R"({"z":"\uD800)", "EOF while parsing a string at line 1 column 12"},
      {R"({"z":"\uD800\)", "EOF while parsing a string at line 1 column 13"},
      {R"({"z":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"z":-)", "EOF while parsing a value at line 1 column 6"},
      {R"({"z":{"q" 1},"a":1})", "expected `:` at line 1 column 11"},
      {R"({"z":[1 2],"a":1})", "expected `,` or `]` at line 1 column 9"},
      {R"({"z":{"q":1 "r":2},"a":1})", "expected `,` or `}` at line 1 column 13"},
      {R"({"z":[tru],"a":1})", "expected ident at line 1 column 10"},
      {R"({"z":nul,"a":1})", "expected ident at line 1 column 9"},
      {R"({"z":[1,+2],"a":1})", "expected value at line 1 column 9"},
      {R"({"z":{1:2},"a":1})", "key must be a string at line 1 column 7"},
      {R"({"z":01,"a":1})", "invalid number at line 1 column 7"},
      {R"({"z":-x,"a":1})", "invalid number at line 1 column 7"},
      {R"({"z":[1.],"a":1})", "invalid number at line 1 column 9"},
      {R"({"z":1e+x,"a":1})", "invalid number at line 1 column 9"},
      {R"({"z":1e400,"a":1})", "number out of range at line 1 column 10"},
      {R"({"z":-1e400,"a":1})", "number out of range at line 1 column 11"},
      {R"({"z":[1e999999999999],"a":1})", "number out of range at line 1 column 20"},
      {R"({"z":{"q":0.1e99999},"a":1})", "number out of range at line 1 column 19"},
      {std::string("{\"z\":\"a\x01\",\"a\":1}"),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"z":"\x","a":1})", "invalid escape at line 1 column 8"},
      {R"({"z":"\u12G4","a":1})", "invalid escape at line 1 column 12"},
      {R"({"z":"\uDC00","a":1})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"z":"\uD800\u0041","a":1})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"z":{"\uDFFF":1},"a":1})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"z":"\uD800","a":1})", "unexpected end of hex escape at line 1 column 13"},
      {R"({"z":["\uDBFFx"],"a":1})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"z":"\uD800\n","a":1})", "unexpected end of hex escape at line 1 column 14"},
      {"{\"z\":\"\xff\",\"a\":1}", "invalid unicode code point at line 1 column 8", Input::bytes},
      {R"({"z":[1,],"a":1})", "trailing comma at line 1 column 9"},
      {R"({"z":{"q":1,},"a":1})", "trailing comma at line 1 column 13"},
  };
  for (const Row& row : rows) {
    auto skipped = parse_document<Skipper>(row.doc, row.input);
    auto read = parse_document<Keeper>(row.doc, row.input);
    EXPECT_EQ(skipped ? "ok" : skipped.error().display(), row.result) << "skipped: " << row.doc;
    EXPECT_EQ(read ? "ok" : read.error().display(), row.result) << "read: " << row.doc;
  }
  // Near the edges of the range, and a proper surrogate pair, still read on both paths.
  for (const char* doc : {R"({"z":1e308,"y":-1.7976931348623157e308,"a":1})",
                          R"({"z":1e-400,"a":1})", R"({"z":"\uD83D\uDE00","a":1})"}) {
    EXPECT_TRUE(parse_document<Skipper>(doc).has_value()) << doc;
    EXPECT_TRUE(parse_document<Keeper>(doc).has_value()) << doc;
  }
}

TEST(JsonDocument, ErrorsWithoutPositionTakeTheLastConsumedByte) {
  // The record's closing brace for a missing key: a 30-byte one-line document.
  EXPECT_EQ(read_skipper(R"({"b":"twenty-three bytes, ok"})"),
            "missing field `a` at line 1 column 30");
  // A repeated key: the end of that key.
  EXPECT_EQ(read_skipper(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(read_skipper(R"({"a":1,"a" :2})"), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(read_skipper("{\"b\":1 \n }"), "missing field `a` at line 2 column 2");
  // Columns count bytes: the two-byte character puts the brace one column further.
  EXPECT_EQ(read_skipper("{\"b\":\"\xC3\xA9\"}"), "missing field `a` at line 1 column 10");
  EXPECT_EQ(read_skipper("{\n\"b\":1\n}"), "missing field `a` at line 3 column 1");
}

TEST(ReadErrorDisplay, MessageAloneWithoutPosition) {
  EXPECT_EQ((ReadError{"missing field `x`", 0, 0}).display(), "missing field `x`");
  EXPECT_EQ((ReadError{"trailing characters", 2, 7}).display(),
            "trailing characters at line 2 column 7");
}

}  // namespace
}  // namespace quillmore_common::json
