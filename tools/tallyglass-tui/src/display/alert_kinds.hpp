// What the terminal shows of each alert type and quality tier, in one table each: the row's
// name and letter, the colour on screen, the legend's entry. Rows are in the enumerations' order.
#pragma once

#include <array>
#include <string_view>

#include "display/sgr.hpp"
#include "quillmore_common/alert_enums.hpp"

namespace tallyglass_tui {

struct AlertTypeFacts {
  quillmore_common::AlertType type;
  std::string_view name;  // the row's alert_type_display
  char32_t code;          // the row's alert_type_code, also the legend's letter
  std::string_view colour;
  std::string_view legend;
};

inline constexpr std::array<AlertTypeFacts, 5> kAlertTypes{{
    {quillmore_common::AlertType::HodBreak, "HOD Break", U'H', sgr::green, "HOD Break"},
    {quillmore_common::AlertType::LodBreak, "LOD Break", U'L', sgr::red, "LOD Break"},
    {quillmore_common::AlertType::VolumeAcceleration, "Volume Accel", U'V', sgr::blue, "Vol Accel"},
    {quillmore_common::AlertType::TopReversal, "Top Reversal", U'T', sgr::magenta, "Top Rev"},
    {quillmore_common::AlertType::BottomReversal, "Bottom Reversal", U'B', sgr::cyan, "Bot Rev"},
}};

struct QualityTierFacts {
  quillmore_common::QualityTier tier;
  std::string_view letter;  // the row's tier_display, also the legend's letter
  std::string_view colour;
  std::string_view legend;
};

inline constexpr std::array<QualityTierFacts, 3> kQualityTiers{{
    {quillmore_common::QualityTier::A, "A", sgr::green, "High"},
    {quillmore_common::QualityTier::B, "B", sgr::yellow, "Medium"},
    {quillmore_common::QualityTier::C, "C", sgr::dim, "Low"},
}};

namespace detail {
template <class Table>
constexpr bool in_enum_order(const Table& table, auto key) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].*key) != i) return false;
  }
  return true;
}
}  // namespace detail

static_assert(detail::in_enum_order(kAlertTypes, &AlertTypeFacts::type));
static_assert(detail::in_enum_order(kQualityTiers, &QualityTierFacts::tier));

// A value outside the enumeration gets the last row.
constexpr const AlertTypeFacts& facts_of(quillmore_common::AlertType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kAlertTypes.size() ? kAlertTypes[i] : kAlertTypes.back();
}
constexpr const QualityTierFacts& facts_of(quillmore_common::QualityTier tier) {
  const auto i = static_cast<std::size_t>(tier);
  return i < kQualityTiers.size() ? kQualityTiers[i] : kQualityTiers.back();
}

}  // namespace tallyglass_tui
