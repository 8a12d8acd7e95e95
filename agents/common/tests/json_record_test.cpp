// The generic record reader on both paths, with small test records, and every value reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quillmore_common/json/record.hpp"

namespace quillmore_common::json {
namespace {

// One field of a codec, to read a value on the text path ({"v": X}).
template <class C>
struct One {
  // Brace-initialised, so the field holds a zero or empty value of the codec's type before any
  // read.
  typename C::type v{};
};
// The same field as a merged part, so the value is read from a buffered entry.
template <class C>
struct Merged1 {
  // Merged1 lists no own fields, so every key of the document, "v" included, reaches this part
  // through the buffered entries.
  One<C> one;
};

// A positional record: an optional field that needs its element, then a defaulted list.
struct Pos {
  std::string name;
  // Optional in the positional form still needs its element: ["n",null] reads with ratio empty,
  // while ["n"] fails with length 1.
  std::optional<double> ratio;
  // Defaulted, so a positional array may stop before this element and tags stays empty.
  std::vector<std::string> tags;
  // Defaulted comparison so EXPECT_EQ can compare whole records.
  bool operator==(const Pos&) const = default;
};

// A keyed record with a nested positional one.
struct Inner {
  std::string symbol;
  std::int64_t count = 0;
  // A nested record that may be null or absent; a present value is read as Pos in either its keyed
  // or its array form.
  std::optional<Pos> pos;
  // Defaulted means the key may be missing, not that null is accepted: "flag":null is a type
  // error.
  bool flag = false;
  bool operator==(const Inner&) const = default;
};

// A merged record: own keys on the text path, the rest buffered for Inner.
struct Outer {
  std::int32_t own = 0;
  // Optional, so "note":null reads as empty and does not count as a bad value.
  std::optional<std::string> note;
  // Defaulted: absence leaves 0, but "points":null fails with expected i32.
  std::int32_t points = 0;
  // Filled only from entries whose keys the own fields do not match, read after the object's last
  // entry.
  Inner inner;
  bool operator==(const Outer&) const = default;
};

}  // namespace

// Binds the single field "v" of One<C> to the codec C that is given, rather than one taken from
// the member's type.
template <class C>
struct Record<One<C>> {
  static constexpr std::string_view expecting = "struct One";
  static constexpr auto fields = std::tuple{field<&One<C>::v, C>("v")};
};
template <class C>
struct Record<Merged1<C>> {
  static constexpr std::string_view expecting = "struct Merged1";
  // An empty own-field tuple sends every entry to the merged part, so the value is read from a
  // buffered copy and not straight from the text.
  static constexpr auto fields = std::tuple{};
  static constexpr auto merged = json::merged<&Merged1<C>::one>();
};
template <>
struct Record<Pos> {
  static constexpr std::string_view expecting = "struct Pos";
  // keyed_or_positional accepts either an object or an array; in the array the elements follow the
  // order of the fields tuple, so ["p",1.5,["t"]] gives name, ratio and tags.
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&Pos::name>("name"),
      field<&Pos::ratio>("ratio", optional),
      field<&Pos::tags>("tags", defaulted),
  };
};
template <>
struct Record<Inner> {
  static constexpr std::string_view expecting = "struct Inner";
  // Field positions in this tuple are what match_key returns: symbol is 0 and flag is 3.
  static constexpr auto fields = std::tuple{
      field<&Inner::symbol>("symbol"),
      field<&Inner::count>("count"),
      field<&Inner::pos>("pos", optional),
      field<&Inner::flag>("flag", defaulted),
  };
};
template <>
struct Record<Outer> {
  static constexpr std::string_view expecting = "struct Outer";
  static constexpr auto fields = std::tuple{
      field<&Outer::own>("own"),
      field<&Outer::note>("note", optional),
      field<&Outer::points>("points", defaulted),
  };
  // With a merged part, keys that are not own ones are kept for Inner; the own fields are checked
  // first when the object ends.
  static constexpr auto merged = json::merged<&Outer::inner>();
};

namespace {

template <class R>
std::string fails(std::string_view doc) {
  // On failure display() appends the position as "at line L column C"; on success the fixed word
  // "read" stands in for the message.
  auto r = parse_document<R>(doc);
  return r ? std::string("read") : r.error().display();
}

// The error message of reading X on the text path and on the buffered path; both must agree.
template <class C>
std::string value_error(const std::string& x) {
  // The same document is read as One, straight from the text, and as Merged1, from a buffered
  // entry, so one input exercises both paths.
  auto text = parse_document<One<C>>(R"({"v":)" + x + "}");
  auto buffered = parse_document<Merged1<C>>(R"({"v":)" + x + "}");
  // message carries no position, since the two paths point at different bytes; only the wording is
  // compared.
  std::string a = text ? "read" : text.error().message;
  std::string b = buffered ? "read" : buffered.error().message;
  EXPECT_EQ(a, b) << x;
  return a;
}

template <class C>
typename C::type value_of(const std::string& x) {
  auto text = parse_document<One<C>>(R"({"v":)" + x + "}");
  auto buffered = parse_document<Merged1<C>>(R"({"v":)" + x + "}");
  EXPECT_TRUE(text.has_value()) << x << ": " << (text ? "" : text.error().display());
  EXPECT_TRUE(buffered.has_value()) << x << ": " << (buffered ? "" : buffered.error().display());
  // When either path fails, a value-initialised result is returned so the caller's comparison
  // still runs after the failure has been recorded.
  if (!text || !buffered) return {};
  // Both paths must produce the identical value, not just each succeed.
  EXPECT_EQ(text->v, buffered->one.v) << x;
  return text->v;
}

TEST(JsonValueReaders, Integers) {
  // Each bound is read exactly on both paths, at the edge of its type's range.
  EXPECT_EQ(value_of<I64>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(value_of<I64>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(value_of<I32>("-2147483648"), INT32_MIN);
  EXPECT_EQ(value_of<I32>("2147483647"), INT32_MAX);
  EXPECT_EQ(value_of<U32>("4294967295"), UINT32_MAX);
  EXPECT_EQ(value_of<U64>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(value_of<U64>("0"), 0u);
  // Out-of-range integers are reported in two ways: 9223372036854775808 still fits a u64, so it is
  // an integer of the wrong value, while -9223372036854775809 fits no integer type and is reported
  // as the float -9.223372036854776e18. Texts with a fraction, an exponent or "-0" are floats even
  // when their value is whole.
  const std::pair<std::string, std::string> errors[] = {
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {R"("12")", "invalid type: string \"12\", expected i64"},
      {"[1]", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected i64"},
  };
  for (const auto& [x, m] : errors) EXPECT_EQ(value_error<I64>(x), m);
  EXPECT_EQ(value_error<I32>("2147483648"), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(value_error<I32>("-2147483649"), "invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(value_error<U32>("-1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<U32>("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(value_error<U64>("-1"), "invalid value: integer `-1`, expected u64");
  // One past UINT64_MAX no longer fits an integer, so it is a float type error, unlike -1, which
  // is an integer of the wrong value.
  EXPECT_EQ(value_error<U64>("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
  EXPECT_EQ(value_error<Usize>("-1"), "invalid value: integer `-1`, expected usize");
  // Usize follows the same integer rules and names itself "usize" in the message.
  EXPECT_EQ(value_error<Usize>("2.0"), "invalid type: floating point `2.0`, expected usize");
}

TEST(JsonValueReaders, Floats) {
  EXPECT_EQ(value_of<F64>("3"), 3.0);
  EXPECT_EQ(value_of<F64>("1e2"), 100.0);
  // An integer text is accepted as f64; INT64_MIN is exactly representable, so the comparison is
  // exact.
  EXPECT_EQ(value_of<F64>("-9223372036854775808"), -9223372036854775808.0);
  EXPECT_EQ(value_of<F64>("0.1"), 0.1);
  EXPECT_EQ(value_of<F64>("123456789012345678901234567890"), 123456789012345678901234567890.0);
  EXPECT_EQ(value_of<F64>("2.2250738585072014e-308"), 2.2250738585072014e-308);
  EXPECT_EQ(value_of<F64>("1.7976931348623157e308"), 1.7976931348623157e308);
  // Underflow is not an error: 1e-400 reads as 0.0.
  EXPECT_EQ(value_of<F64>("1e-400"), 0.0);
  // The sign of negative zero survives the read.
  EXPECT_TRUE(std::signbit(value_of<F64>("-0")));
  EXPECT_EQ(value_of<F32>("0.1"), 0.1f);
  EXPECT_EQ(value_of<F32>("1"), 1.0f);
  // F32 narrows an in-range double, so values beyond float's range become infinities instead of
  // errors.
  EXPECT_EQ(value_of<F32>("1e39"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(value_of<F32>("-1e40"), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(value_of<F32>("3.4028235e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(value_error<F64>("null"), "invalid type: null, expected f64");
  EXPECT_EQ(value_error<F32>(R"("1")"), "invalid type: string \"1\", expected f32");
  // Only f64 overflow of the text itself is refused, with a message that names no type.
  EXPECT_EQ(value_error<F64>("1e309"), "number out of range");
}

TEST(JsonValueReaders, FoundFloatsAreWrittenInFewestDigits) {
  const std::pair<double, std::string> cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {1.2345e100, "1.2345e100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  // The cases fix the switch between the two forms: 1e-5 is written in fixed notation and 1e-6
  // with an exponent, and 9999999999999998.0 is fixed while 1e16 is not. Whole values in fixed
  // form keep ".0".
  for (const auto& [v, s] : cases) EXPECT_EQ(format_float(v), s) << s;
}

TEST(JsonValueReaders, TextsCharactersBooleansLists) {
  EXPECT_EQ(value_of<Text>(R"("")"), "");
  EXPECT_EQ(value_of<Text>(R"(" a\tb\u00e9 ")"), " a\tb\xC3\xA9 ");
  EXPECT_EQ(value_error<Text>("null"), "invalid type: null, expected a string");
  EXPECT_EQ(value_error<Text>(R"({"a":1})"), "invalid type: map, expected a string");
  EXPECT_EQ(value_of<Char>(R"("H")"), U'H');
  // A character is one code point of any UTF-8 length, here two bytes and below four.
  EXPECT_EQ(value_of<Char>("\"\xC3\xA9\""), U'\u00e9');
  EXPECT_EQ(value_of<Char>("\"\xF0\x9F\x98\x80\""), U'\U0001F600');
  // An empty or two-character string has the right type but the wrong value, hence "invalid value"
  // instead of "invalid type".
  EXPECT_EQ(value_error<Char>(R"("")"), "invalid value: string \"\", expected a character");
  EXPECT_EQ(value_error<Char>(R"("HL")"), "invalid value: string \"HL\", expected a character");
  EXPECT_EQ(value_error<Char>("5"), "invalid type: integer `5`, expected a character");
  EXPECT_EQ(value_of<Bool>("false"), false);
  EXPECT_EQ(value_error<Bool>(R"("true")"), "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(value_error<Bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ((value_of<List<Text>>(R"(["b","a"])")), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(value_of<List<Text>>("[]").empty());
  EXPECT_EQ(value_error<List<Text>>("null"), "invalid type: null, expected a sequence");
  EXPECT_EQ(value_error<List<Text>>(R"({"a":1})"), "invalid type: map, expected a sequence");
  // An element's error names the element's expectation, not the list's.
  EXPECT_EQ(value_error<List<Text>>(R"(["a",2])"), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(value_of<Opt<Text>>("null"), std::nullopt);
  EXPECT_EQ(value_of<Opt<Text>>(R"("x")"), "x");
  // Opt adds only null; any other value falls to the inner codec's error.
  EXPECT_EQ(value_error<Opt<I32>>("1.5"), "invalid type: floating point `1.5`, expected i32");
  // Control characters, quotes and backslashes are escaped when a found string is shown.
  EXPECT_EQ(value_error<I32>(R"("a\"b\\c\n\u0001")"),
            "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected i32");
}

TEST(JsonValueReaders, FoundStringsKeepWhatIsNoControlCharacter) {
  // The separators, the bidirectional controls and the byte order mark are shown as they are;
  // DEL and the C1 controls beside them are control characters and escaped.
  const std::pair<const char*, const char*> cases[] = {
      {"\\u2028", "\u2028"},
      {"\\u2029", "\u2029"},
      {"\\u202a", "\u202a"},
      {"\\u202b", "\u202b"},
      {"\\u202c", "\u202c"},
      {"\\u202d", "\u202d"},
      {"\\u202e", "\u202e"},
      {"\\u2066", "\u2066"},
      {"\\u2067", "\u2067"},
      {"\\u2068", "\u2068"},
      {"\\u2069", "\u2069"},
      {"\\ufeff", "\ufeff"},
      {"\xef\xbb\xbfx\xe2\x80\xa8", "\ufeffx\u2028"},
      {"\\u007f\\u0085\\u009b", "\\u{7f}\\u{85}\\u{9b}"},
  };
  // f64 is chosen only so that any string gives a type error that shows the found string.
  for (const auto& [json, shown] : cases) {
    EXPECT_EQ(value_error<F64>(std::string("\"") + json + "\""),
              std::string("invalid type: string \"") + shown + "\", expected f64")
        << json;
  }
}

TEST(JsonValueReaders, Timestamps) {
  // 09:00 at +02:00 is 07:00Z, which is 1714521600 + 7 * 3600 = 1714546800.
  EXPECT_EQ(value_of<UtcTime>(R"("2024-05-01T09:00:00+02:00")"), (UtcTimestamp{1714546800, 0}));
  EXPECT_EQ(
      value_error<UtcTime>("20240501"),
      "invalid type: integer `20240501`, expected an RFC 3339 formatted date and time string");
  // With no offset the text ends where one was expected, hence premature end of input.
  EXPECT_EQ(value_error<UtcTime>(R"("2024-05-01T12:00:00")"), "premature end of input");
  // TZ is set for the whole process, and tzset is needed before the change is seen.
  setenv("TZ", "America/New_York", 1);
  tzset();
  // 13:30Z on 1 May falls in New York's summer time, so the offset is -4 hours.
  EXPECT_EQ(value_of<LocalTime>(R"("2024-05-01T13:30:00Z")"),
            (LocalTimestamp{{1714570200, 0}, -4 * 3600}));
}

TEST(JsonValueReaders, TextPathErrorsPointAtTheValue) {
  // A scalar: its last byte; an array or object: the byte before it.
  EXPECT_EQ(fails<One<I64>>(R"({"v": 1.5 })"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 9");
  EXPECT_EQ(fails<One<I64>>(R"({"v": "abc"})"),
            "invalid type: string \"abc\", expected i64 at line 1 column 11");
  // The array opens at column 7, so the error points at column 6, the byte before it.
  EXPECT_EQ(fails<One<I64>>(R"({"v": [1]})"),
            "invalid type: sequence, expected i64 at line 1 column 6");
  EXPECT_EQ(fails<One<UtcTime>>(R"({"v": "2024-05-01T24:00:00Z" })"),
            "input is out of range at line 1 column 28");
  // Buffered values: the closing brace of the container.
  EXPECT_EQ(fails<Merged1<I64>>(R"({"v": 1.5 , "w": 2 } )"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 20");
}

// ---- records ------------------------------------------------------------------------------------

TEST(JsonRecords, KeyMatcher) {
  // Matching is exact on the bytes: case, trailing spaces and the empty key all give -1.
  EXPECT_EQ(match_key<Inner>("symbol"), 0);
  EXPECT_EQ(match_key<Inner>("flag"), 3);
  EXPECT_EQ(match_key<Inner>("Symbol"), -1);
  EXPECT_EQ(match_key<Inner>("symbol "), -1);
  EXPECT_EQ(match_key<Inner>(""), -1);
  EXPECT_EQ(match_key<Outer>("symbol"), -1);  // a merged part's key is not the container's
}

TEST(JsonRecords, KeyedFormOnBothPaths) {
  // Missing optional and defaulted fields take their empty or default values, as none of these
  // documents sets note, points, pos or flag.
  const Outer expected{7, std::nullopt, 0, Inner{"ABC", 3, std::nullopt, false}};
  const char* docs[] = {
      R"({"own":7,"symbol":"ABC","count":3})",
      R"({"count":3,"x":{"deep":[1,2,{"k":null}]},"symbol":"ABC","own":7,"x":1})",
      R"({"sym\u0062ol":"ABC","Symbol":1,"count":3,"own":7,"note":null,"pos":null})",
  };
  for (const char* d : docs) {
    auto r = parse_document<Outer>(d);
    ASSERT_TRUE(r) << d << ": " << r.error().display();
    EXPECT_EQ(*r, expected) << d;
  }
  auto full = parse_document<Outer>(
      R"({"own":1,"note":"n","points":-5,"symbol":"S","count":-2,"pos":["p",1.5,["t"]],"flag":true})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(*full, (Outer{1, "n", -5, Inner{"S", -2, Pos{"p", 1.5, {"t"}}, true}}));
}

TEST(JsonRecords, KeyedFormErrorsInTheirOrder) {
  // Errors found when the object ends point at its closing brace: in {"count":"x"} that brace is
  // column 13.
  const std::pair<std::string, std::string> cases[] = {
      // Own fields: duplicates at the key, even after null; values at the value.
      {R"({"note":null,"note":"x","own":1,"symbol":"S","count":1})",
       "duplicate field `note` at line 1 column 19"},
      {R"({"own":"1","symbol":1})", "invalid type: string \"1\", expected i32 at line 1 column 10"},
      {R"({"points":null,"own":1})", "invalid type: null, expected i32 at line 1 column 14"},
      // A bad own value wins over a bad buffered one that stands earlier.
      {R"({"count":"x","own":true})",
       "invalid type: boolean `true`, expected i32 at line 1 column 23"},
      // After the last entry: own missing fields first, then the merged part; all at the brace.
      {R"({"count":"x"})", "missing field `own` at line 1 column 13"},
      {R"({"own":1,"count":"x","symbol":"S"})",
       "invalid type: string \"x\", expected i64 at line 1 column 34"},
      {R"({"own":1,"count":1,"count":2})", "duplicate field `count` at line 1 column 29"},
      {R"({"own":1})", "missing field `symbol` at line 1 column 9"},
      {R"({"own":1,"symbol":"S"})", "missing field `count` at line 1 column 22"},
      {R"({"own":1,"Symbol":"S","count":1})", "missing field `symbol` at line 1 column 32"},
      {R"({"own":1,"symbol":"S","count":1,"flag":null})",
       "invalid type: null, expected a boolean at line 1 column 44"},
      // A syntax error anywhere in the object comes first.
      {R"({"own":1,"count":"x","symbol":"S",})", "trailing comma at line 1 column 35"},
      // A merged record takes no array.
      {R"([1,"S",1])", "invalid type: sequence, expected struct Outer at line 1 column 0"},
      {R"(null)", "invalid type: null, expected struct Outer at line 1 column 4"},
  };
  // fails carries the position, so both the message and where it points are compared.
  for (const auto& [d, m] : cases) EXPECT_EQ(fails<Outer>(d), m) << d;
}

TEST(JsonRecords, PositionalFormOnBothPaths) {
  // Two of the three elements suffice because tags is defaulted.
  auto text = parse_document<Pos>(R"(["n",null])");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, (Pos{"n", std::nullopt, {}}));
  const std::pair<std::string, std::string> text_cases[] = {
      {R"(["n"])", "invalid length 1, expected struct Pos with 3 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Pos with 3 elements at line 1 column 2"},
      {R"(["n",1,[],2])", "trailing characters at line 1 column 11"},
      {R"(["n",1,[],])", "trailing comma at line 1 column 11"},
      {R"(["n",1,[] x])", "trailing characters at line 1 column 11"},
      {R"(["n",1,[])", "EOF while parsing a list at line 1 column 9"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"("n")", "invalid type: string \"n\", expected struct Pos at line 1 column 3"},
  };
  for (const auto& [d, m] : text_cases) EXPECT_EQ(fails<Pos>(d), m) << d;

  // Buffered: Pos inside Inner, read from a merged entry of Outer; errors at Outer's brace.
  auto wrap = [](std::string pos) {
    return R"({"own":1,"symbol":"S","count":1,"pos":)" + pos + "}";
  };
  // The integer 2 is read as the double 2.0 for ratio.
  auto buffered = parse_document<Outer>(wrap(R"(["n",2])"));
  ASSERT_TRUE(buffered) << buffered.error().display();
  EXPECT_EQ(buffered->inner.pos, (Pos{"n", 2.0, {}}));
  // From the buffered path, a too-long array has its own wording, and Pos's keyed form is also
  // tried, giving missing field name.
  const std::pair<std::string, std::string> buffered_cases[] = {
      {R"(["n"])", "invalid length 1, expected struct Pos with 3 elements"},
      {R"(["n",1,[],2])", "invalid length 4, expected 3 elements in sequence"},
      {R"([1,1,[],2])", "invalid type: integer `1`, expected a string"},
      {R"({"ratio":1})", "missing field `name`"},
      {R"(true)", "invalid type: boolean `true`, expected struct Pos"},
  };
  for (const auto& [p, m] : buffered_cases) {
    std::string d = wrap(p);
    // wrap ends with Outer's closing brace, so its column equals the length of the document.
    EXPECT_EQ(fails<Outer>(d), m + " at line 1 column " + std::to_string(d.size())) << d;
  }
}

TEST(JsonRecords, NestedRecordErrorsOnTheTextPath) {
  // Pos read straight from the text as the element of a list: errors point into the element.
  auto r = parse_document<One<List<RecordCodec<Pos>>>>(R"({"v":[["a"],{"ratio":1}]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "invalid length 1, expected struct Pos with 3 elements at line 1 column 11");
  // With ["a",1] accepted, the object element is read in keyed form and fails at its own brace,
  // column 25.
  r = parse_document<One<List<RecordCodec<Pos>>>>(R"({"v":[["a",1],{"ratio":1} ]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "missing field `name` at line 1 column 25");
}

}  // namespace
}  // namespace quillmore_common::json
