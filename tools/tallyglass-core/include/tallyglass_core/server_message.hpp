// ServerMessage: the content of one WebSocket text frame, and its reader.
#pragma once

#include <expected>
#include <string_view>
#include <variant>

#include "quillmore_common/read_error.hpp"
#include "tallyglass_core/alert_row.hpp"
#include "tallyglass_core/news_context.hpp"

namespace tallyglass_core {

// Holds one AlertRow whose keys lie flat in the same JSON object.
struct AlertRowWrapper {
  AlertRow row;
  bool operator==(const AlertRowWrapper&) const = default;
};

struct StatusMessage {
  bool connected = false;
  bool operator==(const StatusMessage&) const = default;
};

struct PingMessage {
  bool operator==(const PingMessage&) const = default;
};

// Variants in tag order: Alert, NewsContext, Status, Ping.
using ServerMessage = std::variant<AlertRowWrapper, NewsContext, StatusMessage, PingMessage>;

// Reads the complete text of one frame: the message, or exactly one reading error whose display
// text the caller logs. No other effect; safe on any thread.
std::expected<ServerMessage, quillmore_common::ReadError> parse_server_message(std::string_view text);

}  // namespace tallyglass_core
