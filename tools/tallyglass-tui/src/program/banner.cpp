#include "program/banner.hpp"

#include <fmt/format.h>

#include "display/inert_text.hpp"
#include "quillmore_common/rabbitmq/uri_mask.hpp"
#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_tui {
namespace {

// The path and the URLs come from the command line, the environment or the file: shown inert, in
// the form the fatal report gives the same texts (tabs kept).
std::string shown(std::string_view text) {
  std::string out;
  append_inert(out, text, /*keep_tabs=*/true);
  return out;
}

}  // namespace

StartBanner start_banner(std::string_view config_path, const WebSocketTarget& target,
                         std::string_view rabbitmq_url) {
  StartBanner b{"Starting Tallyglass\n", fmt::format("Config: {}\n", shown(config_path)), {}, "\n"};
  if (target.url) {
    // Always cut before the query: a key may travel there even when none was given apart.
    const std::string url = shown(tallyglass_core::loggable_url(*target.url));
    b.connection =
        fmt::format("Connection: WebSocket ({}{})\n", url, target.api_key ? " (with auth)" : "");
  } else {
    b.connection = fmt::format("Connection: RabbitMQ ({})\n",
                               shown(quillmore_common::rabbitmq::mask_uri_password(rabbitmq_url)));
  }
  return b;
}

}  // namespace tallyglass_tui
