// Decoding throughput of the broker message body and of WebSocket frames,
// with three general JSON parsers on the same bytes as reference points: Boost.JSON's parse,
// simdjson's DOM parse and nlohmann::json::parse. Those only build a generic tree; ours also
// check every field and build the finished records.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/json.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/server_message.hpp"

namespace {

// An evaluated alert with all 42 known keys and HodBreak details.
std::string evaluated_body() {
  return R"({"recommendation":"TAKE","confidence_score":0.8725,"total_points":14,)"
         R"("historical_win_rate":0.6312,"sample_size":187,)"
         R"("reasoning":["Fresh high of day on 3.4x relative volume","Gap up 12.6% holding above VWAP",)"
         R"("Low float (8.2M shares) with 14.1% short interest","Breaking news: FDA approval"],)"
         R"("evaluation_latency_us":1842,)"
         R"("quality_tier":"A","company_name":"Acme Therapeutics Holdings Inc.","industry":"Biotechnology",)"
         R"("sector":"Healthcare","avg_volume":2456789,"gap_percent":12.64,"previous_close":4.37,)"
         R"("session_open":4.92,"short_percent":14.08,"market_cap":187654321.5,"country":"US",)"
         R"("float_shares":8213456,"true_hod":5.41,"watchlist_source":"premarket_gappers",)"
         R"("reverse_split_date":"2023-11-14T00:00:00Z","is_etf":false,"shortable_indicator":1.0,)"
         R"("shortable_shares":125000,"dollar_volume":48765432.25,"has_breaking_news":true,)"
         R"("breaking_news_keywords":["FDA","approval","phase 3"],"news_sentiment":0.82,)"
         R"("latest_news_ts":"2024-05-01T13:05:12.123456Z","news_headline":"Acme Therapeutics receives FDA approval for lead candidate",)"
         R"("is_contract_news":false,"subscription_type":"premium",)"
         R"("symbol":"ACME","timestamp":"2024-05-01T13:30:05.250000-04:00","alert_type":"hod_break",)"
         R"("price":5.43,"volume":8123456,"volume_ratio":3.42,"session":"regular",)"
         R"("details":{"type":"hod_break","previous_hod":5.41,"percent_above_hod":0.37,"break_count":4,)"
         R"("bar_timestamp":"2024-05-01T13:30:00-04:00","first_break_ts":"2024-05-01T09:41:17-04:00",)"
         R"("acceleration_ratio":2.18},"data_source":"polygon_realtime"})";
}

// The same body with ten keys that no record claims.
std::string evaluated_body_with_unknown_keys() {
  std::string b = evaluated_body();
  b.pop_back();
  b += R"(,"trace_id":"7f3c9a12-41d2-4f0e-9b7a-2c1e5d8f6a90","pipeline_version":"2.14.1",)"
       R"("evaluator_host":"eval-03.internal","retry_count":0,"tags":["momentum","gap","news"],)"
       R"("scores":{"momentum":0.91,"volume":0.88,"news":0.77},"debug":null,"shard":7,)"
       R"("received_at":"2024-05-01T13:30:05.251Z","raw_flags":[true,false,true]})";
  return b;
}

// An Alert frame: a ready-made row with all 41 keys.
std::string alert_frame() {
  return R"x({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:05.250000-04:00",)x"
         R"x("bar_timestamp":"2024-05-01T13:30:00-04:00","symbol":"ACME","alert_type":"hod_break",)x"
         R"x("alert_type_code":"H","alert_type_display":"HOD Break","price":5.43,"move_amount":0.02,)x"
         R"x("move_percent":0.37,"volume":8123456,"volume_display":"8.1M","volume_ratio":3.42,)x"
         R"x("tier":"A","tier_display":"A","details":"Break #4 of 5.41 (+0.37%)","country":"US",)x"
         R"x("float_display":"8.2M (14.1%)","float_shares":8213456,"short_percent":14.08,)x"
         R"x("reverse_split_date":"2023-11-14T00:00:00Z","market_cap_display":"$187.7M",)x"
         R"x("company_name":"Acme Therapeutics Holdings Inc.","sector":"Healthcare",)x"
         R"x("industry":"Biotechnology","data_source":"polygon_realtime","recommendation":"TAKE",)x"
         R"x("confidence_score":0.8725,"historical_win_rate":0.6312,"sample_size":187,)x"
         R"x("reasoning":["Fresh high of day on 3.4x relative volume","Gap up 12.6% holding above VWAP",)x"
         R"x("Low float (8.2M shares) with 14.1% short interest"],"reversal_signals":[],)x"
         R"x("breaking_news_keywords":["FDA","approval","phase 3"],"has_breaking_news":true,)x"
         R"x("news_sentiment":0.82,"latest_news_ts":"2024-05-01T13:05:12.123456Z",)x"
         R"x("news_headline":"Acme Therapeutics receives FDA approval for lead candidate",)x"
         R"x("subscription_type":"premium","break_count":4,"acceleration_ratio":2.18,)x"
         R"x("break_velocity":0.7,"move_from_close":24.26}})x";
}

// A NewsContext frame with three articles.
std::string news_frame() {
  std::string articles;
  const char* providers[] = {"benzinga", "globenewswire", "reuters"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) articles += ',';
    articles +=
        R"({"provider":")" + std::string(providers[i]) + R"(","article_id":"art-2024050113)" +
        std::to_string(i) +
        R"(7731","headline":"Acme Therapeutics receives FDA approval )"
        R"(for lead candidate, shares jump in early trading","article_time":"2024-05-01T13:0)" +
        std::to_string(i) + R"(:12Z","matched_keywords":["FDA","approval"]})";
  }
  return R"({"type":"NewsContext","data":{"symbol":"ACME","timestamp":"2024-05-01T13:30:05Z",)"
         R"("has_breaking_news":true,"articles":[)" +
         articles +
         R"(],"lookback_minutes":60,"keywords":["FDA","approval","phase 3"],"news_sentiment":0.82}})";
}

void run_frame(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = tallyglass_core::parse_server_message(text);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void run_ours(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    auto r = quillmore_common::parse_evaluated_alert(bytes);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void run_boost(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    boost::json::value v = boost::json::parse(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void run_simdjson(benchmark::State& state, const std::string& bytes) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(bytes);
  for (auto _ : state) {
    simdjson::dom::element doc;
    auto error = parser.parse(padded).get(doc);
    if (error) state.SkipWithError(simdjson::error_message(error));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void run_nlohmann(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    nlohmann::json v = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

const std::string kAlert = alert_frame();
const std::string kNews = news_frame();
const std::string kBody = evaluated_body();
const std::string kBodyUnknown = evaluated_body_with_unknown_keys();

BENCHMARK_CAPTURE(run_frame, alert_frame, kAlert);
BENCHMARK_CAPTURE(run_boost, alert_frame, kAlert);
BENCHMARK_CAPTURE(run_simdjson, alert_frame, kAlert);
BENCHMARK_CAPTURE(run_nlohmann, alert_frame, kAlert);
BENCHMARK_CAPTURE(run_frame, news_frame, kNews);
BENCHMARK_CAPTURE(run_boost, news_frame, kNews);
BENCHMARK_CAPTURE(run_simdjson, news_frame, kNews);
BENCHMARK_CAPTURE(run_nlohmann, news_frame, kNews);
BENCHMARK_CAPTURE(run_ours, evaluated_alert, kBody);
BENCHMARK_CAPTURE(run_boost, evaluated_alert, kBody);
BENCHMARK_CAPTURE(run_simdjson, evaluated_alert, kBody);
BENCHMARK_CAPTURE(run_nlohmann, evaluated_alert, kBody);
BENCHMARK_CAPTURE(run_ours, evaluated_alert_unknown_keys, kBodyUnknown);
BENCHMARK_CAPTURE(run_boost, evaluated_alert_unknown_keys, kBodyUnknown);
BENCHMARK_CAPTURE(run_simdjson, evaluated_alert_unknown_keys, kBodyUnknown);
BENCHMARK_CAPTURE(run_nlohmann, evaluated_alert_unknown_keys, kBodyUnknown);

}  // namespace

BENCHMARK_MAIN();
