#include "ws_consumer/ws_url.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

namespace tallyglass_core::ws {

std::expected<WsUrl, std::string> parse_ws_url(const std::string& url) {
  using Failure = std::unexpected<std::string>;
  auto u = boost::urls::parse_uri(url);
  if (!u) return Failure(fmt::format("URL error: {}", u.error().message()));
  WsUrl w;
  if (u->scheme() == "wss") {
    w.tls = true;
  } else if (u->scheme() != "ws") {
    return Failure(fmt::format("URL error: URL scheme not supported: {}", u->scheme()));
  }
  w.host = u->host_address();
  if (w.host.empty()) return Failure("URL error: no host name in the URL");
  w.port = u->has_port() ? std::string(u->port()) : (w.tls ? "443" : "80");
  w.host_header = std::string(u->encoded_host_and_port());
  w.resource = std::string(u->encoded_target());
  // A new string, not insert(0, "/"): GCC 12 inlines that insert into a copy that it wrongly
  // takes for overlapping (-Wrestrict) in optimized builds.
  if (w.resource.empty() || w.resource.front() != '/') w.resource = "/" + w.resource;
  return w;
}

}  // namespace tallyglass_core::ws
