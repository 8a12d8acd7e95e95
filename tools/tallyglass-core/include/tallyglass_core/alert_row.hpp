// AlertRow: the display row. The WebSocket server sends it ready-made; the terminal builds it from
// an EvaluatedAlert. Raw values stand beside texts already prepared for display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillmore_common/alert_enums.hpp"
#include "quillmore_common/timestamp.hpp"

namespace tallyglass_core {

using quillmore_common::AlertType;
using quillmore_common::LocalTimestamp;
using quillmore_common::QualityTier;
using quillmore_common::TradeRecommendation;
using quillmore_common::UtcTimestamp;

// Each of its 41 members is read under the key of the same name by the Record in
// json/alert_row.hpp, so a member added here is read only once a field for it is listed there too.
struct AlertRow {
  LocalTimestamp timestamp;
  // The std::optional members are exactly the ones the reader lists with the optional flag.
  std::optional<LocalTimestamp> bar_timestamp;
  std::string symbol;
  AlertType alert_type = AlertType::HodBreak;
  // Read from "alert_type_code", which the benchmark's messages send as "H"; the space is only the
  // value before reading.
  char32_t alert_type_code = U' ';  // one Unicode code point
  std::string alert_type_display;
  double price = 0;
  double move_amount = 0;
  double move_percent = 0;
  std::int64_t volume = 0;
  std::string volume_display;
  double volume_ratio = 0;
  QualityTier tier = QualityTier::C;
  std::string tier_display;
  std::string details;
  std::optional<std::string> country;
  std::optional<std::string> float_display;
  std::optional<std::int64_t> float_shares;
  std::optional<double> short_percent;
  std::optional<UtcTimestamp> reverse_split_date;
  std::optional<std::string> market_cap_display;
  std::optional<std::string> company_name;
  std::optional<std::string> sector;
  std::optional<std::string> industry;
  std::optional<std::string> data_source;
  TradeRecommendation recommendation = TradeRecommendation::Pass;
  double confidence_score = 0;
  std::optional<double> historical_win_rate;
  std::optional<std::int32_t> sample_size;
  std::vector<std::string> reasoning;
  // This member, breaking_news_keywords and has_breaking_news are listed by the reader as
  // defaulted, unlike reasoning above, which carries no flag.
  std::vector<std::string> reversal_signals;
  std::vector<std::string> breaking_news_keywords;
  bool has_breaking_news = false;
  std::optional<float> news_sentiment;
  std::optional<std::string> latest_news_ts;
  std::optional<std::string> news_headline;
  std::optional<std::string> subscription_type;
  std::optional<std::uint32_t> break_count;
  std::optional<double> acceleration_ratio;
  std::optional<double> break_velocity;
  std::optional<double> move_from_close;

  // Compares member by member, and event::Row's own comparison rests on it; a NaN in any double
  // member makes a row unequal to itself.
  bool operator==(const AlertRow&) const = default;
};

}  // namespace tallyglass_core
