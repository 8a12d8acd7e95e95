// The parts of a ws or wss URL that a connection needs. Light on purpose: no Asio, no Beast.
#pragma once

#include <expected>
#include <string>

namespace tallyglass_core::ws {

struct WsUrl {
  bool tls = false;         // wss
  std::string host;         // to resolve, and the TLS server name; an IPv6 address without brackets
  std::string port;         // the URL's own, else 80 (ws) or 443 (wss)
  std::string host_header;  // host, and the port when the URL names one
  std::string resource;     // path and query, API key included; "/" at the least
};

// Fails with a text for the log ("URL error: ...") when the URL does not parse, its scheme is
// neither ws nor wss, or it names no host.
std::expected<WsUrl, std::string> parse_ws_url(const std::string& url);

}  // namespace tallyglass_core::ws
