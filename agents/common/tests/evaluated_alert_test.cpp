// parse_evaluated_alert: the flat body shared out to EvaluatedAlert, EnrichedAlert, BaseAlert and
// AlertDetails, with the order and positions of its errors.
#include "quillmore_common/evaluated_alert.hpp"

#include "quillmore_common/alert_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmore_common {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const Entries kRequired = {
    {"recommendation", R"("TAKE")"},
    {"confidence_score", "0.85"},
    {"reasoning", R"(["volume","level"])"},
    {"evaluation_latency_us", "1200"},
    {"quality_tier", R"("A")"},
    {"symbol", R"("ABC")"},
    {"timestamp", R"("2024-05-01T13:30:00Z")"},
    {"alert_type", R"("hod_break")"},
    {"price", "12.5"},
    {"volume", "1000"},
    {"volume_ratio", "2.5"},
    {"session", R"("regular")"},
    {"details",
     R"({"type":"hod_break","previous_hod":10.5,"percent_above_hod":1.2,"break_count":3})"},
};

std::string body(const Entries& entries) {
  std::string out = "{";
  for (const auto& [k, v] : entries) {
    if (out.size() > 1) out += ',';
    out += '"' + k + "\":" + v;
  }
  return out + "}";
}

// The required body with some keys replaced (or added at the end) and some removed.
Entries with(Entries e, const Entries& changes, const std::vector<std::string>& removed = {}) {
  for (const auto& r : removed) std::erase_if(e, [&](const auto& kv) { return kv.first == r; });
  for (const auto& [k, v] : changes) {
    auto it = std::find_if(e.begin(), e.end(), [&](const auto& kv) { return kv.first == k; });
    if (it != e.end()) {
      it->second = v;
    } else {
      e.emplace_back(k, v);
    }
  }
  return e;
}

std::string error_of(const std::string& b) {
  auto r = parse_evaluated_alert(b);
  return r ? "read" : r.error().display();
}

// The message and the position of the closing brace of a one-line body.
std::string at_brace(const std::string& message, const std::string& b) {
  return message + " at line 1 column " + std::to_string(b.size());
}

TEST(EvaluatedAlert, RequiredKeysOnly) {
  auto r = parse_evaluated_alert(body(kRequired));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->recommendation, TradeRecommendation::Take);
  EXPECT_EQ(r->confidence_score, 0.85);
  EXPECT_EQ(r->total_points, 0);
  EXPECT_EQ(r->historical_win_rate, std::nullopt);
  EXPECT_EQ(r->sample_size, std::nullopt);
  EXPECT_EQ(r->reasoning, (std::vector<std::string>{"volume", "level"}));
  EXPECT_EQ(r->evaluation_latency_us, 1200u);
  const EnrichedAlert& e = r->enriched;
  EXPECT_EQ(e.quality_tier, QualityTier::A);
  EXPECT_EQ(e.company_name, std::nullopt);
  EXPECT_EQ(e.breaking_news_keywords, std::nullopt);
  EXPECT_EQ(e.has_breaking_news, std::nullopt);
  const BaseAlert& b = e.base;
  EXPECT_EQ(b.symbol, "ABC");
  EXPECT_EQ(b.timestamp, (UtcTimestamp{1714570200, 0}));
  EXPECT_EQ(b.alert_type, AlertType::HodBreak);
  EXPECT_EQ(b.price, 12.5);
  EXPECT_EQ(b.volume, 1000);
  EXPECT_EQ(b.volume_ratio, 2.5);
  EXPECT_EQ(b.session, TradingSession::Regular);
  EXPECT_EQ(b.data_source, std::nullopt);
  EXPECT_EQ(b.details,
            AlertDetails(HodBreak{10.5, 1.2, 3, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(EvaluatedAlert, KeysInAnyOrderAndUnknownKeysIgnored) {
  auto expected = parse_evaluated_alert(body(kRequired));
  ASSERT_TRUE(expected);
  Entries reversed(kRequired.rbegin(), kRequired.rend());
  Entries extra = {{"x", R"({"a":[1,{"b":null}]})"}, {"x", "null"}, {"Symbol", "1"}};
  extra.insert(extra.end(), kRequired.begin(), kRequired.begin() + 6);
  extra.emplace_back("y", "[[[]]]");
  extra.insert(extra.end(), kRequired.begin() + 6, kRequired.end());
  extra.emplace_back("x", "-1.5e300");
  for (const auto& e : {reversed, extra}) {
    auto r = parse_evaluated_alert(body(e) + "\n");
    ASSERT_TRUE(r) << body(e) << ": " << r.error().display();
    EXPECT_EQ(*r, *expected);
  }
}

TEST(EvaluatedAlert, EveryKnownKey) {
  Entries all = with(kRequired, {
                                    {"total_points", "-2147483648"},
                                    {"historical_win_rate", "0.6"},
                                    {"sample_size", "40"},
                                    {"company_name", R"("Acme")"},
                                    {"industry", R"("Tools")"},
                                    {"sector", R"("Industrials")"},
                                    {"avg_volume", "9223372036854775807"},
                                    {"gap_percent", "-3"},
                                    {"previous_close", "12"},
                                    {"session_open", "12.1"},
                                    {"short_percent", "4.5"},
                                    {"market_cap", "1e9"},
                                    {"country", R"("US")"},
                                    {"float_shares", "-3"},
                                    {"true_hod", "13"},
                                    {"watchlist_source", R"("scan")"},
                                    {"reverse_split_date", R"("2024-03-01T09:30:00-05:00")"},
                                    {"is_etf", "false"},
                                    {"shortable_indicator", "1"},
                                    {"shortable_shares", "100"},
                                    {"dollar_volume", "12500"},
                                    {"has_breaking_news", "true"},
                                    {"breaking_news_keywords", "[]"},
                                    {"news_sentiment", "0.1"},
                                    {"latest_news_ts", R"("2024-03-01T09:30:00-05:00")"},
                                    {"news_headline", R"("Up")"},
                                    {"is_contract_news", "null"},
                                    {"subscription_type", R"("pro")"},
                                    {"data_source", R"("feed")"},
                                    {"session", R"("afterhours")"},
                                });
  auto r = parse_evaluated_alert(body(all));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->total_points, INT32_MIN);
  EXPECT_EQ(r->sample_size, 40);
  const EnrichedAlert& e = r->enriched;
  EXPECT_EQ(e.avg_volume, INT64_MAX);
  EXPECT_EQ(e.previous_close, 12.0);
  EXPECT_EQ(e.float_shares, -3);
  EXPECT_EQ(e.reverse_split_date, (UtcTimestamp{1709303400, 0}));
  EXPECT_EQ(e.latest_news_ts, (UtcTimestamp{1709303400, 0}));
  EXPECT_EQ(e.news_sentiment, 0.1f);
  EXPECT_EQ(e.breaking_news_keywords, std::vector<std::string>{});
  EXPECT_EQ(e.is_contract_news, std::nullopt);
  EXPECT_EQ(e.base.data_source, "feed");
  EXPECT_EQ(e.base.session, TradingSession::Afterhours);
}

TEST(EvaluatedAlert, MissingKeysInReportingOrder) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"recommendation", "symbol"}, "recommendation"},
      {{"confidence_score", "reasoning"}, "confidence_score"},
      {{"reasoning"}, "reasoning"},
      {{"evaluation_latency_us", "details"}, "evaluation_latency_us"},
      {{"quality_tier", "symbol"}, "quality_tier"},
      {{"symbol", "timestamp"}, "symbol"},
      {{"timestamp"}, "timestamp"},
      {{"alert_type", "details"}, "alert_type"},
      {{"price"}, "price"},
      {{"volume"}, "volume"},
      {{"volume_ratio"}, "volume_ratio"},
      {{"session"}, "session"},
      {{"details"}, "details"},
  };
  for (const auto& [removed, key] : cases) {
    std::string b = body(with(kRequired, {}, removed));
    EXPECT_EQ(error_of(b), at_brace("missing field `" + key + "`", b));
  }
}

TEST(EvaluatedAlert, DuplicatesAndTheOrderOfErrors) {
  // An own key again fails at the end of that key; an inner one at the closing brace.
  std::string b = body(with(kRequired, {{"x", "1"}}));
  b = R"({"recommendation":"PASS",)" + b.substr(1);
  EXPECT_EQ(error_of(b), "duplicate field `recommendation` at line 1 column 41");
  b = body(with(kRequired, {{"symbol ", "1"}}));
  b = R"({"symbol":"X",)" + b.substr(1);
  EXPECT_EQ(error_of(b), at_brace("duplicate field `symbol`", b));
  b = R"({"company_name":null,"company_name":"A",)" + body(kRequired).substr(1);
  EXPECT_EQ(error_of(b), at_brace("duplicate field `company_name`", b));
  b = R"({"data_source":null,"data_source":"A",)" + body(kRequired).substr(1);
  EXPECT_EQ(error_of(b), at_brace("duplicate field `data_source`", b));
  // Own values first, wherever the inner offender stands.
  b = body(with(kRequired, {{"price", R"("x")"}, {"confidence_score", R"("y")"}}));
  EXPECT_EQ(error_of(b).substr(0, 38), "invalid type: string \"y\", expected f64");
  // Then EnrichedAlert's values, then its missing quality_tier, then BaseAlert.
  b = body(with(kRequired, {{"is_etf", "1"}, {"price", "null"}}, {"quality_tier"}));
  EXPECT_EQ(error_of(b), at_brace("invalid type: integer `1`, expected a boolean", b));
  b = body(with(kRequired, {{"price", "null"}}, {"quality_tier"}));
  EXPECT_EQ(error_of(b), at_brace("missing field `quality_tier`", b));
  b = body(with(kRequired, {{"price", "null"}}));
  EXPECT_EQ(error_of(b), at_brace("invalid type: null, expected f64", b));
  // A bad enrichment value before a syntax error later in the object: the syntax error.
  b = R"({"is_etf":1,)" + body(kRequired).substr(1, body(kRequired).size() - 2) + ",}";
  EXPECT_EQ(error_of(b), at_brace("trailing comma", b));
}

TEST(EvaluatedAlert, OwnValues) {
  auto own = [](const std::string& key, const std::string& value) {
    auto r = parse_evaluated_alert(body(with(kRequired, {{key, value}})));
    return r ? std::string("read") : r.error().message;
  };
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"total_points", "-2147483648", "read"},
      {"total_points", "null", "invalid type: null, expected i32"},
      {"total_points", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"confidence_score", "null", "invalid type: null, expected f64"},
      {"confidence_score", "1", "read"},
      {"historical_win_rate", "null", "read"},
      {"sample_size", "1.5", "invalid type: floating point `1.5`, expected i32"},
      {"evaluation_latency_us", "0", "read"},
      {"evaluation_latency_us", "18446744073709551615", "read"},
      {"evaluation_latency_us", "-1", "invalid value: integer `-1`, expected u64"},
      {"evaluation_latency_us", "1.0", "invalid type: floating point `1.0`, expected u64"},
      {"evaluation_latency_us", "-0", "invalid type: floating point `-0.0`, expected u64"},
      {"reasoning", "[]", "read"},
      {"reasoning", "null", "invalid type: null, expected a sequence"},
      {"recommendation", R"({"PASS":null})", "read"},
      {"recommendation", R"("pass")",
       "unknown variant `pass`, expected one of `TAKE`, `CAUTION`, `PASS`"},
      {"recommendation", "null", "expected value"},
      {"recommendation", "0", "expected value"},
  };
  for (const auto& [key, value, want] : cases)
    EXPECT_EQ(own(key, value), want) << key << " " << value;
  auto rec = parse_evaluated_alert(body(with(kRequired, {{"recommendation", R"({"PASS":null})"}})));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->recommendation, TradeRecommendation::Pass);
  // Own values are read on the text path: the error points at the value.
  EXPECT_EQ(error_of(R"({"recommendation":null})"), "expected value at line 1 column 19");
  EXPECT_EQ(error_of(R"({"evaluation_latency_us":-1 ,"x":1})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 27");
}

TEST(EvaluatedAlert, EnrichmentValues) {
  auto err = [](const Entries& changes, const std::vector<std::string>& removed = {}) {
    std::string b = body(with(kRequired, changes, removed));
    auto r = parse_evaluated_alert(b);
    return r ? std::string("read") : r.error().message;
  };
  const std::pair<Entries, std::string> cases[] = {
      {{{"quality_tier", R"("B")"}}, "read"},
      {{{"quality_tier", R"("b")"}}, "unknown variant `b`, expected one of `A`, `B`, `C`"},
      {{{"quality_tier", "null"}}, "invalid type: null, expected string or map"},
      {{{"quality_tier", R"({"A":null})"}}, "read"},
      {{{"quality_tier", R"({"A":{}})"}}, "invalid type: map, expected unit"},
      {{{"Quality_tier", R"("A")"}, {"quality_tier", "1"}},
       "invalid type: integer `1`, expected string or map"},
      {{{"avg_volume", "-3"}}, "read"},
      {{{"avg_volume", "9223372036854775808"}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"avg_volume", "1.5"}}, "invalid type: floating point `1.5`, expected i64"},
      {{{"news_sentiment", "1e40"}}, "read"},
      {{{"is_etf", R"("true")"}}, "invalid type: string \"true\", expected a boolean"},
      {{{"is_etf", "null"}}, "read"},
      {{{"breaking_news_keywords", "[1]"}}, "invalid type: integer `1`, expected a string"},
      {{{"breaking_news_keywords", "null"}}, "read"},
      {{{"latest_news_ts", "20240301"}},
       "invalid type: integer `20240301`, expected an RFC 3339 formatted date and time string"},
      {{{"latest_news_ts", R"("2024-03-01")"}}, "premature end of input"},
  };
  for (const auto& [changes, want] : cases) EXPECT_EQ(err(changes), want) << body(changes);
  EXPECT_EQ(err({}, {"quality_tier"}), "missing field `quality_tier`");
  auto esc = parse_evaluated_alert(
      body(with(kRequired, {{"quality_\\u0074ier", R"("C")"}}, {"quality_tier"})));
  ASSERT_TRUE(esc) << esc.error().display();
  EXPECT_EQ(esc->enriched.quality_tier, QualityTier::C);
  auto inf = parse_evaluated_alert(body(with(kRequired, {{"news_sentiment", "1e40"}})));
  EXPECT_EQ(inf->enriched.news_sentiment, std::numeric_limits<float>::infinity());
}

TEST(EvaluatedAlert, BaseValues) {
  auto err = [](const Entries& changes) {
    auto r = parse_evaluated_alert(body(with(kRequired, changes)));
    return r ? std::string("read") : r.error().message;
  };
  const std::pair<Entries, std::string> cases[] = {
      {{{"price", "12"}}, "read"},
      {{{"volume", "1500.0"}}, "invalid type: floating point `1500.0`, expected i64"},
      {{{"volume", "-3"}}, "read"},
      {{{"data_source", "5"}}, "invalid type: integer `5`, expected a string"},
      {{{"alert_type", R"({"hod_break":{}})"}}, "read"},
      {{{"alert_type", R"("HodBreak")"}},
       "unknown variant `HodBreak`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`"},
      {{{"session", R"("Unknown")"}},
       "unknown variant `Unknown`, expected one of `premarket`, `regular`, `afterhours`, "
       "`unknown`"},
      {{{"session", "null"}}, "invalid type: null, expected string or map"},
      {{{"timestamp", R"("2024-05-01T17:30:00Zx")"}}, "trailing input"},
  };
  for (const auto& [changes, want] : cases) EXPECT_EQ(err(changes), want) << body(changes);
  auto r = parse_evaluated_alert(body(with(
      kRequired,
      {
          {"timestamp", R"("2024-05-01T15:30:00+02:00")"},
          {"details",
           R"({"previous_lod":5.0,"percent_below_lod":2.0,"break_count":1,"type":"lod_break"})"},
      })));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->enriched.base.timestamp, (UtcTimestamp{1714570200, 0}));
  EXPECT_EQ(r->enriched.base.alert_type, AlertType::HodBreak);
  EXPECT_EQ(r->enriched.base.details,
            AlertDetails(LodBreak{5.0, 2.0, 1, std::nullopt, std::nullopt}));
}

// ---- AlertDetails
// --------------------------------------------------------------------------------

std::string details(const std::string& value) {
  auto r = parse_evaluated_alert(body(with(kRequired, {{"details", value}})));
  return r ? std::string("read") : r.error().message;
}

AlertDetails details_of(const std::string& value) {
  auto r = parse_evaluated_alert(body(with(kRequired, {{"details", value}})));
  EXPECT_TRUE(r) << value << ": " << (r ? "" : r.error().display());
  return r ? r->enriched.base.details : AlertDetails{};
}

TEST(AlertDetailsReading, ObjectForm) {
  EXPECT_EQ(
      details_of(R"({"previous_hod":10,"percent_above_hod":1.2,"break_count":3,"type":"hod_break",)"
                 R"("bar_timestamp":"2024-01-02T09:30:00-05:00","first_break_ts":null})"),
      AlertDetails(
          HodBreak{10.0, 1.2, 3, UtcTimestamp{1704205800, 0}, std::nullopt, std::nullopt}));
  EXPECT_EQ(
      details_of(
          R"({"type":1,"previous_lod":5.0,"percent_below_lod":2.0,"break_count":1,"acceleration_ratio":"x"})"),
      AlertDetails(LodBreak{5.0, 2.0, 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(details_of(R"({"type":"top_reversal","tier":"","gain_from_recent_low_pct":3,"hod":12,)"
                       R"("hod_breaks":18446744073709551615,"signals":[],"message":"m"})"),
            AlertDetails(TopReversal{"", 3.0, 12.0, UINT64_MAX, {}, std::nullopt, "m"}));
  EXPECT_EQ(
      details_of(R"({"type":"bottom_reversal","tier":"Z","decline_from_recent_high_pct":3,"lod":1,)"
                 R"("lod_breaks":0,"signals":["a"],"rsi":null,"message":"m"})"),
      AlertDetails(BottomReversal{"Z", 3.0, 1.0, 0, {"a"}, std::nullopt, "m"}));
  const std::pair<std::string, std::string> cases[] = {
      {R"({"previous_hod":10.5,"percent_above_hod":1.2,"break_count":3})", "missing field `type`"},
      {R"({"type":"hod_break","type":"hod_break"})", "duplicate field `type`"},
      {R"({"type":"HOD_BREAK"})",
       "unknown variant `HOD_BREAK`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`"},
      {R"({"previous_hod":"x","type":"nope"})",
       "unknown variant `nope`, expected one of `hod_break`, `lod_break`, "
       "`volume_acceleration`, `top_reversal`, `bottom_reversal`"},
      {R"({"type":5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"type":"hod_break","previous_hod":1})", "missing field `percent_above_hod`"},
      {R"({"type":"hod_break","previous_hod":null})", "invalid type: null, expected f64"},
      {R"({"type":"hod_break","break_count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"hod_break","bar_timestamp":null,"bar_timestamp":null})",
       "duplicate field `bar_timestamp`"},
      {R"({"type":2,"early_volume_avg":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"type":"volume_acceleration","acceleration_ratio":2,"early_volume_avg":1,"recent_volume_avg":2,)"
       R"("recent_volume_total":3,"window_seconds":60,"price_change_pct":null})",
       "read"},
      {R"({"type":"top_reversal","tier":"A","decline_from_recent_high_pct":1,"lod":1,"lod_breaks":1,)"
       R"("signals":[],"message":"m"})",
       "missing field `gain_from_recent_low_pct`"},
      {R"({"type":"top_reversal"})", "missing field `tier`"},
      {R"({"type":"top_reversal","hod_breaks":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"type":"top_reversal","hod_breaks":2.0})",
       "invalid type: floating point `2.0`, expected usize"},
      {R"({"type":"top_reversal","signals":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"top_reversal","signals":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"top_reversal","rsi":null,"rsi":1})", "duplicate field `rsi`"},
      {R"({"type":"top_reversal","rsi":"x","rsi":1})", "invalid type: string \"x\", expected f64"},
      {"null", "invalid type: null, expected internally tagged enum AlertDetails"},
      {R"("hod_break")",
       "invalid type: string \"hod_break\", expected internally tagged enum AlertDetails"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(details(v), want) << v;
}

TEST(AlertDetailsReading, PositionalForm) {
  EXPECT_EQ(details_of(R"(["hod_break",10.5,1.2,3,null])"),
            AlertDetails(HodBreak{10.5, 1.2, 3, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(details_of(R"([0,10.5,1.2,3,null,null,2])"),
            AlertDetails(HodBreak{10.5, 1.2, 3, std::nullopt, std::nullopt, 2.0}));
  EXPECT_EQ(details_of(R"(["lod_break",5.0,2.0,1,null])"),
            AlertDetails(LodBreak{5.0, 2.0, 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(details_of(R"(["volume_acceleration",2.5,100,200,3000,60,null,null])"),
            AlertDetails(VolumeAcceleration{2.5, 100, 200, 3000, 60, std::nullopt, std::nullopt}));
  EXPECT_EQ(details_of(R"(["top_reversal","A",1,2,3,["s"],null,"m"])"),
            AlertDetails(TopReversal{"A", 1.0, 2.0, 3, {"s"}, std::nullopt, "m"}));
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "missing field `type`"},
      {R"(["hod_break"])",
       "invalid length 0, expected struct variant AlertDetails::HodBreak with 6 elements"},
      {R"(["hod_break",10.5,1.2,3])",
       "invalid length 3, expected struct variant AlertDetails::HodBreak with 6 elements"},
      {R"(["hod_break",1,1,1,null,null,null,1,1])",
       "invalid length 8, expected 6 elements in sequence"},
      {R"(["lod_break",1,1,1,null,null,1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["volume_acceleration",2.5,100,200,3000,60,null])",
       "invalid length 6, expected struct variant AlertDetails::VolumeAcceleration with 7 "
       "elements"},
      {R"(["top_reversal","A",1,2,3,["s"],null])",
       "invalid length 6, expected struct variant AlertDetails::TopReversal with 7 elements"},
      {R"(["bottom_reversal"])",
       "invalid length 0, expected struct variant AlertDetails::BottomReversal with 7 elements"},
      {R"(["top_reversal","A",1,2,3,["s"],null,"m",1])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["top_reversal","A","x",2])", "invalid type: string \"x\", expected f64"},
      {R"(["top_reversal","A","x",2,3,[],null,"m",1])", "invalid type: string \"x\", expected f64"},
      {R"([{"type":"hod_break"}])", "invalid type: map, expected variant identifier"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(details(v), want) << v;
}

TEST(AlertDetailsReading, VariantReadersTakeWhatFollowsTheTag) {
  json::Reader r(R"([10.5,1.2,3,null])");
  json::Value rest;
  ASSERT_TRUE(r.buffer_value(rest));
  HodBreak h;
  ASSERT_TRUE(hod_break_from_content(r, rest, h));
  EXPECT_EQ(h, (HodBreak{10.5, 1.2, 3, std::nullopt, std::nullopt, std::nullopt}));
  TopReversal t;
  EXPECT_FALSE(top_reversal_from_content(r, rest, t));
  EXPECT_EQ(r.error_message(), "invalid type: floating point `10.5`, expected a string");
}

// ---- the document -------------------------------------------------------------------------------

TEST(EvaluatedAlert, DocumentRules) {
  EXPECT_EQ(error_of(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(error_of("[1]"),
            "invalid type: sequence, expected struct EvaluatedAlert at line 1 column 0");
  EXPECT_EQ(error_of("\"x\""),
            "invalid type: string \"x\", expected struct EvaluatedAlert at line 1 column 3");
  EXPECT_EQ(error_of(body(kRequired) + " \n\t"), "read");
  std::string b = body(kRequired);
  EXPECT_EQ(error_of(b + "{}"),
            "trailing characters at line 1 column " + std::to_string(b.size() + 1));
  EXPECT_EQ(error_of("\xEF\xBB\xBF" + b), "expected value at line 1 column 1");
  // Strings are checked for UTF-8, under an own key and under an unclaimed one.
  b = body(with(kRequired, {{"reasoning", "[\"\xC3\"]"}}));
  EXPECT_EQ(error_of(b).substr(0, 26), "invalid unicode code point");
  b = body(with(kRequired, {{"note", "{\"k\":\"\xFF\xFE\"}"}}));
  EXPECT_EQ(error_of(b).substr(0, 26), "invalid unicode code point");
  // Unclaimed keys are buffered, so their depth counts: the body is level 1.
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(error_of(body(with(kRequired, {{"note", nested(126)}}))), "read");
  b = R"({"note":)" + nested(127) + "}";
  EXPECT_EQ(error_of(b), "recursion limit exceeded at line 1 column 135");
  // An extra key whose value is not well-formed fails the body.
  EXPECT_EQ(error_of(R"({"note":[1,}])").substr(0, 14), "expected value");
}

}  // namespace
}  // namespace quillmore_common
