// The configuration loader on arbitrary text: a value or a failure text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.hpp"

namespace {
volatile std::size_t text_bytes;  // keeps the texts' construction from being optimised away
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = tallyglass_tui::Config::parse(text, "fuzz.toml");
  if (!config) {
    // The failure texts quote the document around the fault: build and touch all of them.
    std::size_t total = config.error().message().size();
    for (const auto& cause : config.error().causes()) total += cause.size();
    text_bytes = total;
  }
  return 0;
}
