// The broker's evaluated alert: one flat JSON object in the body, three nested records in memory
// (EvaluatedAlert holds EnrichedAlert, which holds BaseAlert, which holds AlertDetails).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmore_common/alert_details.hpp"
#include "quillmore_common/alert_enums.hpp"
#include "quillmore_common/read_error.hpp"
#include "quillmore_common/timestamp.hpp"

namespace quillmore_common {

struct BaseAlert {
  std::string symbol;
  UtcTimestamp timestamp;
  AlertType alert_type = AlertType::HodBreak;
  double price = 0;
  std::int64_t volume = 0;
  double volume_ratio = 0;
  TradingSession session = TradingSession::Unknown;
  AlertDetails details;
  std::optional<std::string> data_source;
  bool operator==(const BaseAlert&) const = default;
};

struct EnrichedAlert {
  QualityTier quality_tier = QualityTier::C;
  std::optional<std::string> company_name;
  std::optional<std::string> industry;
  std::optional<std::string> sector;
  std::optional<std::int64_t> avg_volume;
  std::optional<double> gap_percent;
  std::optional<double> previous_close;
  std::optional<double> session_open;
  std::optional<double> short_percent;
  std::optional<double> market_cap;
  std::optional<std::string> country;
  std::optional<std::int64_t> float_shares;
  std::optional<double> true_hod;
  std::optional<std::string> watchlist_source;
  std::optional<UtcTimestamp> reverse_split_date;
  std::optional<bool> is_etf;
  std::optional<double> shortable_indicator;
  std::optional<std::int64_t> shortable_shares;
  std::optional<double> dollar_volume;
  std::optional<bool> has_breaking_news;
  std::optional<std::vector<std::string>> breaking_news_keywords;
  std::optional<float> news_sentiment;
  std::optional<UtcTimestamp> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<bool> is_contract_news;
  std::optional<std::string> subscription_type;
  BaseAlert base;  // flattened: its keys stand in the same JSON object
  bool operator==(const EnrichedAlert&) const = default;
};

struct EvaluatedAlert {
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  std::int32_t total_points = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  std::uint64_t evaluation_latency_us = 0;
  EnrichedAlert enriched;  // flattened: its keys stand in the same JSON object
  bool operator==(const EvaluatedAlert&) const = default;
};

// Reads one broker message body (bytes; UTF-8 is checked inside strings). Either the finished
// record or exactly one reading error; nothing else happens.
std::expected<EvaluatedAlert, ReadError> parse_evaluated_alert(std::string_view body);

}  // namespace quillmore_common
