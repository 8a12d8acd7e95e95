// The key decoder on arbitrary terminal bytes, whole and in the pieces a read may hand over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/key_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tallyglass_tui::decode_keys(bytes);

  // Cut where the bytes themselves say, so that sequences break at every kind of place.
  tallyglass_tui::KeyDecoder decoder;
  std::vector<tallyglass_tui::ConsoleEvent> events;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t piece = std::min<std::size_t>(1 + data[at] % 7, size - at);
    decoder.feed(bytes.substr(at, piece), events);
    at += piece;
  }
  decoder.flush(events);
  return 0;
}
