// Error texts of the AMQP client.
#pragma once

#include <amqp.h>
#include <amqp_framing.h>

#include <cstdint>
#include <string>

#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// "NOT_FOUND - no queue 'x' in vhost '/'": the reply text, led by the reply-code name when the
// broker's text does not already start with it.
std::string describe_reply(std::uint16_t code, const std::string& text);

// The broker's connection.close or channel.close: "the broker closed the connection: ..." (or
// channel), keeping its reply code and the class and method it refused.
AmqpError broker_closed(const amqp_connection_close_t& close);
AmqpError broker_closed(const amqp_channel_close_t& close);

AmqpError not_connected(const AmqpError& why);

// An operation on a channel that is closed, closing or was never opened.
AmqpError channel_not_open();

}  // namespace quillmore_common::rabbitmq::amqp::detail
