// The WebSocket server's alert frame as the end-to-end tests send it: one alert of a given symbol
// and tier, every other field fixed.
#pragma once

#include <string>

namespace tallyglass_e2e {

inline std::string alert_frame(const std::string& symbol, const std::string& tier) {
  return R"({"type":"Alert","data":{"timestamp":"2024-05-01T13:30:00Z","symbol":")" + symbol +
         R"(","alert_type":"hod_break","alert_type_code":"H","alert_type_display":"HOD Break",)"
         R"("price":12.5,"move_amount":0.25,"move_percent":2.0,"volume":150000,)"
         R"("volume_display":"150K","volume_ratio":3.5,"tier":")" +
         tier + R"(","tier_display":")" + tier +
         R"(","details":"Broke high of day","recommendation":"TAKE","confidence_score":0.8,)"
         R"("reasoning":["strong volume"]}})";
}

}  // namespace tallyglass_e2e
