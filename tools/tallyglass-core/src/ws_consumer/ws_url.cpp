#include "ws_consumer/ws_url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>

#include "quillmore_common/rabbitmq/uri_mask.hpp"
#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_core {

std::string loggable_url(std::string_view url) {
  std::string shown = quillmore_common::rabbitmq::mask_uri_password(url);
  shown.resize(std::min(shown.size(), shown.find('?')));
  return shown;
}

std::optional<std::string> url_fragment(std::string_view url) {
  const std::string masked = quillmore_common::rabbitmq::mask_uri_password(url);
  const std::size_t hash = masked.find('#');
  if (hash == std::string::npos) return std::nullopt;
  // Cut before a "?" as the URL is: a key pasted behind the "#" stays unshown.
  const std::size_t query = masked.find('?', hash);
  return masked.substr(hash, query == std::string::npos ? std::string::npos : query - hash);
}

namespace ws {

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

}  // namespace ws
}  // namespace tallyglass_core
