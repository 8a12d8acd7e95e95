#include "ws_consumer/ws_url.hpp"

#include <fmt/format.h>

#include <boost/url/grammar/parse.hpp>
#include <boost/url/rfc/uri_rule.hpp>
#include <charconv>
#include <optional>

#include "ws_consumer/url_diagnosis.hpp"

namespace tallyglass_core::ws {

namespace {

using Failure = std::unexpected<std::string>;

Failure url_error(std::string_view text) {
  return Failure(fmt::format("URL error: {}", text));
}

// The URL's port as a number, else the scheme's: an empty port means the scheme's default. None
// for one above 65535, which the resolver would wrap around to another port.
std::optional<std::string> port_of(const boost::urls::url_view& u, bool tls) {
  if (!u.has_port() || u.port().empty()) return tls ? "443" : "80";
  const auto digits = u.port();
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) {
    return std::nullopt;
  }
  return std::to_string(value);
}

}  // namespace

std::expected<WsUrl, std::string> parse_ws_url(const std::string& url) {
  const char* const begin = url.data();
  const char* end = begin + url.size();
  const char* stop = begin;
  auto u = boost::urls::grammar::parse(stop, end, boost::urls::uri_rule);
  if (!u) {
    // A byte that can stand nowhere first, then where the parser stopped, if it says.
    const std::size_t foreign = find_foreign_byte(url);
    if (foreign != url.size()) return url_error(problem_at(url, foreign));
    if (stop != end) return url_error(problem_at(url, stop - begin));
    return url_error(u.error().message());
  }
  if (stop != end) return url_error(problem_at(url, stop - begin));
  // After an authority the path is empty or starts with "/"; the parser takes "ws://h:80x/" for
  // the port 80 and the path "x/".
  if (const auto path = u->encoded_path();
      u->has_authority() && !path.empty() && path.front() != '/') {
    return url_error(problem_at(url, path.data() - begin));
  }
  WsUrl w;
  switch (u->scheme_id()) {  // whatever the letters' case
    case boost::urls::scheme::wss:
      w.tls = true;
      break;
    case boost::urls::scheme::ws:
      break;
    default:
      return url_error(fmt::format("URL scheme not supported: {}", u->scheme()));
  }
  w.host = u->host_address();
  if (w.host.empty()) return url_error("no host name in the URL");
  if (!is_ascii(w.host)) return url_error(non_ascii_host(w.host));
  const auto port = port_of(*u, w.tls);
  if (!port) {
    return url_error(fmt::format("the port {} is out of range: a port is at most 65535",
                                 std::string_view(u->port())));
  }
  w.port = *port;
  // An empty port is left out of the Host field, as the scheme's default is.
  w.host_header = std::string(u->port().empty() ? u->encoded_host() : u->encoded_host_and_port());
  w.resource = std::string(u->encoded_target());
  // A new string, not insert(0, "/"): GCC 12 inlines that insert into a copy that it wrongly
  // takes for overlapping (-Wrestrict) in optimized builds.
  if (w.resource.empty() || w.resource.front() != '/') w.resource = "/" + w.resource;
  return w;
}

}  // namespace tallyglass_core::ws
