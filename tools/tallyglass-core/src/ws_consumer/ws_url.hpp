// The parts of a ws or wss URL that a connection needs. Light on purpose: no Asio, no Beast.
#pragma once

#include <expected>
#include <string>

namespace tallyglass_core::ws {

struct WsUrl {
  bool tls = false;         // wss
  std::string host;         // to resolve, and the TLS server name; an IPv6 address without brackets
  std::string port;         // the URL's own, else (none, or empty) 80 (ws) or 443 (wss)
  std::string host_header;  // host, and the port when the URL names a non-empty one
  std::string resource;     // path and query, API key included; "/" at the least
};

// Fails with a text for the log ("URL error: ...") when the URL does not parse (the text names the
// character that cannot stand where it stands), its scheme is neither ws nor wss in any case of
// letters, it names no host, its host name is not ASCII, or its port is above 65535.
std::expected<WsUrl, std::string> parse_ws_url(const std::string& url);

}  // namespace tallyglass_core::ws
