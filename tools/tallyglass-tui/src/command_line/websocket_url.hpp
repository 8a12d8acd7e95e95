// The WebSocket URL the run connects to, and whether there is one at all: without a URL the
// broker is the alert source. URL and API key are each taken from the command line (or its
// environment variable) first, then from the configuration's connection table, independently of
// each other; a non-empty key is appended to the URL as the query parameter api_key, unescaped.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "command_line/args.hpp"
#include "config/config.hpp"
#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

struct WebSocketTarget {
  std::optional<std::string> url;      // with the API key appended; none means the broker is used
  std::optional<std::string> api_key;  // the chosen key, only for the banner
};

// Chooses URL and key and appends the key. Fails for a URL with a fragment, which a WebSocket URL
// may not have: the handshake would leave it out, and with it a key appended behind it.
std::expected<WebSocketTarget, tallyglass_core::Error> compose_websocket_url(const Args& args,
                                                                             const Config& config);

}  // namespace tallyglass_tui
