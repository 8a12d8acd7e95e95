#include "rabbitmq/amqp_errors.hpp"

#include <fmt/format.h>

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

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
  if (!name) return fmt::format("{} (reply code {})", text, code);
  if (text.starts_with(name)) return text;
  return fmt::format("{} - {}", name, text);
}

std::string reply_error(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "no error";
    case AMQP_RESPONSE_NONE:
      return "no reply from the broker";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      break;
  }
  if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    auto* m = static_cast<amqp_connection_close_t*>(reply.reply.decoded);
    return fmt::format(
        "the broker closed the connection: {}",
        describe_reply(m->reply_code, std::string(static_cast<const char*>(m->reply_text.bytes),
                                                  m->reply_text.len)));
  }
  if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    auto* m = static_cast<amqp_channel_close_t*>(reply.reply.decoded);
    return fmt::format(
        "the broker closed the channel: {}",
        describe_reply(m->reply_code, std::string(static_cast<const char*>(m->reply_text.bytes),
                                                  m->reply_text.len)));
  }
  return fmt::format("unexpected method {:#010x} from the broker", reply.reply.id);
}

Error not_connected(const Error& why) {
  return Error{fmt::format("the connection is not connected: {}", why.message)};
}

Error channel_not_open() {
  return Error{"the channel is not open"};
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
