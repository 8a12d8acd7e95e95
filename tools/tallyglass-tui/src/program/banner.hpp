// The start banner on the standard error stream: the program, the configuration file, and the
// alert source. No credential shows: the WebSocket URL is shown without its query (where a key
// travels) and with the password of its user information masked, followed by " (with auth)" when
// an API key was given; a broker URI with its password masked. The path and the URL are written
// inert (display/inert_text.hpp, tabs kept), as the fatal report writes them: no escape sequence
// in them reaches the terminal.
#pragma once

#include <string>
#include <string_view>

#include "command_line/websocket_url.hpp"

namespace tallyglass_tui {

// The banner's four parts, in the order they are written.
struct StartBanner {
  std::string starting;    // "Starting Tallyglass\n"
  std::string config;      // "Config: {path}\n"
  std::string connection;  // "Connection: WebSocket (...)\n" or "Connection: RabbitMQ (...)\n"
  std::string blank;       // "\n"
};

// WebSocket mode when `target.url` is present, else broker mode with `rabbitmq_url`.
StartBanner start_banner(std::string_view config_path, const WebSocketTarget& target,
                         std::string_view rabbitmq_url);

}  // namespace tallyglass_tui
