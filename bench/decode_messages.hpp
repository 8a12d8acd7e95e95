// The messages that the decoding benchmarks read: an Alert frame and a NewsContext frame as the
// WebSocket server sends them, and an evaluated alert body as the broker delivers it, with all its
// known keys (and once more with keys that no record claims).
#pragma once

#include <string>

namespace decode_messages {

// An evaluated alert with all 42 known keys and HodBreak details.
inline std::string evaluated_body() {
  // Adjacent raw literals join at compile time into one JSON object whose last character is its
  // closing brace, which evaluated_body_with_unknown_keys relies on; the nested details object
  // repeats the alert_type value in its own type key. Being inline, these functions can be defined
  // in this header and included by both decode_bench and decode_profile.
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
inline std::string evaluated_body_with_unknown_keys() {
  // Starts from a fresh copy of the full body, so both messages carry identical known keys.
  std::string b = evaluated_body();
  // Drops the closing brace so that more members can follow; this works only while evaluated_body
  // ends in that brace with no trailing whitespace.
  b.pop_back();
  // The leading comma joins the first new key to the last known one, and the final brace closes
  // the object again. The extra values span strings, numbers, a null, arrays and a nested object,
  // so each kind of JSON value has to be skipped.
  b += R"(,"trace_id":"7f3c9a12-41d2-4f0e-9b7a-2c1e5d8f6a90","pipeline_version":"2.14.1",)"
       R"("evaluator_host":"eval-03.internal","retry_count":0,"tags":["momentum","gap","news"],)"
       R"("scores":{"momentum":0.91,"volume":0.88,"news":0.77},"debug":null,"shard":7,)"
       R"("received_at":"2024-05-01T13:30:05.251Z","raw_flags":[true,false,true]})";
  // The result is the original body plus the extra members, so the size difference between the two
  // messages is exactly the unknown keys' bytes.
  return b;
}

// An Alert frame: a ready-made row with all 41 keys.
inline std::string alert_frame() {
  // The x delimiter is needed because the text contains a closing parenthesis followed by a quote,
  // as in the details and float_display values, which would end a plain raw string early;
  // reversal_signals is an empty array, so that case is decoded too.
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
inline std::string news_frame() {
  // Collects the comma-separated article objects that are spliced into the articles array below.
  std::string articles;
  const char* providers[] = {"benzinga", "globenewswire", "reuters"};
  // For each i from 0 to 2, to_string(i) splices one digit into both the article id and the
  // article time, so for i = 1 both carry a 1 at that spot and no two articles are byte-identical.
  for (int i = 0; i < 3; ++i) {
    // A comma goes before every article but the first, so the array has neither a leading nor a
    // trailing comma.
    if (i > 0) articles += ',';
    articles +=
        R"({"provider":")" + std::string(providers[i]) + R"(","article_id":"art-2024050113)" +
        std::to_string(i) +
        R"(7731","headline":"Acme Therapeutics receives FDA approval )"
        R"(for lead candidate, shares jump in early trading","article_time":"2024-05-01T13:0)" +
        std::to_string(i) + R"(:12Z","matched_keywords":["FDA","approval"]})";
  }
  // The two leading literals join into one character array, and adding articles turns the whole
  // expression into a std::string.
  return R"({"type":"NewsContext","data":{"symbol":"ACME","timestamp":"2024-05-01T13:30:05Z",)"
         R"("has_breaking_news":true,"articles":[)" +
         articles +
         R"(],"lookback_minutes":60,"keywords":["FDA","approval","phase 3"],"news_sentiment":0.82}})";
}

}  // namespace decode_messages
