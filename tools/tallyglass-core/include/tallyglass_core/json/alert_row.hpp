// How an AlertRow is read: the description of its 41 keys, and its one reader, over the entries
// of the object that holds it (an Alert message's "data" object, collected before the row is read).
#pragma once

#include <span>
#include <tuple>

#include "quillmore_common/json/alert_enums.hpp"
#include "quillmore_common/json/record.hpp"
#include "tallyglass_core/alert_row.hpp"

namespace quillmore_common::json {

template <>
struct Record<tallyglass_core::AlertRow> {
  using R = tallyglass_core::AlertRow;
  // Only ever a merged part: no shape of its own, so no expected text.
  static constexpr auto fields = std::tuple{
      field<&R::timestamp>("timestamp"),
      field<&R::bar_timestamp>("bar_timestamp", optional),
      field<&R::symbol>("symbol"),
      field<&R::alert_type>("alert_type"),
      field<&R::alert_type_code>("alert_type_code"),
      field<&R::alert_type_display>("alert_type_display"),
      field<&R::price>("price"),
      field<&R::move_amount>("move_amount"),
      field<&R::move_percent>("move_percent"),
      field<&R::volume>("volume"),
      field<&R::volume_display>("volume_display"),
      field<&R::volume_ratio>("volume_ratio"),
      field<&R::tier>("tier"),
      field<&R::tier_display>("tier_display"),
      field<&R::details>("details"),
      field<&R::country>("country", optional),
      field<&R::float_display>("float_display", optional),
      field<&R::float_shares>("float_shares", optional),
      field<&R::short_percent>("short_percent", optional),
      field<&R::reverse_split_date>("reverse_split_date", optional),
      field<&R::market_cap_display>("market_cap_display", optional),
      field<&R::company_name>("company_name", optional),
      field<&R::sector>("sector", optional),
      field<&R::industry>("industry", optional),
      field<&R::data_source>("data_source", optional),
      field<&R::recommendation>("recommendation"),
      field<&R::confidence_score>("confidence_score"),
      field<&R::historical_win_rate>("historical_win_rate", optional),
      field<&R::sample_size>("sample_size", optional),
      field<&R::reasoning>("reasoning"),
      field<&R::reversal_signals>("reversal_signals", defaulted),
      field<&R::breaking_news_keywords>("breaking_news_keywords", defaulted),
      field<&R::has_breaking_news>("has_breaking_news", defaulted),
      field<&R::news_sentiment>("news_sentiment", optional),
      field<&R::latest_news_ts>("latest_news_ts", optional),
      field<&R::news_headline>("news_headline", optional),
      field<&R::subscription_type>("subscription_type", optional),
      field<&R::break_count>("break_count", optional),
      field<&R::acceleration_ratio>("acceleration_ratio", optional),
      field<&R::break_velocity>("break_velocity", optional),
      field<&R::move_from_close>("move_from_close", optional),
  };
};

}  // namespace quillmore_common::json

namespace tallyglass_core {

// Reads the row from the entries of one object, in document order. Only entries under the row's
// own keys are read; the others are left untouched for the caller to drop. On failure the error is
// left in the reader without a position (the caller's text reader gives it one).
bool alert_row_from_entries(quillmore_common::json::Reader& r,
                            std::span<const quillmore_common::json::Member> entries, AlertRow& out);

}  // namespace tallyglass_core
