#include "banner.hpp"

#include <fmt/format.h>

#include "quillmore_common/rabbitmq/uri_mask.hpp"

namespace tallyglass_tui {

StartBanner start_banner(std::string_view config_path, const WebSocketTarget& target,
                         std::string_view rabbitmq_url) {
  StartBanner b{"Starting Tallyglass\n", fmt::format("Config: {}\n", config_path), {}, "\n"};
  if (target.url) {
    // With a key (even an empty one) the URL is cut before its query, where the key travels.
    const std::string_view url = *target.url;
    b.connection = target.api_key ? fmt::format("Connection: WebSocket ({} (with auth))\n",
                                                url.substr(0, url.find('?')))
                                  : fmt::format("Connection: WebSocket ({})\n", url);
  } else {
    b.connection = fmt::format("Connection: RabbitMQ ({})\n",
                               quillmore_common::rabbitmq::mask_uri_password(rabbitmq_url));
  }
  return b;
}

}  // namespace tallyglass_tui
