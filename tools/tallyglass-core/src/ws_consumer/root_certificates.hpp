// The public root certificates that the WebSocket client trusts for wss, compiled into the program
// from the distribution's bundle at build time; the machine's own store is never consulted.
#pragma once

#include <string_view>

namespace tallyglass_core::ws {

// Every root as one PEM text.
std::string_view builtin_root_certificates();
int builtin_root_certificate_count();

}  // namespace tallyglass_core::ws
