/*
 * Builds JSON bodies for sample evaluated alerts by filling fixed fmt templates. Every varying
 * field comes from the sample number n through remainders and quotients over the constant tables,
 * so the same n and time always give the same text. sample_evaluated_alert picks the company,
 * alert type, tier, price and optional news fields, formats the time with rfc3339, and nests the
 * type-specific object that details builds. malformed_body gives a short object carrying only a
 * symbol and a recommendation.
 */
#include "sample_alerts.hpp"

#include <fmt/format.h>

#include <array>
#include <ctime>

namespace tallyglass_test {
namespace {

// A listed company with a base price; each sample scales that price by up to 6 percent.
struct Company {
  const char* symbol;
  const char* name;
  const char* sector;
  const char* industry;
  double price;
};

// Chosen by n % 8, so sample 9 reuses the second entry.
constexpr std::array<Company, 8> kCompanies{{
    {"NVTS", "Navitas Semiconductor", "Technology", "Semiconductors", 4.12},
    {"SOUN", "SoundHound AI", "Technology", "Software", 6.85},
    {"MULN", "Mullen Automotive", "Consumer Cyclical", "Auto Manufacturers", 0.42},
    {"HOLO", "MicroCloud Hologram", "Technology", "Hardware", 2.31},
    {"CVNA", "Carvana", "Consumer Cyclical", "Auto Dealerships", 147.2},
    {"BBAI", "BigBear.ai", "Technology", "IT Services", 3.07},
    {"TSLA", "Tesla", "Consumer Cyclical", "Auto Manufacturers", 251.44},
    {"GME", "GameStop", "Consumer Cyclical", "Specialty Retail", 22.9},
}};

// The order must match the case numbers in details: index 0 is hod_break, and index 4 reaches the
// default case, bottom_reversal.
constexpr std::array<const char*, 5> kTypes{"hod_break", "lod_break", "volume_acceleration",
                                            "top_reversal", "bottom_reversal"};
constexpr std::array<const char*, 3> kTiers{"A", "B", "C"};
constexpr std::array<const char*, 3> kRecommendations{"TAKE", "CAUTION", "PASS"};

// Renders UTC time at whole-second precision with a "Z" suffix, so 0 gives "1970-01-01T00:00:00Z".
std::string rfc3339(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Doubled braces in the templates are literal JSON braces for fmt. For n = 0 and type 0,
// break_count is 1 and acceleration_ratio is 1.5.
std::string details(std::uint64_t n, int type, double price, const std::string& bar) {
  switch (type) {
    case 0:
      return fmt::format(
          R"({{"type":"hod_break","previous_hod":{:.2f},"percent_above_hod":{:.2f},"break_count":{},"bar_timestamp":"{}","first_break_ts":"{}","acceleration_ratio":{:.1f}}})",
          price * 0.98, 2.04, 1 + n % 5, bar, bar, 1.5 + static_cast<double>(n % 4));
    case 1:
      return fmt::format(
          R"({{"type":"lod_break","previous_lod":{:.2f},"percent_below_lod":{:.2f},"break_count":{},"bar_timestamp":"{}"}})",
          price * 1.02, 1.96, 1 + n % 3, bar);
    case 2:
      return fmt::format(
          R"({{"type":"volume_acceleration","acceleration_ratio":{:.1f},"early_volume_avg":{},"recent_volume_avg":{},"recent_volume_total":{},"window_seconds":60,"price_change_pct":{:.2f},"bar_timestamp":"{}"}})",
          3.0 + static_cast<double>(n % 5), 12000 + n % 100, 54000 + n % 1000, 540000 + n,
          1.25, bar);
    case 3:
      return fmt::format(
          R"({{"type":"top_reversal","tier":"B","gain_from_recent_low_pct":{:.1f},"hod":{:.2f},"hod_breaks":{},"signals":["rsi_divergence","volume_climax"],"rsi":78.5,"message":"Top reversal"}})",
          12.5, price * 1.03, 2 + n % 3);
    default:
      return fmt::format(
          R"({{"type":"bottom_reversal","tier":"A","decline_from_recent_high_pct":{:.1f},"lod":{:.2f},"lod_breaks":{},"signals":["hammer"],"rsi":null,"message":"Bottom reversal"}})",
          9.5, price * 0.97, 1 + n % 2);
  }
}

}  // namespace

// Worked example for n = 5: company index 5, type 5 % 5 = 0 (hod_break), tier (5 / 2) % 3 = 2
// ("C"), recommendation (5 / 3) % 3 = 1 ("CAUTION"), price = base × 1.05, and news is on because 5
// % 4 == 1.
std::string sample_evaluated_alert(std::uint64_t n, std::int64_t unix_seconds) {
  const Company& c = kCompanies[n % kCompanies.size()];
  const int type = static_cast<int>(n % kTypes.size());
  // The tier advances only every second sample, so it repeats for pairs such as 0 and 1.
  const int tier = static_cast<int>((n / 2) % kTiers.size());
  const double price = c.price * (1.0 + static_cast<double>(n % 7) / 100.0);
  const std::string ts = rfc3339(unix_seconds);
  const bool news = n % 4 == 1;
  std::string news_keys;
  // The news fragment starts with its own comma and is spliced in after float_shares, so leaving
  // it empty still gives valid JSON.
  if (news) {
    news_keys = fmt::format(
        R"(,"has_breaking_news":true,"breaking_news_keywords":["fda","approval"],"news_sentiment":0.72,"latest_news_ts":"{}","news_headline":"{} announces strategic partnership")",
        ts, c.name);
  }
  // Three adjacent raw strings form one template. previous_close is 93 percent of the price, and
  // market_cap is price × 45e6 printed with no decimals.
  return fmt::format(
      R"({{"recommendation":"{}","confidence_score":{:.2f},"total_points":{},"historical_win_rate":0.61,"sample_size":{},"reasoning":["volume surge","clean break"],"evaluation_latency_us":{},)"
      R"("quality_tier":"{}","company_name":"{}","industry":"{}","sector":"{}","previous_close":{:.2f},"short_percent":12.4,"market_cap":{:.0f},"country":"US","float_shares":{})"
      R"({},"symbol":"{}","timestamp":"{}","alert_type":"{}","price":{:.2f},"volume":{},"volume_ratio":{:.1f},"session":"regular","details":{},"data_source":"demo"}})",
      kRecommendations[(n / 3) % 3], 0.55 + static_cast<double>(n % 40) / 100.0, 40 + n % 50,
      100 + n % 300, 800 + n % 400, kTiers[tier], c.name, c.industry, c.sector, price * 0.93,
      price * 45e6, 20'000'000 + (n % 9) * 3'100'000, news_keys, c.symbol, ts, kTypes[type], price,
      150'000 + (n % 17) * 91'000, 2.0 + static_cast<double>(n % 6), details(n, type, price, ts));
}

// Carries only a symbol and a recommendation that is none of the values in kRecommendations.
std::string malformed_body(std::uint64_t n) {
  return fmt::format(R"({{"symbol":"BAD{}","recommendation":"MAYBE"}})", n);
}

}  // namespace tallyglass_test
