// Throughput of reading WebSocket frames, with a plain DOM parse of the same text as reference.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <string>

#include "tallyglass_core/server_message.hpp"

namespace {

// One row is shared by both alert frames, so those two differ only in the order of the envelope
// keys; reverse_split_date is null here, so a null value is read as well.
const std::string kRow =
    R"({"timestamp":"2024-05-01T13:30:00Z","bar_timestamp":"2024-05-01T13:29:00Z","symbol":"ABCD",)"
    R"("alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
    R"("price":12.34,"move_amount":0.56,"move_percent":4.75,"volume":1523400,)"
    R"("volume_display":"1.5M","volume_ratio":3.2,"tier":"A","tier_display":"A",)"
    R"x("details":"Broke high of day 12.30","country":"US","float_display":"12.3M (4.5%)",)x"
    R"("float_shares":12300000,"short_percent":4.5,"reverse_split_date":null,)"
    R"("market_cap_display":"$152M","company_name":"ABCD Therapeutics Inc.",)"
    R"("sector":"Healthcare","industry":"Biotechnology","data_source":"feed",)"
    R"("recommendation":"TAKE","confidence_score":0.82,"historical_win_rate":0.61,)"
    R"("sample_size":214,"reasoning":["Volume 3.2x average","Fresh high of day","Low float"],)"
    R"("reversal_signals":[],"breaking_news_keywords":["FDA","approval"],)"
    R"("has_breaking_news":true,"news_sentiment":0.7,"latest_news_ts":"2024-05-01T13:05:00Z",)"
    R"("news_headline":"ABCD receives FDA approval for lead candidate",)"
    R"("subscription_type":"pro","break_count":3,"acceleration_ratio":1.8,)"
    R"("break_velocity":0.6,"move_from_close":12.5})";

// kRow is defined above in this same translation unit, so it is built before these frames
// concatenate it.
const std::string kAlert = R"({"type":"Alert","data":)" + kRow + "}";
// Here data comes before type, so the whole row precedes the key that names the message; the
// timing next to kAlert shows what that order costs.
const std::string kAlertDataFirst = R"({"data":)" + kRow + R"(,"type":"Alert"})";
const std::string kNews =
    R"({"type":"NewsContext","data":{"symbol":"ABCD","timestamp":"2024-05-01T13:30:00Z",)"
    R"("has_breaking_news":true,"articles":[{"provider":"wire","article_id":"n-1",)"
    R"("headline":"ABCD receives FDA approval","article_time":"2024-05-01T13:05:00Z",)"
    R"("matched_keywords":["FDA","approval"]}],"lookback_minutes":60,"keywords":["FDA"],)"
    R"("news_sentiment":0.7}})";

void read_frames(benchmark::State& state, const std::string& frame) {
  for (auto _ : state) {
    auto message = tallyglass_core::parse_server_message(frame);
    // A frame that fails to parse marks the benchmark as errored, with the error's display text as
    // the reason.
    if (!message) state.SkipWithError(message.error().display().c_str());
    benchmark::DoNotOptimize(message);
  }
  // Bytes per second come from iterations times frame size, so frames of different lengths can be
  // compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void dom_reference(benchmark::State& state, const std::string& frame) {
  for (auto _ : state) {
    // The throwing parse builds only a generic tree: no field is checked and no record is built.
    auto value = boost::json::parse(frame);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// Each capture registers a run named after the function and the tag, with the frame passed as its
// second argument.
BENCHMARK_CAPTURE(read_frames, alert, kAlert);
BENCHMARK_CAPTURE(read_frames, alert_data_first, kAlertDataFirst);
BENCHMARK_CAPTURE(read_frames, news_context, kNews);
BENCHMARK_CAPTURE(dom_reference, boost_json_alert, kAlert);
BENCHMARK_CAPTURE(dom_reference, boost_json_news_context, kNews);

}  // namespace
