#include "quillmore_common/rabbitmq/uri_mask.hpp"

namespace quillmore_common::rabbitmq {
namespace {

constexpr std::string_view kMask = "***";

}  // namespace

std::string mask_uri_password(std::string_view uri) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  // The user information ends at the last '@' before the query or fragment, which can begin only
  // behind a '/' that follows the first '@' (a host holds no '?' or '#'). A raw '@', ':', '/', '?'
  // or '#' in a password thus stays inside it; where a text could be read either way, more is
  // masked, never less.
  const std::size_t first_at = uri.find('@', start);
  if (first_at == std::string_view::npos) return std::string(uri);
  const std::size_t path = uri.find('/', first_at);
  const std::size_t query = path == std::string_view::npos ? path : uri.find_first_of("?#", path);
  const std::size_t at = uri.substr(0, query).rfind('@');
  // The user name ends at the first ':', which no user name may hold.
  const std::size_t colon = uri.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(uri);
  std::string out(uri.substr(0, colon + 1));
  out += kMask;
  out += uri.substr(at);
  return out;
}

}  // namespace quillmore_common::rabbitmq
