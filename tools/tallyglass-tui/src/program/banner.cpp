#include "program/banner.hpp"

#include <fmt/format.h>

#include "quillmore_common/rabbitmq/uri_mask.hpp"
#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_tui {

StartBanner start_banner(std::string_view config_path, const WebSocketTarget& target,
                         std::string_view rabbitmq_url) {
  StartBanner b{"Starting Tallyglass\n", fmt::format("Config: {}\n", config_path), {}, "\n"};
  if (target.url) {
    // Always cut before the query: a key may travel there even when none was given apart.
    const std::string url = tallyglass_core::loggable_url(*target.url);
    b.connection =
        fmt::format("Connection: WebSocket ({}{})\n", url, target.api_key ? " (with auth)" : "");
  } else {
    b.connection = fmt::format("Connection: RabbitMQ ({})\n",
                               quillmore_common::rabbitmq::mask_uri_password(rabbitmq_url));
  }
  return b;
}

}  // namespace tallyglass_tui
