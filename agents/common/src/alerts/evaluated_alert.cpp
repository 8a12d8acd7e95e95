// The broker message body: EvaluatedAlert's own keys on the text path, everything else buffered
// and shared out to EnrichedAlert and then BaseAlert.
#include "quillmore_common/evaluated_alert.hpp"

#include "quillmore_common/alert_readers.hpp"
#include "quillmore_common/json/alert_enums.hpp"
#include "quillmore_common/json/record.hpp"

namespace quillmore_common {
namespace json {

// Codec used for AlertDetails fields. From text it first tries the straight read. If that fails,
// it rewinds to the opening brace and clears out, then buffers the whole value and reads it as
// from_value would. Both routes therefore accept the same input and report the same errors.
struct AlertDetailsCodec {
  using type = AlertDetails;
  // From the text it is read straight only through variants whose fields all read alike, and is
  // otherwise buffered first, so it reads as it would from a buffered value.
  static constexpr bool reads_alike = true;
  static bool from_text(Reader& r, AlertDetails& out) {
    if (r.peek() == '{') {
      const Reader::Mark mark = r.mark();
      if (alert_details_straight_from_json(r, out)) return true;
      // Without the rewind, the buffered read would start partway through the object and miss the
      // members that were already consumed.
      r.rewind(mark);
      // The straight attempt may have emplaced a variant and filled some of its fields; resetting
      // out keeps those partial values from leaking into the buffered result.
      out = AlertDetails{};
    }
    // Non-object input (an array or a wrong kind) goes straight to the buffered path, which
    // handles the array form and the type errors.
    Value v;
    if (!r.buffer_value(v)) return false;
    if (alert_details_from_content(r, v, out)) return true;
    r.fix_position();
    return false;
  }
  static bool from_value(Reader& r, const Value& v, AlertDetails& out) {
    return alert_details_from_content(r, v, out);
  }
};

// With this specialization, every AlertDetails field, such as BaseAlert::details, uses
// AlertDetailsCodec without naming it in the field table.
template <>
struct DefaultCodec<AlertDetails> {
  using type = AlertDetailsCodec;
};

template <>
struct Record<BaseAlert> {
  static constexpr std::string_view expecting = "struct BaseAlert";
  static constexpr auto fields = std::tuple{
      field<&BaseAlert::symbol>("symbol"),
      field<&BaseAlert::timestamp>("timestamp"),
      field<&BaseAlert::alert_type>("alert_type"),
      field<&BaseAlert::price>("price"),
      field<&BaseAlert::volume>("volume"),
      field<&BaseAlert::volume_ratio>("volume_ratio"),
      field<&BaseAlert::session>("session"),
      field<&BaseAlert::details>("details"),
      field<&BaseAlert::data_source>("data_source", optional),
  };
};

template <>
struct Record<EnrichedAlert> {
  static constexpr std::string_view expecting = "struct EnrichedAlert";
  static constexpr auto fields = std::tuple{
      field<&EnrichedAlert::quality_tier, EnumCodec<QualityTier, UnitValue::null_only>>(
          "quality_tier"),
      field<&EnrichedAlert::company_name>("company_name", optional),
      field<&EnrichedAlert::industry>("industry", optional),
      field<&EnrichedAlert::sector>("sector", optional),
      field<&EnrichedAlert::avg_volume>("avg_volume", optional),
      field<&EnrichedAlert::gap_percent>("gap_percent", optional),
      field<&EnrichedAlert::previous_close>("previous_close", optional),
      field<&EnrichedAlert::session_open>("session_open", optional),
      field<&EnrichedAlert::short_percent>("short_percent", optional),
      field<&EnrichedAlert::market_cap>("market_cap", optional),
      field<&EnrichedAlert::country>("country", optional),
      field<&EnrichedAlert::float_shares>("float_shares", optional),
      field<&EnrichedAlert::true_hod>("true_hod", optional),
      field<&EnrichedAlert::watchlist_source>("watchlist_source", optional),
      field<&EnrichedAlert::reverse_split_date>("reverse_split_date", optional),
      field<&EnrichedAlert::is_etf>("is_etf", optional),
      field<&EnrichedAlert::shortable_indicator>("shortable_indicator", optional),
      field<&EnrichedAlert::shortable_shares>("shortable_shares", optional),
      field<&EnrichedAlert::dollar_volume>("dollar_volume", optional),
      field<&EnrichedAlert::has_breaking_news>("has_breaking_news", optional),
      field<&EnrichedAlert::breaking_news_keywords>("breaking_news_keywords", optional),
      field<&EnrichedAlert::news_sentiment>("news_sentiment", optional),
      field<&EnrichedAlert::latest_news_ts>("latest_news_ts", optional),
      field<&EnrichedAlert::news_headline>("news_headline", optional),
      field<&EnrichedAlert::is_contract_news>("is_contract_news", optional),
      field<&EnrichedAlert::subscription_type>("subscription_type", optional),
  };
  // Keys this table does not list are passed on to the base member's record, so one flat JSON
  // object fills both EnrichedAlert and its BaseAlert.
  static constexpr auto merged = json::merged<&EnrichedAlert::base>();
};

template <>
struct Record<EvaluatedAlert> {
  static constexpr std::string_view expecting = "struct EvaluatedAlert";
  static constexpr auto fields = std::tuple{
      field<&EvaluatedAlert::recommendation>("recommendation"),
      field<&EvaluatedAlert::confidence_score>("confidence_score"),
      field<&EvaluatedAlert::total_points>("total_points", defaulted),
      field<&EvaluatedAlert::historical_win_rate>("historical_win_rate", optional),
      field<&EvaluatedAlert::sample_size>("sample_size", optional),
      field<&EvaluatedAlert::reasoning>("reasoning"),
      field<&EvaluatedAlert::evaluation_latency_us>("evaluation_latency_us"),
  };
  // This chains with EnrichedAlert's merge. For example, a top-level "symbol" is not found in this
  // table or in EnrichedAlert's, and ends up in enriched.base.symbol.
  static constexpr auto merged = json::merged<&EvaluatedAlert::enriched>();
};

}  // namespace json

// These read an already buffered span of object members using the record tables above, including
// their merged members.
bool enriched_alert_from_entries(json::Reader& r, std::span<const json::Member> entries,
                                 EnrichedAlert& out) {
  return json::read_entries(r, entries, out);
}

bool base_alert_from_entries(json::Reader& r, std::span<const json::Member> entries,
                             BaseAlert& out) {
  return json::read_entries(r, entries, out);
}

// The whole body must form one EvaluatedAlert document. A failure returns the reader's ReadError,
// with its message and line and column.
std::expected<EvaluatedAlert, ReadError> parse_evaluated_alert(std::string_view body) {
  return json::parse_document<EvaluatedAlert>(body, json::Input::bytes);
}

}  // namespace quillmore_common
