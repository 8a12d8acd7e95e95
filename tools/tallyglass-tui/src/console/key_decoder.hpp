// KeyDecoder: turns the bytes a terminal sends in raw mode into console events. Control bytes
// become Control with a letter, a byte after Esc adds Alt, escape sequences (CSI and SS3, with the
// xterm modifier and event-kind parameters) become arrows, function and editing keys. Bytes arrive
// in arbitrary pieces, so a sequence cut short is kept until the rest comes; a lone Esc stays
// pending until the reader knows no more input follows at once and calls flush().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console_event.hpp"

namespace tallyglass_tui {

class KeyDecoder {
 public:
  void feed(std::string_view bytes, std::vector<ConsoleEvent>& out);
  // No more input follows now: whatever is pending is decoded as it stands.
  void flush(std::vector<ConsoleEvent>& out);
  bool has_pending() const { return !pending_.empty(); }

 private:
  void drain(bool final, std::vector<ConsoleEvent>& out);
  std::string pending_;
};

// Decodes a whole input at once, as if nothing followed it.
std::vector<ConsoleEvent> decode_keys(std::string_view bytes);

}  // namespace tallyglass_tui
