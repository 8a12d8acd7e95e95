#include "tallyglass_core/shown_url.hpp"

#include <algorithm>

#include "quillmore_common/rabbitmq/uri_mask.hpp"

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

}  // namespace tallyglass_core
