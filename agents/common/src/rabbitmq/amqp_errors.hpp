// Error texts of the AMQP client.
#pragma once

#include <amqp.h>

#include <cstdint>
#include <string>

#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// "NOT_FOUND - no queue 'x' in vhost '/'": the reply text, led by the reply-code name when the
// broker's text does not already start with it.
std::string describe_reply(std::uint16_t code, const std::string& text);

// The text of a failed rabbitmq-c RPC (the handshake).
std::string reply_error(const amqp_rpc_reply_t& reply);

Error not_connected(const Error& why);

// An operation on a channel that is closed, closing or was never opened.
Error channel_not_open();

}  // namespace quillmore_common::rabbitmq::amqp::detail
