// AlertDetails: the per-kind details of a BaseAlert, one of five variants in AlertType order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quillmore_common/timestamp.hpp"

namespace quillmore_common {

// Index 0 of AlertDetails, so it must stay first to match AlertType::HodBreak; its three optional
// fields may be absent.
struct HodBreak {
  double previous_hod = 0;
  double percent_above_hod = 0;
  std::uint32_t break_count = 0;
  std::optional<UtcTimestamp> bar_timestamp;
  std::optional<UtcTimestamp> first_break_ts;
  std::optional<double> acceleration_ratio;
  // The defaulted comparison checks every field: two empty optionals are equal, while an empty one
  // and a set one never are.
  bool operator==(const HodBreak&) const = default;
};

// Mirrors HodBreak with lod in place of hod, but has no acceleration_ratio.
struct LodBreak {
  double previous_lod = 0;
  double percent_below_lod = 0;
  std::uint32_t break_count = 0;
  std::optional<UtcTimestamp> bar_timestamp;
  std::optional<UtcTimestamp> first_break_ts;
  bool operator==(const LodBreak&) const = default;
};

struct VolumeAcceleration {
  double acceleration_ratio = 0;
  // The three volume fields are signed 64-bit integers, while window_seconds is unsigned.
  std::int64_t early_volume_avg = 0;
  std::int64_t recent_volume_avg = 0;
  std::int64_t recent_volume_total = 0;
  std::uint32_t window_seconds = 0;
  std::optional<double> price_change_pct;
  std::optional<UtcTimestamp> bar_timestamp;
  bool operator==(const VolumeAcceleration&) const = default;
};

struct TopReversal {
  // tier is free text here, not the QualityTier enumeration.
  std::string tier;
  double gain_from_recent_low_pct = 0;
  double hod = 0;
  std::uint64_t hod_breaks = 0;
  // Equality compares signals element by element, so the same signals in another order make two
  // records unequal.
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  bool operator==(const TopReversal&) const = default;
};

// Mirrors TopReversal field for field, with decline, lod and lod_breaks in place of gain, hod and
// hod_breaks.
struct BottomReversal {
  std::string tier;
  double decline_from_recent_high_pct = 0;
  double lod = 0;
  std::uint64_t lod_breaks = 0;
  std::vector<std::string> signals;
  std::optional<double> rsi;
  std::string message;
  bool operator==(const BottomReversal&) const = default;
};

// The variant index equals the AlertType index of its tag.
using AlertDetails = std::variant<HodBreak, LodBreak, VolumeAcceleration, TopReversal, BottomReversal>;

}  // namespace quillmore_common
