/*
 * Checks parse_server_message on whole JSON texts. It covers the forms accepted: an object with
 * `type` and `data` in either order, a one-key tag object as the tag, and a two-element array. For
 * everything refused, it checks the exact error display text with its line and column. Where the
 * data comes before the tag, the payload is buffered and read once the tag is known. Several tests
 * pin how such buffered payloads report errors and count nesting. error_of and at_column from the
 * test support turn results into comparable text.
 */
#include "tallyglass_core/server_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "frame_support.hpp"

namespace tallyglass_core {
namespace {

using testing::at_column;
using testing::error_of;

// Expected values are built here so each case names the variant it must yield.
ServerMessage ping() {
  return PingMessage{};
}
ServerMessage status(bool connected) {
  return StatusMessage{connected};
}

// One accepted text; name is printed with any failure so the case can be found.
struct Accepted {
  const char* name;
  std::string text;
  ServerMessage expected;
};

TEST(ParseServerMessage, AcceptsEveryFormOfTheSmallMessages) {
  // 200 levels is beyond the 127 that the nesting test allows, so these cases show that values
  // skipped outside a buffered payload are not held to that limit.
  const std::string deep_array = std::string(200, '[') + std::string(200, ']');
  // Builds {"k":{"k":...1...}} with 200 objects around the 1.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i < 200; ++i) s += "}";
    return s;
  }();
  const std::vector<Accepted> cases = {
      {"ping without data", R"({"type":"Ping"})", ping()},
      {"ping with null data", R"({"type":"Ping","data":null})", ping()},
      {"ping with null data first", R"({"data":null,"type":"Ping"})", ping()},
      {"ping as array", R"(["Ping",null])", ping()},
      {"status", R"({"type":"Status","data":{"connected":true}})", status(true)},
      {"status data first", R"({"data":{"connected":false},"type":"Status"})", status(false)},
      {"status as array", R"(["Status",{"connected":true}])", status(true)},
      {"one-key tag object", R"({"type":{"Status":null},"data":{"connected":true}})", status(true)},
      {"one-key tag object after data", R"({"data":{"connected":true},"type":{"Status":null}})",
       status(true)},
      {"keys with escapes", R"({"typ\u0065":"Ping","d\u0061ta":null})", ping()},
      {"tag with escapes", R"({"type":"St\u0061tus","data":{"connected":true}})", status(true)},
      {"other keys around",
       R"({"a":{"b":[1,2]},"type":"Status","c":null,"data":{"x":[],)"
       R"("connected":true,"y":{}},"d":"e"})",
       status(true)},
      {"whitespace everywhere", " \t\r\n{ \"type\" : \"Ping\" , \"data\" : null } \n\t\r ", ping()},
      {"multi-line", "{\n\"type\":\n\"Status\",\n\"data\":{\"connected\":true}\n}\n", status(true)},
      // Values that are skipped are read over at any depth, on the message and in the payload.
      {"deep skipped array in payload",
       R"({"type":"Status","data":{"connected":true,"x":)" + deep_array + "}}", status(true)},
      {"deep skipped object in payload",
       R"({"type":"Status","data":{"x":)" + deep_object + R"(,"connected":false}})", status(false)},
      {"deep skipped value on the message", R"({"x":)" + deep_array + R"(,"type":"Ping"})", ping()},
      {"deep skipped value after data first",
       R"({"data":null,"x":)" + deep_object + R"(,"type":"Ping","y":)" + deep_array + "}", ping()},
  };
  // ASSERT stops at the first case that fails to parse, since *got would then hold no value to
  // compare.
  for (const auto& c : cases) {
    auto got = parse_server_message(c.text);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << error_of(got);
    // Whole ServerMessage values are compared, so both the variant and its fields must match.
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

struct Refused {
  const char* name;
  std::string text;
  std::string error;  // the whole display text
};

// Positions are 1-based columns of the character where the error is found. In `{"type":"Ping"} x`
// the x is the 17th character, so column 17 is reported. An empty text reports column 0 because
// nothing was read.
TEST(ParseServerMessage, RefusesWithTheExactMessageAndPosition) {
  // The list of known tags that every unknown-variant error repeats, in this order.
  const std::string variants = "expected one of `Alert`, `NewsContext`, `Status`, `Ping`";
  // Cases are grouped by where the text goes wrong: the document as a whole, the object's keys,
  // the tag, the array form, then the payloads. Where a buffered `data` comes before the tag, a
  // syntax error inside it is reported before anything the tag would decide, such as an unknown
  // tag.
  const std::vector<Refused> cases = {
      // The document
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"whitespace only", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"not a value", "x", "expected value at line 1 column 1"},
      {"string", R"("Ping")",
       R"(invalid type: string "Ping", expected adjacently tagged enum ServerMessage at line 1 column 6)"},
      {"null", "null",
       "invalid type: null, expected adjacently tagged enum ServerMessage at line 1 column 4"},
      {"number", "42",
       "invalid type: integer `42`, expected adjacently tagged enum ServerMessage at line 1 column "
       "2"},
      {"boolean", "true",
       "invalid type: boolean `true`, expected adjacently tagged enum ServerMessage at line 1 "
       "column 4"},
      {"trailing character", R"({"type":"Ping"} x)", "trailing characters at line 1 column 17"},
      {"ends inside the object", R"({"type":"Ping")",
       "EOF while parsing an object at line 1 column 14"},
      {"syntax error in buffered data wins over the tag", R"({"data":[1,],"type":"Nope"})",
       "trailing comma at line 1 column 12"},
      {"syntax error in an alert payload wins over its fields",
       R"({"type":"Alert","data":{"price":"x","y":tru}})", "expected ident at line 1 column 44"},
      // Object form: keys
      {"empty object", "{}", "missing field `type` at line 1 column 2"},
      {"only data", R"({"data":{"connected":true}})", "missing field `type` at line 1 column 27"},
      {"only other keys", R"({"x":1})", "missing field `type` at line 1 column 7"},
      {"alert without data", R"({"type":"Alert"})", "missing field `data` at line 1 column 16"},
      {"status without data", R"({"type":"Status","x":1})",
       "missing field `data` at line 1 column 23"},
      {"news without data", R"({"type":"NewsContext"})",
       "missing field `data` at line 1 column 22"},
      {"type twice", R"({"type":"Ping","type":"Ping"})",
       "duplicate field `type` at line 1 column 21"},
      {"data twice before type", R"({"data":null,"data":null,"type":"Ping"})",
       "duplicate field `data` at line 1 column 19"},
      {"type again after payload", R"({"type":"Ping","data":null,"type":"Ping"})",
       "duplicate field `type` at line 1 column 33"},
      {"data again after payload", R"({"type":"Ping","data":null,"data":null})",
       "duplicate field `data` at line 1 column 33"},
      {"data again after tag", R"({"data":null,"type":"Ping","data":null})",
       "duplicate field `data` at line 1 column 33"},
      {"payload error before a later duplicate", R"({"type":"Status","data":{},"type":"Status"})",
       "missing field `connected` at line 1 column 26"},
      {"skipped value still well-formed", R"({"type":"Ping","x":[1,]})",
       "trailing comma at line 1 column 23"},
      {"skipped lone surrogate", R"({"type":"Ping","x":"\ud800"})",
       "unexpected end of hex escape at line 1 column 27"},
      {"skipped trailing surrogate in a payload",
       R"({"type":"Status","data":{"x":["\udc00"],"connected":true}})",
       "lone leading surrogate in hex escape at line 1 column 37"},
      {"skipped number out of range", R"({"type":"Ping","x":{"y":-1e400}})",
       "number out of range at line 1 column 30"},
      // Object form: the tag
      {"unknown tag", R"({"type":"Pong"})",
       "unknown variant `Pong`, " + variants + " at line 1 column 14"},
      {"tag case counts", R"({"type":"ping"})",
       "unknown variant `ping`, " + variants + " at line 1 column 14"},
      {"unknown tag after buffered data", R"({"data":{"connected":true},"type":"Nope"})",
       "unknown variant `Nope`, " + variants + " at line 1 column 40"},
      {"tag a number", R"({"type":1})", "expected value at line 1 column 9"},
      {"tag null", R"({"type":null})", "expected value at line 1 column 9"},
      {"tag an array", R"({"type":["Ping"]})", "expected value at line 1 column 9"},
      {"tag object empty", R"({"type":{},"data":null})", "expected value at line 1 column 10"},
      {"tag object value not null", R"({"type":{"Status":true},"data":{"connected":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 22"},
      {"tag object unknown key", R"({"type":{"Pong":null}})",
       "unknown variant `Pong`, " + variants + " at line 1 column 15"},
      {"tag object key not a string", R"({"type":{1:null}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
      {"tag object second key", R"({"type":{"Ping":null,"Ping":null}})",
       "expected value at line 1 column 21"},
      {"tag object ends", R"({"type":{"Ping":null)",
       "EOF while parsing an object at line 1 column 20"},
      {"tag ends", R"({"type":)", "EOF while parsing a value at line 1 column 8"},
      // Array form
      {"empty array", "[]",
       "invalid length 0, expected adjacently tagged enum ServerMessage at line 1 column 2"},
      {"array of one", R"(["Status"])",
       "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 10"},
      {"ping array without null", R"(["Ping"])",
       "invalid length 1, expected adjacently tagged enum ServerMessage at line 1 column 8"},
      {"array of three", R"(["Ping",null,1])", "trailing characters at line 1 column 14"},
      {"array trailing comma", R"(["Ping",null,])", "trailing comma at line 1 column 14"},
      {"array tag object", R"([{"Status":null},{"connected":true}])",
       "invalid type: map, expected variant identifier at line 1 column 1"},
      {"array tag number", R"([1,null])",
       "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {"array unknown tag", R"(["Pong",null])",
       "unknown variant `Pong`, " + variants + " at line 1 column 7"},
      // Payloads
      {"alert null", R"({"type":"Alert","data":null})",
       "invalid type: null, expected struct AlertRowWrapper at line 1 column 27"},
      {"alert array", R"({"type":"Alert","data":[]})",
       "invalid type: sequence, expected struct AlertRowWrapper at line 1 column 23"},
      {"alert array form with string", R"(["Alert","x"])",
       R"(invalid type: string "x", expected struct AlertRowWrapper at line 1 column 12)"},
      {"news null", R"({"type":"NewsContext","data":null})",
       "invalid type: null, expected struct NewsContext at line 1 column 33"},
      {"status array", R"({"type":"Status","data":[true]})",
       "invalid type: sequence, expected struct variant ServerMessage::Status at line 1 column 24"},
      {"status empty", R"({"type":"Status","data":{}})",
       "missing field `connected` at line 1 column 26"},
      {"status not boolean", R"({"type":"Status","data":{"connected":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 38"},
      {"status null", R"({"type":"Status","data":{"connected":null}})",
       "invalid type: null, expected a boolean at line 1 column 41"},
      {"connected twice", R"({"type":"Status","data":{"connected":true,"connected":true}})",
       "duplicate field `connected` at line 1 column 53"},
      {"ping with a number", R"({"type":"Ping","data":1})",
       "invalid type: integer `1`, expected unit variant ServerMessage::Ping at line 1 column 23"},
      {"ping with an object", R"({"type":"Ping","data":{}})",
       "invalid type: map, expected unit variant ServerMessage::Ping at line 1 column 22"},
      {"ping array with false", R"(["Ping",false])",
       "invalid type: boolean `false`, expected unit variant ServerMessage::Ping at line 1 column "
       "13"},
  };
  // The whole display text is compared, message and position together, so any change to the
  // wording or to the column counting shows up here.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(parse_server_message(c.text)), c.error) << c.name << ": " << c.text;
  }
}

// Buffered payloads fail once the tag is known; the error points at or after the payload's end.
TEST(ParseServerMessage, RefusesBufferedPayloadsAfterTheTag) {
  // Each text puts data before the tag, so the payload is only checked once the object ends.
  // `{"data":{},"type":"Status"}` is 27 characters long, and its missing field is reported at
  // column 27, the closing brace.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"data":{},"type":"Status"})", "missing field `connected`"},
      {R"({"data":[true],"type":"Status"})",
       "invalid type: sequence, expected struct variant ServerMessage::Status"},
      {R"({"data":{"connected":"yes"},"type":"Status"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"data":{"connected":true,"connected":false},"type":"Status"})",
       "duplicate field `connected`"},
      {R"({"data":0,"type":"Ping"})",
       "invalid type: integer `0`, expected unit variant ServerMessage::Ping"},
      {R"({"data":null,"type":"Alert"})", "invalid type: null, expected struct AlertRowWrapper"},
      {R"({"data":[],"type":"Alert"})", "invalid type: sequence, expected struct AlertRowWrapper"},
      {R"({"data":true,"type":"NewsContext"})",
       "invalid type: boolean `true`, expected struct NewsContext"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(error_of(parse_server_message(text)), at_column(message, text.size())) << text;
  }
}

// The message's object is the first level: 127 may be open at once, wherever the payload stands
// (a buffered payload counts its levels even where no field reads them).
TEST(ParseServerMessage, CountsNestingOfReadAndBufferedValues) {
  // deep(n) is n opening brackets then n closing ones: n levels of nesting.
  auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The message object is level 1 and data is level 2, so the arrays under x start at level 3.
  // With 125 of them the deepest is level 127 and parsing passes. With 126 it reaches 128 and is
  // refused at the 126th bracket.
  const std::string prefix = R"({"data":{"connected":true,"x":)";
  auto buffered = [&](int levels) { return prefix + deep(levels) + R"(},"type":"Status"})"; };

  // error_of gives "<no error>" for a parsed message.
  EXPECT_EQ(error_of(parse_server_message(buffered(125))), "<no error>");
  EXPECT_EQ(error_of(parse_server_message(buffered(126))),
            at_column("recursion limit exceeded", prefix.size() + 126));

  // In the array form the message's own array is the first level.
  const std::string in_array = R"(["Alert",{"x":)";
  // Here the array is level 1 and the object level 2, so 125 arrays stay within the limit and
  // parsing goes on to the missing field. That error is reported at the object's closing brace: 14
  // characters of prefix, 250 brackets, then the brace at column 265.
  EXPECT_EQ(error_of(parse_server_message(in_array + deep(125) + "}]")),
            at_column("missing field `timestamp`", in_array.size() + 2 * 125 + 1));
  EXPECT_EQ(error_of(parse_server_message(in_array + deep(126) + "}]")),
            at_column("recursion limit exceeded", in_array.size() + 126));

  // The keys of an alert row are buffered, so an unknown one counts its levels too.
  const std::string alert = R"({"type":"Alert","data":{"x":)";
  // The object, data and 126 arrays make 128 levels, refused at the 126th bracket even though no
  // alert field reads x.
  EXPECT_EQ(error_of(parse_server_message(alert + deep(126) + "}}")),
            at_column("recursion limit exceeded", alert.size() + 126));
}

// The same payload, read straight with the tag first and buffered with the data first, must give
// equal messages.
TEST(ParseServerMessage, BufferedAndStraightPayloadsReadAlike) {
  // One payload carries an unknown key holding nested values, so skipping is tried in both paths;
  // the other is minimal and false.
  for (const char* status : {R"({"connected":true,"extra":[{"a":1}]})", R"({"connected":false})"}) {
    auto straight = parse_server_message(testing::type_first("Status", status));
    auto buffered = parse_server_message(testing::data_first("Status", status));
    ASSERT_TRUE(straight.has_value()) << error_of(straight);
    ASSERT_TRUE(buffered.has_value()) << error_of(buffered);
    EXPECT_EQ(*straight, *buffered) << status;
  }
}

}  // namespace
}  // namespace tallyglass_core
