/*
 * Tests that parse_server_message reads an Alert message into an AlertRow: every field, the edge
 * values each field type accepts, and the exact text of the first error in object order. Each case
 * builds the message's data object from key and value entries with the testing helpers.
 * read_both_ways sends it twice, once with the tag before the data and once after, and requires
 * the same row, or the same error at each form's own position. Accepted cases state their
 * expectation as a change to required_row(), and refused cases give the message alone. Expected
 * offsets are New York's, except in the last test, which sets TZ itself.
 */
#include "tallyglass_core/alert_row.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frame_support.hpp"
#include "tallyglass_core/server_message.hpp"

namespace tallyglass_core {
namespace {

using quillmore_common::LocalTimestamp;
using quillmore_common::UtcTimestamp;
using testing::at_column;
using testing::data_first;
using testing::Entries;
using testing::error_of;
using testing::object_of;
using testing::plus;
using testing::type_first;
using testing::with;
using testing::without;

constexpr std::int64_t kMay1At1330Utc = 1714570200;  // 2024-05-01T13:30:00Z
// Offsets in seconds east of UTC, negative to the west: four hours behind in summer and five in
// winter.
constexpr std::int32_t kNewYorkSummer = -4 * 3600;
constexpr std::int32_t kNewYorkWinter = -5 * 3600;

// Holds the entries that every case starts from, in the order that decides which missing key is
// named first; read alone, they must give exactly required_row().
Entries required_entries() {
  return {
      {"timestamp", R"("2024-05-01T13:30:00Z")"},
      {"symbol", R"("ABC")"},
      {"alert_type", R"("hod_break")"},
      {"alert_type_code", R"("H")"},
      {"alert_type_display", R"("HOD Break")"},
      {"price", "12.5"},
      {"move_amount", "0.25"},
      {"move_percent", "2.0"},
      {"volume", "150000"},
      {"volume_display", R"("150K")"},
      {"volume_ratio", "3.5"},
      {"tier", R"("A")"},
      {"tier_display", R"("A")"},
      {"details", R"("Broke high of day")"},
      {"recommendation", R"("TAKE")"},
      {"confidence_score", "0.8"},
      {"reasoning", R"(["strong volume","fresh high"])"},
  };
}

// The row that required_entries() must read to; every field not set here keeps the AlertRow
// default that the first test checks.
AlertRow required_row() {
  AlertRow r;
  // Holds the instant as seconds and nanoseconds, then the display offset; 13:30Z falls in New
  // York summer time, hence -4h.
  r.timestamp = LocalTimestamp{{kMay1At1330Utc, 0}, kNewYorkSummer};
  r.symbol = "ABC";
  r.alert_type = AlertType::HodBreak;
  // The one-letter code is held as a char32_t code point, not as text.
  r.alert_type_code = U'H';
  r.alert_type_display = "HOD Break";
  r.price = 12.5;
  r.move_amount = 0.25;
  r.move_percent = 2.0;
  r.volume = 150000;
  r.volume_display = "150K";
  r.volume_ratio = 3.5;
  r.tier = QualityTier::A;
  r.tier_display = "A";
  r.details = "Broke high of day";
  r.recommendation = TradeRecommendation::Take;
  r.confidence_score = 0.8;
  r.reasoning = {"strong volume", "fresh high"};
  return r;
}

// Reads the entries as an Alert, with "type" first and with "data" first; both must agree.
std::expected<AlertRow, std::string> read_both_ways(const Entries& entries) {
  // Both forms carry the same data text, so any difference between them comes from the order of
  // tag and data alone.
  const std::string data = object_of(entries);
  const std::string straight = type_first("Alert", data);
  const std::string buffered = data_first("Alert", data);
  auto a = parse_server_message(straight);
  auto b = parse_server_message(buffered);
  // Failure must be shared: if only one form fails, message is taken from a alone, and the "<no
  // error>" side cannot equal at_column, so the expectations report the mismatch.
  if (!a || !b) {
    // The row is read from entries collected up to the data object's closing brace, so the
    // error points there; when buffered, at the message's closing brace after the tag.
    std::string ea = a ? "<no error>" : a.error().display();
    std::string eb = b ? "<no error>" : b.error().display();
    std::string message = a ? "" : a.error().message;
    // In the straight form, the data object closes one character before the message ends, so its
    // error column is one less than the buffered form's.
    EXPECT_EQ(ea, at_column(message, straight.size() - 1)) << straight;
    EXPECT_EQ(eb, at_column(message, buffered.size())) << buffered;
    return std::unexpected(message);
  }
  // A success must also match: both orders must give equal parsed messages.
  EXPECT_EQ(*a, *b) << data;
  // The parse result is a variant over message kinds; anything but the Alert wrapper fails the
  // test here and returns an error.
  auto* row = std::get_if<AlertRowWrapper>(&*a);
  EXPECT_NE(row, nullptr);
  if (!row) return std::unexpected("not an Alert");
  return row->row;
}

// The expectations here assume New York offsets, so they rely on the zone that this fixture
// provides.
class AlertRowRead : public testing::NewYorkTime {};

// Only the required keys: each optional field takes its default, with false for the flag, empty
// for the lists and none for the optional times.
TEST_F(AlertRowRead, RequiredKeysAloneGiveDefaults) {
  auto row = read_both_ways(required_entries());
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(*row, required_row());
  EXPECT_FALSE(row->has_breaking_news);
  EXPECT_TRUE(row->reversal_signals.empty());
  EXPECT_FALSE(row->bar_timestamp.has_value());
}

TEST_F(AlertRowRead, ReadsEveryField) {
  // The extra entries probe each field's type: a negative i32, the largest u32, an integer and an
  // exponent read into floats, escaped quotes in a text, and latest_news_ts as a plain string that
  // is never parsed as a date.
  Entries all =
      plus(required_entries(), {
                                   {"bar_timestamp", R"("2024-01-15T08:30:00-05:00")"},
                                   {"country", R"("US")"},
                                   {"float_display", "\"12.3M (4.5%)\""},
                                   {"float_shares", "12300000"},
                                   {"short_percent", "4.5"},
                                   {"reverse_split_date", R"("2024-05-01T00:00:00-04:00")"},
                                   {"market_cap_display", R"("$1.2B")"},
                                   {"company_name", R"("ABC Corp \"Holdings\"")"},
                                   {"sector", R"("Technology")"},
                                   {"industry", R"("Software")"},
                                   {"data_source", R"("feed")"},
                                   {"historical_win_rate", "0.62"},
                                   {"sample_size", "-40"},
                                   {"reversal_signals", R"(["wick"])"},
                                   {"breaking_news_keywords", R"(["FDA","approval"])"},
                                   {"has_breaking_news", "true"},
                                   {"news_sentiment", "0.1"},
                                   {"latest_news_ts", R"("not a date")"},
                                   {"news_headline", R"("")"},
                                   {"subscription_type", R"("pro")"},
                                   {"break_count", "4294967295"},
                                   {"acceleration_ratio", "1"},
                                   {"break_velocity", "2.5e-1"},
                                   {"move_from_close", "-3.25"},
                               });
  AlertRow want = required_row();
  // Winter in New York: the offset is the one at the bar's instant, not today's.
  want.bar_timestamp = LocalTimestamp{{1705325400, 0}, kNewYorkWinter};
  want.country = "US";
  want.float_display = "12.3M (4.5%)";
  want.float_shares = 12300000;
  want.short_percent = 4.5;
  // A UtcTimestamp keeps no offset: midnight at -04:00 is 04:00Z on May 1, which is 1714536000.
  want.reverse_split_date = UtcTimestamp{1714536000, 0};
  want.market_cap_display = "$1.2B";
  want.company_name = "ABC Corp \"Holdings\"";
  want.sector = "Technology";
  want.industry = "Software";
  want.data_source = "feed";
  want.historical_win_rate = 0.62;
  want.sample_size = -40;
  want.reversal_signals = {"wick"};
  want.breaking_news_keywords = {"FDA", "approval"};
  want.has_breaking_news = true;
  // news_sentiment is an f32, so the expectation is the float 0.1f, not the double 0.1.
  want.news_sentiment = 0.1f;
  want.latest_news_ts = "not a date";
  want.news_headline = "";
  want.subscription_type = "pro";
  // The largest u32; one more is refused below.
  want.break_count = 4294967295u;
  want.acceleration_ratio = 1.0;
  want.break_velocity = 0.25;
  want.move_from_close = -3.25;

  auto row = read_both_ways(all);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(*row, want);
}

// One accepted input, with the change that turns required_row() into the expected row.
struct Accepted {
  const char* name;
  Entries entries;
  std::function<void(AlertRow&)> change;  // applied to required_row()
};

TEST_F(AlertRowRead, AcceptsTheEdgesOfEachType) {
  const std::vector<Accepted> cases = {
      {"optional nulls read as none",
       with(required_entries(), {{"country", "null"},
                                 {"bar_timestamp", "null"},
                                 {"break_count", "null"},
                                 {"news_sentiment", "null"},
                                 {"reverse_split_date", "null"},
                                 {"latest_news_ts", "null"}}),
       [](AlertRow&) {}},
      {"unknown keys of any shape, repeated",
       plus(required_entries(), {{"extra", R"({"a":[1,{"b":null}]})"},
                                 {"extra", "[[],{}]"},
                                 {"Symbol", "null"},
                                 {"symbol ", "1"}}),
       [](AlertRow&) {}},
      {"escaped key names the field",
       with(without(required_entries(), {"symbol"}), {{"sym\\u0062ol", R"("XYZ")"}}),
       [](AlertRow& r) { r.symbol = "XYZ"; }},
      {"same instant under another offset",
       with(required_entries(), {{"timestamp", R"("2024-05-01T09:30:00-04:00")"}}),
       [](AlertRow&) {}},
      {"fraction of a second kept",
       with(required_entries(), {{"timestamp", R"("2024-05-01 13:30:00.5z")"}}),
       [](AlertRow& r) { r.timestamp.instant.nanoseconds = 500000000; }},
      {"two-byte code", with(required_entries(), {{"alert_type_code", R"("é")"}}),
       [](AlertRow& r) { r.alert_type_code = U'é'; }},
      {"four-byte code", with(required_entries(), {{"alert_type_code", R"("\ud83d\ude80")"}}),
       [](AlertRow& r) { r.alert_type_code = U'\U0001F680'; }},
      {"integral float fields", with(required_entries(), {{"volume_ratio", "3"}, {"price", "1e2"}}),
       [](AlertRow& r) {
         // Integral JSON numbers are accepted for float fields.
         r.volume_ratio = 3.0;
         r.price = 100.0;
       }},
      {"i64 extremes",
       with(required_entries(),
            {{"volume", "-9223372036854775808"}, {"float_shares", "9223372036854775807"}}),
       [](AlertRow& r) {
         // The full i64 range is accepted at both ends; one past the maximum is refused below.
         r.volume = INT64_MIN;
         r.float_shares = INT64_MAX;
       }},
      {"integral sentiment and percent",
       with(required_entries(), {{"news_sentiment", "1"}, {"short_percent", "0"}}),
       [](AlertRow& r) {
         r.news_sentiment = 1.0f;
         r.short_percent = 0.0;
       }},
      {"enumeration one-key objects",
       with(required_entries(), {{"alert_type", R"({"volume_acceleration":null})"},
                                 {"tier", R"({"C":{}})"},
                                 {"recommendation", R"("CAUTION")"}}),
       [](AlertRow& r) {
         // An enumeration may be written as an object with one key, the variant, whose value is
         // null or an empty object; a number there is refused below.
         r.alert_type = AlertType::VolumeAcceleration;
         r.tier = QualityTier::C;
         r.recommendation = TradeRecommendation::Caution;
       }},
      {"no rule ties fields together",
       with(required_entries(), {{"tier", R"("C")"},
                                 {"tier_display", R"("A")"},
                                 {"has_breaking_news", "true"},
                                 {"alert_type_code", R"("Z")"}}),
       [](AlertRow& r) {
         // Tier C with tier_display "A", and a code that matches no alert type, are both accepted:
         // no field is checked against another.
         r.tier = QualityTier::C;
         r.has_breaking_news = true;
         r.alert_type_code = U'Z';
       }},
      {"texts kept exactly",
       with(required_entries(), {{"symbol", R"("  abc\n")"},
                                 {"details", R"("")"},
                                 {"reasoning", "[]"},
                                 {"latest_news_ts", R"("")"}}),
       [](AlertRow& r) {
         r.symbol = "  abc\n";
         r.details = "";
         r.reasoning = {};
         r.latest_news_ts = "";
       }},
  };
  // ASSERT stops at the first case that fails to parse, so later cases go unchecked until it
  // passes.
  for (const auto& c : cases) {
    auto row = read_both_ways(c.entries);
    ASSERT_TRUE(row.has_value()) << c.name << ": " << row.error();
    AlertRow want = required_row();
    c.change(want);
    EXPECT_EQ(*row, want) << c.name;
  }
}

// One refused input, with the exact error text it must produce.
struct Refused {
  const char* name;
  Entries entries;
  std::string message;  // without the position, which read_both_ways checks
};

// Order rules proven by the cases: a duplicate key is reported before a missing one, and before
// its own bad value; a bad value is reported before a missing key; missing keys are named in
// declared order.
TEST_F(AlertRowRead, RefusesWithTheFirstFailureInObjectOrder) {
  const Entries base = required_entries();
  // The list of alert type variants shared by the unknown-variant message.
  const std::string enum_types =
      "one of `hod_break`, `lod_break`, `volume_acceleration`, "
      "`top_reversal`, `bottom_reversal`";
  // Note "-0" is read as the float -0.0 and refused for i64, although an integral "0" is accepted
  // for a float field.
  const std::vector<Refused> cases = {
      // Presence
      {"missing timestamp", without(base, {"timestamp"}), "missing field `timestamp`"},
      {"first missing in declared order", without(base, {"reasoning", "symbol"}),
       "missing field `symbol`"},
      {"confidence before reasoning", without(base, {"reasoning", "confidence_score"}),
       "missing field `confidence_score`"},
      {"key case counts", with(without(base, {"symbol"}), {{"Symbol", R"("ABC")"}}),
       "missing field `symbol`"},
      {"empty object", {}, "missing field `timestamp`"},
      // Duplicates come before missing keys, and a null counts as seen
      {"duplicate beats missing", plus(without(base, {"timestamp"}), {{"price", "1"}}),
       "duplicate field `price`"},
      {"duplicate after null", plus(with(base, {{"country", "null"}}), {{"country", R"("US")"}}),
       "duplicate field `country`"},
      {"duplicate of equal values",
       plus(base, {{"reasoning", R"(["strong volume","fresh high"])"}}),
       "duplicate field `reasoning`"},
      {"duplicate before a bad value", plus(base, {{"symbol", "1"}, {"price", R"("x")"}}),
       "duplicate field `symbol`"},
      {"bad value beats missing", with(without(base, {"symbol"}), {{"price", "true"}}),
       "invalid type: boolean `true`, expected f64"},
      // Nulls where none is allowed
      {"null text", with(base, {{"symbol", "null"}}), "invalid type: null, expected a string"},
      {"null defaulted boolean", with(base, {{"has_breaking_news", "null"}}),
       "invalid type: null, expected a boolean"},
      {"null defaulted list", with(base, {{"reversal_signals", "null"}}),
       "invalid type: null, expected a sequence"},
      {"null timestamp", with(base, {{"timestamp", "null"}}),
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {"null float", with(base, {{"price", "null"}}), "invalid type: null, expected f64"},
      // Values
      {"code of two letters", with(base, {{"alert_type_code", R"("HL")"}}),
       R"(invalid value: string "HL", expected a character)"},
      {"empty code", with(base, {{"alert_type_code", R"("")"}}),
       R"(invalid value: string "", expected a character)"},
      {"code a number", with(base, {{"alert_type_code", "5"}}),
       "invalid type: integer `5`, expected a character"},
      {"volume with a fraction", with(base, {{"volume", "1.0"}}),
       "invalid type: floating point `1.0`, expected i64"},
      {"volume too large", with(base, {{"volume", "9223372036854775808"}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"volume a string", with(base, {{"volume", R"("12")"}}),
       R"(invalid type: string "12", expected i64)"},
      {"break count negative", with(base, {{"break_count", "-1"}}),
       "invalid value: integer `-1`, expected u32"},
      {"break count too large", with(base, {{"break_count", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      {"sample size too large", with(base, {{"sample_size", "2147483648"}}),
       "invalid value: integer `2147483648`, expected i32"},
      {"float shares negative zero", with(base, {{"float_shares", "-0"}}),
       "invalid type: floating point `-0.0`, expected i64"},
      {"sentiment a string", with(base, {{"news_sentiment", R"("0.5")"}}),
       R"(invalid type: string "0.5", expected f32)"},
      {"reasoning element not a string", with(base, {{"reasoning", R"(["a",1])"}}),
       "invalid type: integer `1`, expected a string"},
      {"reasoning an object", with(base, {{"reasoning", "{}"}}),
       "invalid type: map, expected a sequence"},
      {"latest news not a string", with(base, {{"latest_news_ts", "1"}}),
       "invalid type: integer `1`, expected a string"},
      // Timestamps
      {"timestamp without offset", with(base, {{"timestamp", R"("2024-05-01T12:00:00")"}}),
       "premature end of input"},
      {"timestamp hour 24", with(base, {{"bar_timestamp", R"("2024-05-01T24:00:00Z")"}}),
       "input is out of range"},
      {"timestamp trailing", with(base, {{"reverse_split_date", R"("2024-05-01T17:30:00Zx")"}}),
       "trailing input"},
      {"timestamp a number", with(base, {{"timestamp", "20240501"}}),
       "invalid type: integer `20240501`, expected an RFC 3339 formatted date and time string"},
      // Enumerations
      {"unknown alert type", with(base, {{"alert_type", R"("HOD_BREAK")"}}),
       "unknown variant `HOD_BREAK`, expected " + enum_types},
      {"unknown tier", with(base, {{"tier", R"("D")"}}),
       "unknown variant `D`, expected one of `A`, `B`, `C`"},
      {"empty tier", with(base, {{"tier", R"("")"}}),
       "unknown variant ``, expected one of `A`, `B`, `C`"},
      {"tier null", with(base, {{"tier", "null"}}), "invalid type: null, expected string or map"},
      {"tier empty object", with(base, {{"tier", "{}"}}),
       "invalid value: map, expected map with a single key"},
      {"recommendation lower case", with(base, {{"recommendation", R"("take")"}}),
       "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      {"recommendation a number", with(base, {{"recommendation", "0"}}),
       "invalid type: integer `0`, expected string or map"},
      {"recommendation object value", with(base, {{"recommendation", R"({"PASS":1})"}}),
       "invalid type: integer `1`, expected unit"},
  };
  // The position is left out of c.message because read_both_ways compares the displayed errors
  // against each form's own column.
  for (const auto& c : cases) {
    auto row = read_both_ways(c.entries);
    ASSERT_FALSE(row.has_value()) << c.name;
    EXPECT_EQ(row.error(), c.message) << c.name;
  }
}

// The display offset is the one at each instant, under the zone in effect when the row is read.
TEST(AlertRowZones, HoldsTheLocalOffsetAtTheInstant) {
  // Sets a zone that is neither New York nor UTC, with a half-hour offset; tzset makes the C
  // library read TZ again.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  Entries e = with(required_entries(), {{"reverse_split_date", R"("2024-05-01T00:00:00-04:00")"}});
  auto row = read_both_ways(e);
  // Restored before any ASSERT, because a failed ASSERT returns early and would leave TZ set for
  // later tests.
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(row.has_value()) << row.error();
  // Same instant as before, with Kolkata's offset of +05:30, 19800 seconds, taken at read time.
  EXPECT_EQ(row->timestamp, (LocalTimestamp{{kMay1At1330Utc, 0}, 5 * 3600 + 1800}));
  // The UTC field is unaffected by the zone: it is the same instant as in ReadsEveryField.
  EXPECT_EQ(row->reverse_split_date, (UtcTimestamp{1714536000, 0}));
}

}  // namespace
}  // namespace tallyglass_core
