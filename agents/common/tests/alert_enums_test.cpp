// The four enumerations on both paths, and the AlertDetails tag.
#include "quillmore_common/json/alert_enums.hpp"

#include <gtest/gtest.h>

#include "quillmore_common/json/record.hpp"

namespace quillmore_common::json {
namespace {

// Rec reads the enum directly under key 'r'; Buf reaches the same key only through a merged
// member, and the expectations below show that path's errors carrying no position.
struct Rec {
  TradeRecommendation recommendation = TradeRecommendation::Take;
};
struct Buf {
  Rec rec;
};
// Tier reads QualityTier with an EnumCodec limited to UnitValue::null_only, and TierBuf merges it
// as Buf does, so the codec's rule is tested on the merged path.
struct Tier {
  QualityTier quality_tier = QualityTier::A;
};
struct TierBuf {
  Tier tier;
};

}  // namespace

template <>
struct Record<Rec> {
  static constexpr std::string_view expecting = "struct Rec";
  static constexpr auto fields = std::tuple{field<&Rec::recommendation>("r")};
};
template <>
struct Record<Buf> {
  static constexpr std::string_view expecting = "struct Buf";
  static constexpr auto fields = std::tuple{};
  static constexpr auto merged = json::merged<&Buf::rec>();
};
template <>
struct Record<Tier> {
  static constexpr std::string_view expecting = "struct Tier";
  static constexpr auto fields =
      std::tuple{field<&Tier::quality_tier, EnumCodec<QualityTier, UnitValue::null_only>>("t")};
};
template <>
struct Record<TierBuf> {
  static constexpr std::string_view expecting = "struct TierBuf";
  static constexpr auto fields = std::tuple{};
  static constexpr auto merged = json::merged<&TierBuf::tier>();
};

namespace {

// Wraps v as the value of 'r', so error columns count the five-byte prefix '{"r":'; returns the
// parsed variant's name, or the error with its position.
std::string text_path(const std::string& v) {
  auto r = parse_document<Rec>(R"({"r":)" + v + "}");
  if (!r) return r.error().display();
  // Indexes the name table by the enum's integer value, which relies on the names being listed in
  // index order.
  return std::string(EnumNames<TradeRecommendation>::names[static_cast<int>(r->recommendation)]);
}

std::string buffered_path(const std::string& v) {
  auto r = parse_document<Buf>(R"({"r":)" + v + "}");
  // Takes the message alone, so the expectations below carry no line and column.
  if (!r) return r.error().message;
  return std::string(
      EnumNames<TradeRecommendation>::names[static_cast<int>(r->rec.recommendation)]);
}

TEST(AlertEnums, NamesInIndexOrder) {
  // Lookup is exact: a case difference ('Unknown'), empty text and a leading space all give
  // nullopt.
  EXPECT_EQ(enum_from_name<AlertType>("bottom_reversal"), AlertType::BottomReversal);
  EXPECT_EQ(enum_from_name<QualityTier>("A"), QualityTier::A);
  EXPECT_EQ(enum_from_name<TradeRecommendation>("CAUTION"), TradeRecommendation::Caution);
  EXPECT_EQ(enum_from_name<TradingSession>("unknown"), TradingSession::Unknown);
  EXPECT_EQ(enum_from_name<TradingSession>("Unknown"), std::nullopt);
  EXPECT_EQ(enum_from_name<QualityTier>(""), std::nullopt);
  EXPECT_EQ(enum_from_name<TradeRecommendation>(" TAKE"), std::nullopt);
}

TEST(AlertEnums, TextPath) {
  // A variant is a string or a one-key object whose value is null; white space around tokens is
  // accepted.
  const std::pair<std::string, std::string> cases[] = {
      {R"("TAKE")", "TAKE"},
      {R"("CAUTION")", "CAUTION"},
      {R"( "PASS" )", "PASS"},
      {R"({"PASS":null})", "PASS"},
      {R"({ "CAUTION" : null })", "CAUTION"},
      {R"("take")",
       "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 11"},
      {R"({"Take":null})",
       "unknown variant `Take`, expected one of `TAKE`, `CAUTION`, `PASS` at line 1 column 12"},
      {R"({"PASS":true})", "invalid type: boolean `true`, expected unit at line 1 column 17"},
      {R"({"PASS":{}})", "invalid type: map, expected unit at line 1 column 13"},
      // What stands where the closing brace is due: that byte.
      {R"({"PASS":null,"TAKE":null})", "expected value at line 1 column 18"},
      {R"({"PASS":null , "TAKE":null})", "expected value at line 1 column 19"},
      {R"({"PASS":null 1})", "expected value at line 1 column 19"},
      {R"({"PASS" null})", "expected `:` at line 1 column 14"},
      {R"({})", "expected value at line 1 column 7"},
      {R"({1:null})", "invalid type: integer `1`, expected variant identifier at line 1 column 7"},
      {R"(0)", "expected value at line 1 column 6"},
      {R"(null)", "expected value at line 1 column 6"},
      {R"(["PASS"])", "expected value at line 1 column 6"},
  };
  // For '{"PASS":null,"TAKE":null}' the document is 17 bytes up to that null, so column 18 is the
  // comma standing where the closing brace is due.
  for (const auto& [v, want] : cases) EXPECT_EQ(text_path(v), want) << v;
  // Truncated input reports EOF at its last byte: '{"r":{"PASS":null' is 17 bytes, hence column
  // 17; '{"r":' is 5.
  EXPECT_EQ(parse_document<Rec>(R"({"r":{"PASS":null)").error().display(),
            "EOF while parsing an object at line 1 column 17");
  EXPECT_EQ(parse_document<Rec>(R"({"r":)").error().display(),
            "EOF while parsing a value at line 1 column 5");
}

TEST(AlertEnums, BufferedPath) {
  // Unlike the text path, this one accepts an empty map as the unit value ('{"CAUTION":{}}'),
  // rejects a map without exactly one key as an invalid value, and names 'string or map' for wrong
  // types.
  const std::pair<std::string, std::string> cases[] = {
      {R"("TAKE")", "TAKE"},
      {R"("PASS")", "PASS"},
      {R"({"CAUTION":null})", "CAUTION"},
      {R"({"CAUTION":{}})", "CAUTION"},
      {R"("take")", "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      {R"({"take":null})", "unknown variant `take`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      {R"({"PASS":1})", "invalid type: integer `1`, expected unit"},
      {R"({"PASS":{"a":1}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"PASS":null,"TAKE":null})", "invalid value: map, expected map with a single key"},
      {R"(0)", "invalid type: integer `0`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["PASS"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(buffered_path(v), want) << v;
}

// With null_only, the merged path rejects the '{}' unit that Buf accepted for TradeRecommendation;
// a bare null is still a wrong type, not a variant.
TEST(AlertEnums, QualityTierTakesOnlyNullAsUnit) {
  auto read = [](const std::string& v) -> std::string {
    auto r = parse_document<TierBuf>(R"({"t":)" + v + "}");
    if (!r) return r.error().message;
    return std::string(EnumNames<QualityTier>::names[static_cast<int>(r->tier.quality_tier)]);
  };
  EXPECT_EQ(read(R"("B")"), "B");
  EXPECT_EQ(read(R"({"C":null})"), "C");
  EXPECT_EQ(read(R"({"C":{}})"), "invalid type: map, expected unit");
  EXPECT_EQ(read(R"("b")"), "unknown variant `b`, expected one of `A`, `B`, `C`");
  // An empty string is an unknown variant with an empty name, not a type error.
  EXPECT_EQ(read(R"("")"), "unknown variant ``, expected one of `A`, `B`, `C`");
  EXPECT_EQ(read("null"), "invalid type: null, expected string or map");
}

TEST(AlertEnums, AlertDetailsTag) {
  // Buffers the value first, then reads the tag from it: a variant name or a non-negative integer
  // index below five; negative, floating, boolean, null and map values are all wrong types.
  auto tag = [](const std::string& v) -> std::string {
    Reader r(v);
    Value value;
    EXPECT_TRUE(r.buffer_value(value));
    AlertType t;
    if (!alert_details_tag_from_content(r, value, t)) return r.error_message();
    return std::string(EnumNames<AlertType>::names[static_cast<int>(t)]);
  };
  EXPECT_EQ(tag(R"("top_reversal")"), "top_reversal");
  // Indices follow the order listed in the unknown-variant message below: 0 hod_break, 2
  // volume_acceleration, 4 bottom_reversal.
  EXPECT_EQ(tag("2"), "volume_acceleration");
  EXPECT_EQ(tag("0"), "hod_break");
  EXPECT_EQ(tag("4"), "bottom_reversal");
  EXPECT_EQ(tag("5"), "invalid value: integer `5`, expected variant index 0 <= i < 5");
  // -1 is a type error rather than an out-of-range index, unlike 5.
  EXPECT_EQ(tag("-1"), "invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(tag("1.0"), "invalid type: floating point `1.0`, expected variant identifier");
  EXPECT_EQ(tag("true"), "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(tag("null"), "invalid type: null, expected variant identifier");
  EXPECT_EQ(tag(R"({"hod_break":null})"), "invalid type: map, expected variant identifier");
  EXPECT_EQ(tag(R"("HOD_BREAK")"),
            "unknown variant `HOD_BREAK`, expected one of `hod_break`, `lod_break`, "
            "`volume_acceleration`, `top_reversal`, `bottom_reversal`");
}

}  // namespace
}  // namespace quillmore_common::json
