// Broker message bodies: decoded or refused, and every decoded alert built into a row and drawn.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "display/row_building.hpp"
#include "fuzz_display.hpp"
#include "quillmore_common/evaluated_alert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto alert = quillmore_common::parse_evaluated_alert(body);
  if (!alert) {
    (void)alert.error().display();
    return 0;
  }
  tallyglass_fuzz::show(tallyglass_tui::alert_row_from_evaluated(*alert));
  return 0;
}
