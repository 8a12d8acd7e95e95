/*
 * Builds the texts of AmqpError values. code_name gives a broker reply code its AMQP name,
 * describe_reply joins that name with the broker's text, and closed wraps the result for a
 * broker's connection.close or channel.close while keeping the reply code and the class and method
 * that were refused. The last two functions give fixed or prefixed texts for operations that find
 * the connection or channel unavailable.
 */
#include "rabbitmq/amqp_errors.hpp"

#include <fmt/format.h>

#include "rabbitmq/amqp_bytes.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

// Covers only the codes listed here; any other code gives nullptr, which describe_reply treats as
// an unnamed code.
const char* code_name(std::uint16_t code) {
  switch (code) {
    case 200:
      return "REPLY_SUCCESS";
    case 311:
      return "CONTENT_TOO_LARGE";
    case 312:
      return "NO_ROUTE";
    case 313:
      return "NO_CONSUMERS";
    case 320:
      return "CONNECTION_FORCED";
    case 402:
      return "INVALID_PATH";
    case 403:
      return "ACCESS_REFUSED";
    case 404:
      return "NOT_FOUND";
    case 405:
      return "RESOURCE_LOCKED";
    case 406:
      return "PRECONDITION_FAILED";
    case 501:
      return "FRAME_ERROR";
    case 502:
      return "SYNTAX_ERROR";
    case 503:
      return "COMMAND_INVALID";
    case 504:
      return "CHANNEL_ERROR";
    case 505:
      return "UNEXPECTED_FRAME";
    case 506:
      return "RESOURCE_ERROR";
    case 530:
      return "NOT_ALLOWED";
    case 540:
      return "NOT_IMPLEMENTED";
    case 541:
      return "INTERNAL_ERROR";
    default:
      return nullptr;
  }
}

}  // namespace

std::string describe_reply(std::uint16_t code, const std::string& text) {
  const char* name = code_name(code);
  // For example, code 999 with text "x" gives "x (reply code 999)".
  if (!name) return fmt::format("{} (reply code {})", text, code);
  // Prevents a doubled name: with code 404, the text "NOT_FOUND - no queue" is returned unchanged.
  if (text.starts_with(name)) return text;
  return fmt::format("{} - {}", name, text);
}

namespace {

// At the two callers below, `what` is "connection" or "channel". text_of turns the reply text into
// a std::string before it is described.
AmqpError closed(std::string_view what, std::uint16_t code, amqp_bytes_t text,
                 std::uint16_t class_id, std::uint16_t method_id) {
  return AmqpError{
      fmt::format("the broker closed the {}: {}", what, describe_reply(code, text_of(text))), code,
      class_id, method_id};
}

}  // namespace

AmqpError broker_closed(const amqp_connection_close_t& close) {
  return closed("connection", close.reply_code, close.reply_text, close.class_id, close.method_id);
}

AmqpError broker_closed(const amqp_channel_close_t& close) {
  return closed("channel", close.reply_code, close.reply_text, close.class_id, close.method_id);
}

// Only the message of `why` is carried over; the new error keeps the default code, class and
// method.
AmqpError not_connected(const AmqpError& why) {
  return AmqpError{fmt::format("the connection is not connected: {}", why.message)};
}

AmqpError channel_not_open() {
  return AmqpError{"the channel is not open"};
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
