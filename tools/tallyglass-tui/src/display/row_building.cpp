/*
 * Builds the display row from an evaluated alert. build_alert_row_fields copies the shared values,
 * renders the volume, float and market-cap texts and converts times to local; apply_details then
 * sets the values that depend on the kind of alert. alert_row_from_evaluated replaces the
 * evaluation placeholders last. Every rounded text goes through with_unit or append_fixed, so
 * rounding follows append_fixed's rules.
 */
#include "display/row_building.hpp"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

#include "display/alert_kinds.hpp"
#include "display/number_text.hpp"
#include "display/time_text.hpp"

namespace tallyglass_tui {

using quillmore_common::EvaluatedAlert;
using quillmore_common::to_local;
using quillmore_common::TradeRecommendation;
using tallyglass_core::AlertRow;

namespace {

// The prefix, the value fixed to `digits` places, then the unit: ("$", 34.2, 0, "M") gives "$34M".
std::string with_unit(std::string_view prefix, double value, int digits, std::string_view unit) {
  std::string out(prefix);
  append_fixed(out, value, digits);
  out += unit;
  return out;
}

// Whole seconds from `from` to `to`, cut toward zero.
std::int64_t whole_seconds_between(UtcTimestamp from, UtcTimestamp to) {
  std::int64_t seconds = to.unix_seconds - from.unix_seconds;
  std::int64_t nanos = static_cast<std::int64_t>(to.nanoseconds) - from.nanoseconds;
  // A second is borrowed when the nanoseconds run against the seconds: from 10.8 s to 12.3 s gives
  // 2 - 1 = 1, and from 12.3 s to 10.8 s gives -2 + 1 = -1.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

std::optional<double> break_velocity(std::uint32_t break_count,
                                     std::optional<UtcTimestamp> first_break, UtcTimestamp at) {
  // A rate needs a second break and the first break's time; a single break has none.
  if (break_count <= 1 || !first_break) return std::nullopt;
  // Breaks per minute since the first break: 3 breaks, the first 90 s before `at`, give 3 / 1.5 =
  // 2.
  double minutes = static_cast<double>(whole_seconds_between(*first_break, at)) / 60.0;
  // Zero or negative minutes (first break within the same second, or after `at`) give no rate
  // rather than a division by them.
  if (!(minutes > 0)) return std::nullopt;
  return static_cast<double>(break_count) / minutes;
}

std::optional<quillmore_common::LocalTimestamp> local(std::optional<UtcTimestamp> t) {
  if (!t) return std::nullopt;
  return to_local(*t);
}

std::string signals_text(std::size_t n) {
  return fmt::format("{} signals", n);
}

// The values that follow the kind of details (not the base alert_type).
void apply_details(AlertRow& row, const quillmore_common::EnrichedAlert& enriched) {
  const auto& base = enriched.base;
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, quillmore_common::HodBreak>) {
          row.bar_timestamp = local(d.bar_timestamp);
          row.move_amount = base.price - d.previous_hod;
          row.move_percent = d.percent_above_hod;
          row.details = with_unit("Lvl: $", d.previous_hod, 2, "");
          row.break_count = d.break_count;
          row.break_velocity = break_velocity(d.break_count, d.first_break_ts, base.timestamp);
          // Only a positive previous close is used, which keeps the division defined: price 11
          // over close 10 gives 10.
          if (enriched.previous_close && *enriched.previous_close > 0) {
            double close = *enriched.previous_close;
            row.move_from_close = (base.price - close) / close * 100;
          }
          row.acceleration_ratio = d.acceleration_ratio;
        } else if constexpr (std::is_same_v<D, quillmore_common::LodBreak>) {
          row.bar_timestamp = local(d.bar_timestamp);
          row.move_amount = base.price - d.previous_lod;
          // The percent below the low is negated, so a downward break shows a negative move.
          row.move_percent = -d.percent_below_lod;
          row.details = with_unit("Lvl: $", d.previous_lod, 2, "");
        } else if constexpr (std::is_same_v<D, quillmore_common::VolumeAcceleration>) {
          row.bar_timestamp = local(d.bar_timestamp);
          // A volume acceleration has no level: its move amount is zero, and a missing price
          // change counts as 0.
          row.move_amount = 0;
          row.move_percent = d.price_change_pct.value_or(0);
          row.details = with_unit("", d.acceleration_ratio, 1, "x accel");
        } else if constexpr (std::is_same_v<D, quillmore_common::TopReversal>) {
          row.move_amount = base.price - d.hod;
          row.move_percent = d.gain_from_recent_low_pct;
          row.details = signals_text(d.signals.size());
          row.reversal_signals = d.signals;
        } else {
          // Any other alternative of the details variant fails to compile here instead of falling
          // through.
          static_assert(std::is_same_v<D, quillmore_common::BottomReversal>);
          // The low minus the price, with the decline negated so that the move shows negative.
          row.move_amount = d.lod - base.price;
          row.move_percent = -d.decline_from_recent_high_pct;
          row.details = signals_text(d.signals.size());
          row.reversal_signals = d.signals;
        }
      },
      base.details);
}

}  // namespace

std::string format_count(std::int64_t n) {
  double x = static_cast<double>(n);
  // Each step starts where the one below would need four digits: 56,789 gives "57K" and 1,234,567
  // gives "1.2M". A negative count falls through to the plain integer.
  if (n > 999'999'999) return with_unit("", x / 1e9, 1, "B");
  if (n > 999'999) return with_unit("", x / 1e6, 1, "M");
  if (n > 999) return with_unit("", x / 1e3, 0, "K");
  return fmt::format("{}", n);
}

std::string format_dollars(double x) {
  // Unlike format_count, the steps start at the round value and only billions keep a decimal:
  // 1,500,000,000 gives "$1.5B".
  if (x >= 1e9) return with_unit("$", x / 1e9, 1, "B");
  if (x >= 1e6) return with_unit("$", x / 1e6, 0, "M");
  if (x >= 1e3) return with_unit("$", x / 1e3, 0, "K");
  return with_unit("$", x, 0, "");
}

std::string volume_text(std::int64_t volume) {
  double x = static_cast<double>(volume);
  // With no billion step, a large volume stays in millions: 2,500,000,000 gives "2500.0M".
  if (volume > 999'999) return with_unit("", x / 1e6, 1, "M");
  if (volume > 999) return with_unit("", x / 1e3, 0, "K");
  return fmt::format("{}", volume);
}

std::optional<std::string> float_text(std::optional<std::int64_t> float_shares,
                                      std::optional<double> short_percent) {
  if (!float_shares) return std::nullopt;
  std::string text = format_count(*float_shares);
  if (short_percent) {
    text += '(';
    append_fixed(text, *short_percent, 0);
    text += "%)";
  }
  return text;
}

AlertRow build_alert_row_fields(const EvaluatedAlert& alert) {
  const auto& enriched = alert.enriched;
  const auto& base = enriched.base;
  AlertRow row;
  row.timestamp = to_local(base.timestamp);
  row.symbol = base.symbol;
  row.alert_type = base.alert_type;
  const AlertTypeFacts& type = facts_of(base.alert_type);
  row.alert_type_code = type.code;
  row.alert_type_display = type.name;
  row.price = base.price;
  row.volume = base.volume;
  row.volume_display = volume_text(base.volume);
  row.volume_ratio = base.volume_ratio;
  row.tier = enriched.quality_tier;
  row.tier_display = facts_of(enriched.quality_tier).letter;
  row.country = enriched.country;
  row.float_display = float_text(enriched.float_shares, enriched.short_percent);
  row.float_shares = enriched.float_shares;
  row.short_percent = enriched.short_percent;
  row.reverse_split_date = enriched.reverse_split_date;
  if (enriched.market_cap) row.market_cap_display = format_dollars(*enriched.market_cap);
  row.company_name = enriched.company_name;
  row.sector = enriched.sector;
  row.industry = enriched.industry;
  row.data_source = base.data_source;
  row.recommendation = TradeRecommendation::Caution;
  row.confidence_score = 0;
  row.historical_win_rate = std::nullopt;
  row.sample_size = std::nullopt;
  row.reasoning.clear();
  // Missing keywords and a missing flag become an empty list and false, so the row always holds a
  // definite value.
  row.breaking_news_keywords = enriched.breaking_news_keywords.value_or(std::vector<std::string>{});
  row.has_breaking_news = enriched.has_breaking_news.value_or(false);
  row.news_sentiment = enriched.news_sentiment;
  if (enriched.latest_news_ts) row.latest_news_ts = rfc3339_utc(*enriched.latest_news_ts);
  row.news_headline = enriched.news_headline;
  row.subscription_type = enriched.subscription_type;
  apply_details(row, enriched);
  return row;
}

AlertRow alert_row_from_evaluated(const EvaluatedAlert& alert) {
  AlertRow row = build_alert_row_fields(alert);
  row.recommendation = alert.recommendation;
  row.confidence_score = alert.confidence_score;
  row.historical_win_rate = alert.historical_win_rate;
  row.sample_size = alert.sample_size;
  row.reasoning = alert.reasoning;
  return row;
}

}  // namespace tallyglass_tui
