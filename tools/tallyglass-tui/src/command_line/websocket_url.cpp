/*
 * Picks the URL and the key, each from Args first and then from the connection table, refuses a
 * URL with a fragment, and appends a non-empty key as the api_key query parameter.
 */
#include "command_line/websocket_url.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tallyglass_core/shown_url.hpp"

namespace tallyglass_tui {

std::expected<WebSocketTarget, tallyglass_core::Error> compose_websocket_url(const Args& args,
                                                                             const Config& config) {
  WebSocketTarget target;
  target.api_key = args.api_key ? args.api_key : config.connection.api_key;
  const auto& url = args.websocket_url ? args.websocket_url : config.connection.websocket_url;
  if (!url) return target;
  if (const auto fragment = tallyglass_core::url_fragment(*url)) {
    std::string shown = tallyglass_core::loggable_url(*url);
    // The fragment is cut from the shown URL so the message names it only once; with no '#' found,
    // min keeps the whole text.
    shown.resize(std::min(shown.size(), shown.find('#')));
    return std::unexpected(tallyglass_core::Error(fmt::format(
        "The WebSocket URL {} has the fragment \"{}\", which a WebSocket URL may not have", shown,
        *fragment)));
  }
  if (!target.api_key || target.api_key->empty()) {
    target.url = *url;
  } else {
    const char* joint = url->find('?') == std::string::npos ? "?api_key=" : "&api_key=";
    target.url = *url + joint + *target.api_key;
  }
  return target;
}

}  // namespace tallyglass_tui
