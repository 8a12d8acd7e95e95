// JSON names of the four alert enumerations, and the tag of AlertDetails, which also takes the
// index as an unsigned integer.
#pragma once

#include <array>
#include <string_view>

#include "quillmore_common/alert_enums.hpp"
#include "quillmore_common/json/enum_codec.hpp"

namespace quillmore_common::json {

template <>
struct EnumNames<AlertType> {
  static constexpr std::array<std::string_view, 5> names{
      "hod_break", "lod_break", "volume_acceleration", "top_reversal", "bottom_reversal"};
  static constexpr std::string_view expected =
      "one of `hod_break`, `lod_break`, `volume_acceleration`, `top_reversal`, `bottom_reversal`";
};

template <>
struct EnumNames<QualityTier> {
  static constexpr std::array<std::string_view, 3> names{"A", "B", "C"};
  static constexpr std::string_view expected = "one of `A`, `B`, `C`";
};

template <>
struct EnumNames<TradeRecommendation> {
  static constexpr std::array<std::string_view, 3> names{"TAKE", "CAUTION", "PASS"};
  static constexpr std::string_view expected = "one of `TAKE`, `CAUTION`, `PASS`";
};

template <>
struct EnumNames<TradingSession> {
  static constexpr std::array<std::string_view, 4> names{"premarket", "regular", "afterhours",
                                                         "unknown"};
  static constexpr std::string_view expected =
      "one of `premarket`, `regular`, `afterhours`, `unknown`";
};

// The tag of AlertDetails from a buffered value: an AlertType name, or an unsigned integer that
// selects by index ("invalid value: integer `5`, expected variant index 0 <= i < 5"); any other
// kind fails with the expected text "variant identifier".
bool alert_details_tag_from_content(Reader& r, const Value& tag, AlertType& out);

}  // namespace quillmore_common::json
