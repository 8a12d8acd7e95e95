// Row building from broker alerts, under a fixed time zone (America/New_York).
#include "display/row_building.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace tallyglass_tui {
namespace {

using namespace quillmore_common;
using tallyglass_core::AlertRow;

// The same wall time falls in the two offset periods: summer is 4 hours behind UTC and winter 5.
constexpr std::int64_t kSummer = 1714570200;  // 2024-05-01T13:30:00Z, New York at -04:00
constexpr std::int64_t kWinter = 1705325400;  // 2024-01-15T13:30:00Z, New York at -05:00
constexpr std::int32_t kEdt = -4 * 3600;
constexpr std::int32_t kEst = -5 * 3600;

class RowBuilding : public ::testing::Test {
 protected:
  // Every test pins the local time zone and reloads it with tzset, so local offsets in expected
  // rows are fixed as kEdt and kEst.
  void SetUp() override {
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
};

EvaluatedAlert alert(AlertDetails details, AlertType type = AlertType::HodBreak) {
  EvaluatedAlert a;
  a.recommendation = TradeRecommendation::Take;
  a.confidence_score = 0.82;
  a.total_points = 7;
  a.historical_win_rate = 0.61;
  a.sample_size = 140;
  a.reasoning = {"strong volume", "clean break"};
  a.evaluation_latency_us = 120;
  auto& e = a.enriched;
  e.quality_tier = QualityTier::A;
  e.company_name = "Navitas Semiconductor";
  e.industry = "Semiconductors";
  e.sector = "Technology";
  e.country = "US";
  e.previous_close = 4.0;
  e.short_percent = 12.3;
  e.market_cap = 1'234'567'890;
  e.float_shares = 15'200'000;
  e.reverse_split_date = UtcTimestamp{1713146400, 0};
  e.has_breaking_news = true;
  e.breaking_news_keywords = std::vector<std::string>{"merger"};
  e.news_sentiment = 0.75f;
  e.latest_news_ts = UtcTimestamp{kSummer - 300, 0};
  e.news_headline = "Navitas to merge";
  e.subscription_type = "premium";
  auto& b = e.base;
  b.symbol = "NVTS";
  b.timestamp = {kSummer, 500'000'000};
  b.alert_type = type;
  b.price = 4.4;
  b.volume = 2'500'000;
  b.volume_ratio = 3.5;
  b.session = TradingSession::Regular;
  b.details = std::move(details);
  b.data_source = "polygon";
  return a;
}

// The bar time is in winter, so the built row must use the offset of that instant and not the
// alert's.
HodBreak hod_break() {
  HodBreak d;
  d.previous_hod = 4.2;
  d.percent_above_hod = 4.76;
  d.break_count = 4;
  d.bar_timestamp = UtcTimestamp{kWinter, 0};  // another offset than the alert's own time
  d.first_break_ts = UtcTimestamp{kSummer - 120, 500'000'000};
  d.acceleration_ratio = 2.5;
  return d;
}

// Full row from alert_row_from_evaluated. The news time, five minutes before the alert, becomes a
// UTC text, and the move from close is 4.4 against 4.0, giving 10%.
TEST_F(RowBuilding, HodBreakRowWhole) {
  AlertRow expected;
  expected.timestamp = {{kSummer, 500'000'000}, kEdt};
  expected.bar_timestamp = LocalTimestamp{{kWinter, 0}, kEst};
  expected.symbol = "NVTS";
  expected.alert_type = AlertType::HodBreak;
  expected.alert_type_code = U'H';
  expected.alert_type_display = "HOD Break";
  expected.price = 4.4;
  expected.move_amount = 0.20000000000000018;  // price 4.4 over the level 4.2, in doubles
  expected.move_percent = 4.76;
  expected.volume = 2'500'000;
  expected.volume_display = "2.5M";
  expected.volume_ratio = 3.5;
  expected.tier = QualityTier::A;
  expected.tier_display = "A";
  expected.details = "Lvl: $4.20";
  expected.country = "US";
  expected.float_display = "15.2M(12%)";
  expected.float_shares = 15'200'000;
  expected.short_percent = 12.3;
  expected.reverse_split_date = UtcTimestamp{1713146400, 0};
  expected.market_cap_display = "$1.2B";
  expected.company_name = "Navitas Semiconductor";
  expected.sector = "Technology";
  expected.industry = "Semiconductors";
  expected.data_source = "polygon";
  expected.recommendation = TradeRecommendation::Take;
  expected.confidence_score = 0.82;
  expected.historical_win_rate = 0.61;
  expected.sample_size = 140;
  expected.reasoning = {"strong volume", "clean break"};
  expected.breaking_news_keywords = {"merger"};
  expected.has_breaking_news = true;
  expected.news_sentiment = 0.75f;
  expected.latest_news_ts = "2024-05-01T13:25:00+00:00";
  expected.news_headline = "Navitas to merge";
  expected.subscription_type = "premium";
  expected.break_count = 4;
  expected.acceleration_ratio = 2.5;
  expected.break_velocity = 2.0;                  // 4 breaks in 120 s
  expected.move_from_close = 10.000000000000009;  // 4.4 against a close of 4.0, in doubles
  EXPECT_EQ(alert_row_from_evaluated(alert(hod_break())), expected);

  // build_alert_row_fields fills the same fields but leaves the evaluation placeholders: Caution,
  // confidence 0, and no win rate, sample size or reasoning.
  AlertRow placeholders = build_alert_row_fields(alert(hod_break()));
  expected.recommendation = TradeRecommendation::Caution;
  expected.confidence_score = 0;
  expected.historical_win_rate.reset();
  expected.sample_size.reset();
  expected.reasoning.clear();
  EXPECT_EQ(placeholders, expected);
}

TEST_F(RowBuilding, BreakVelocity) {
  struct Case {
    std::uint32_t breaks;
    std::optional<UtcTimestamp> first_break;
    std::optional<double> velocity;
  };
  // Velocity is breaks per minute over the whole seconds from the first break to the alert. For
  // example, 4 breaks in 120 s gives 2.0. 30.9 s truncates to 30, so 4/30*60 = 8.0.
  const Case cases[] = {
      {1, UtcTimestamp{kSummer - 120, 500'000'000}, std::nullopt},
      {4, UtcTimestamp{kSummer - 120, 500'000'000}, 2.0},
      {4, UtcTimestamp{kSummer - 31, 600'000'000}, 8.0},  // 30.9 s counts as 30
      {4, UtcTimestamp{kSummer, 0}, std::nullopt},        // 0.5 s before counts as 0
      {4, UtcTimestamp{kSummer + 10, 0}, std::nullopt},   // after the alert
      {4, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    HodBreak d = hod_break();
    d.break_count = c.breaks;
    d.first_break_ts = c.first_break;
    AlertRow row = build_alert_row_fields(alert(d));
    EXPECT_EQ(row.break_velocity, c.velocity) << c.breaks;
    EXPECT_EQ(row.break_count, c.breaks);
  }
}

TEST_F(RowBuilding, MoveFromClose) {
  struct Case {
    std::optional<double> previous_close;
    std::optional<double> move;
  };
  // Price 11 against a close of 10 gives 10%. A close of zero, below zero, NaN or absent gives no
  // value.
  const Case cases[] = {{10.0, 10.0},
                        {0.0, std::nullopt},
                        {-1.0, std::nullopt},
                        {std::nullopt, std::nullopt},
                        {std::nan(""), std::nullopt}};
  for (const Case& c : cases) {
    EvaluatedAlert a = alert(hod_break());
    a.enriched.base.price = 11.0;
    a.enriched.previous_close = c.previous_close;
    EXPECT_EQ(build_alert_row_fields(a).move_from_close, c.move);
  }
}

TEST_F(RowBuilding, LodBreak) {
  LodBreak d;
  d.previous_lod = 4.5;
  d.percent_below_lod = 3.2;
  d.break_count = 3;
  d.bar_timestamp = UtcTimestamp{kSummer - 60, 0};
  d.first_break_ts = UtcTimestamp{kSummer - 600, 0};
  AlertRow row = build_alert_row_fields(alert(d, AlertType::LodBreak));
  EXPECT_EQ(row.alert_type_display, "LOD Break");
  EXPECT_EQ(row.alert_type_code, U'L');
  // The move is the price minus the low: 4.4 − 4.5 in doubles. The percent is the negated percent
  // below the low.
  EXPECT_DOUBLE_EQ(row.move_amount, -0.09999999999999964);
  EXPECT_EQ(row.move_percent, -3.2);
  EXPECT_EQ(row.details, "Lvl: $4.50");
  EXPECT_EQ(row.bar_timestamp, (LocalTimestamp{{kSummer - 60, 0}, kEdt}));
  EXPECT_EQ(row.break_count, std::nullopt);
  EXPECT_EQ(row.break_velocity, std::nullopt);
  EXPECT_EQ(row.move_from_close, std::nullopt);
  EXPECT_EQ(row.acceleration_ratio, std::nullopt);
  EXPECT_TRUE(row.reversal_signals.empty());
}

TEST_F(RowBuilding, VolumeAccelerationWithoutPriceChange) {
  VolumeAcceleration d;
  d.acceleration_ratio = 4.2;
  d.early_volume_avg = 1000;
  d.recent_volume_avg = 4200;
  AlertRow row = build_alert_row_fields(alert(d, AlertType::VolumeAcceleration));
  EXPECT_EQ(row.alert_type_display, "Volume Accel");
  EXPECT_EQ(row.alert_type_code, U'V');
  // Without price_change_pct the move is zero. The acceleration ratio shows only in the details
  // text, not in the row's acceleration field.
  EXPECT_EQ(row.move_amount, 0);
  EXPECT_EQ(row.move_percent, 0);
  EXPECT_EQ(row.details, "4.2x accel");
  EXPECT_EQ(row.acceleration_ratio, std::nullopt);
  EXPECT_EQ(row.bar_timestamp, std::nullopt);
  EXPECT_EQ(row.break_count, std::nullopt);
  d.price_change_pct = 1.25;
  // The default HodBreak type is used here, yet the percent still comes from the volume details.
  EXPECT_EQ(build_alert_row_fields(alert(d)).move_percent, 1.25);
}

TEST_F(RowBuilding, Reversals) {
  TopReversal top;
  top.gain_from_recent_low_pct = 18.5;
  top.hod = 4.6;
  top.signals = {"rsi_divergence", "volume_climax", "shooting_star"};
  AlertRow row = build_alert_row_fields(alert(top, AlertType::TopReversal));
  EXPECT_EQ(row.alert_type_display, "Top Reversal");
  EXPECT_EQ(row.alert_type_code, U'T');
  // The top move is price minus high, 4.4 − 4.6. The percent is the gain from the recent low, and
  // the details count the signals.
  EXPECT_DOUBLE_EQ(row.move_amount, -0.1999999999999993);
  EXPECT_EQ(row.move_percent, 18.5);
  EXPECT_EQ(row.details, "3 signals");
  EXPECT_EQ(row.reversal_signals, top.signals);
  EXPECT_EQ(row.bar_timestamp, std::nullopt);
  EXPECT_EQ(row.break_count, std::nullopt);

  BottomReversal bottom;
  bottom.decline_from_recent_high_pct = 9.5;
  bottom.lod = 4.1;
  bottom.signals = {"hammer", "rsi_oversold", "volume_climax"};
  row = build_alert_row_fields(alert(bottom, AlertType::BottomReversal));
  EXPECT_EQ(row.alert_type_display, "Bottom Reversal");
  EXPECT_EQ(row.alert_type_code, U'B');
  // The bottom move is 4.1 − 4.4 in doubles, and the percent is the negated decline from the
  // recent high.
  EXPECT_DOUBLE_EQ(row.move_amount, -0.3000000000000007);
  EXPECT_EQ(row.move_percent, -9.5);
  EXPECT_EQ(row.details, "3 signals");
  EXPECT_EQ(row.reversal_signals, bottom.signals);
}

TEST_F(RowBuilding, NameFollowsTheTypeValuesFollowTheDetails) {
  // The type name and code come from alert_type, while the details text and break count come from
  // the details alternative actually held.
  AlertRow row = build_alert_row_fields(alert(hod_break(), AlertType::BottomReversal));
  EXPECT_EQ(row.alert_type, AlertType::BottomReversal);
  EXPECT_EQ(row.alert_type_display, "Bottom Reversal");
  EXPECT_EQ(row.alert_type_code, U'B');
  EXPECT_EQ(row.details, "Lvl: $4.20");
  EXPECT_EQ(row.break_count, 4u);
}

// A default EnrichedAlert leaves every enrichment-derived field empty, and the tier falls back to
// C.
TEST_F(RowBuilding, AbsentEnrichment) {
  EvaluatedAlert a = alert(hod_break());
  EnrichedAlert bare;
  bare.base = a.enriched.base;
  a.enriched = bare;
  AlertRow row = build_alert_row_fields(a);
  EXPECT_FALSE(row.has_breaking_news);
  EXPECT_TRUE(row.breaking_news_keywords.empty());
  EXPECT_EQ(row.float_display, std::nullopt);
  EXPECT_EQ(row.market_cap_display, std::nullopt);
  EXPECT_EQ(row.latest_news_ts, std::nullopt);
  EXPECT_EQ(row.news_sentiment, std::nullopt);
  EXPECT_EQ(row.move_from_close, std::nullopt);
  EXPECT_EQ(row.tier_display, "C");
}

TEST_F(RowBuilding, LatestNewsTimeInUtcWithTheFewestExactFractionDigits) {
  struct Case {
    UtcTimestamp t;
    const char* text;
  };
  // Fractions use 0, 3, 6 or 9 digits, the fewest that are exact. For example, 123,400,000 ns
  // needs 6 digits and 5,000 ns shows as .000005.
  const Case cases[] = {
      {{kSummer, 0}, "2024-05-01T13:30:00+00:00"},
      {{kSummer, 120'000'000}, "2024-05-01T13:30:00.120+00:00"},
      {{kSummer, 123'400'000}, "2024-05-01T13:30:00.123400+00:00"},
      {{kSummer, 5'000}, "2024-05-01T13:30:00.000005+00:00"},
      {{kSummer, 123'456'789}, "2024-05-01T13:30:00.123456789+00:00"},
      {{kSummer, 1}, "2024-05-01T13:30:00.000000001+00:00"},
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
      {{253402300799, 999'000'000}, "9999-12-31T23:59:59.999+00:00"},
  };
  for (const Case& c : cases) {
    EvaluatedAlert a = alert(hod_break());
    a.enriched.latest_news_ts = c.t;
    EXPECT_EQ(build_alert_row_fields(a).latest_news_ts, c.text);
  }
}

TEST(FormatCount, UnitBoundaries) {
  // The unit is chosen before rounding, so 999,999 shows as "1000K". K has no decimal while M and
  // B have one, and negatives stay unscaled.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1'000, "1K"},
      {999'999, "1000K"},
      {1'000'000, "1.0M"},
      {999'999'999, "1000.0M"},
      {1'000'000'000, "1.0B"},
      {-5'000'000, "-5000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036.9B"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(format_count(n), text) << n;
}

TEST(FormatDollars, UnitBoundaries) {
  // Dollars use no decimal for K and M and one for B. Positive infinity takes the B unit, while
  // NaN and negative infinity stay plain.
  const std::pair<double, const char*> cases[] = {
      {999.4, "$999"},
      {1'000, "$1K"},
      {999'999.4, "$1000K"},
      {1e6, "$1M"},
      {1e9, "$1.0B"},
      {1'234'567'890, "$1.2B"},
      {-2'500, "$-2500"},
      {std::nan(""), "$NaN"},
      {INFINITY, "$infB"},
      {-INFINITY, "$-inf"},
      {0, "$0"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(format_dollars(x), text) << x;
}

TEST(VolumeAndFloatTexts, Forms) {
  // Volume never goes past M: 2.5e9 shows as 2500.0M. 1,500 rounds to "2K".
  EXPECT_EQ(volume_text(2'500'000'000), "2500.0M");
  EXPECT_EQ(volume_text(1'500), "2K");
  EXPECT_EQ(volume_text(999), "999");
  EXPECT_EQ(volume_text(-7), "-7");
  // The short percent is rounded to a whole number. Without float shares there is no text, even
  // when a short percent is given.
  EXPECT_EQ(float_text(15'200'000, 12.3), "15.2M(12%)");
  EXPECT_EQ(float_text(15'200'000, std::nullopt), "15.2M");
  EXPECT_EQ(float_text(std::nullopt, 12.3), std::nullopt);
  EXPECT_EQ(float_text(800, std::nan("")), "800(NaN%)");
}

}  // namespace
}  // namespace tallyglass_tui
