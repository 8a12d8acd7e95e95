// The four enumerations of the alert records. Their order is their index: tier filtering and the
// terminal's colour and label tables are indexed by it.
#pragma once

#include <cstdint>

namespace quillmore_common {

enum class AlertType : std::uint8_t { HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal };
enum class QualityTier : std::uint8_t { A, B, C };
enum class TradeRecommendation : std::uint8_t { Take, Caution, Pass };
enum class TradingSession : std::uint8_t { Premarket, Regular, Afterhours, Unknown };

}  // namespace quillmore_common
