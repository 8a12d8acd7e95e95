#include "quillmore_common/rabbitmq/uri_mask.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace quillmore_common::rabbitmq {
namespace {

constexpr std::string_view kMask = "***";

std::string mask_loosely(std::string_view text) {
  std::size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += kMask;
  out += text.substr(at);
  return out;
}

}  // namespace

std::string mask_uri_password(std::string_view uri) {
  auto parsed = boost::urls::parse_uri(uri);
  // A raw '@' outside the user information means the text is not what it seems (a password with
  // a '/' in it, say): mask loosely rather than trust the parse.
  if (!parsed || (!parsed->has_userinfo() && uri.find('@') != std::string_view::npos)) {
    return mask_loosely(uri);
  }
  if (!parsed->has_password()) return std::string(uri);
  boost::urls::url url(*parsed);
  url.set_encoded_password(kMask);
  return std::string(url.buffer());
}

}  // namespace quillmore_common::rabbitmq
