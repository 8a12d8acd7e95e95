// How the broker module turns an error of the AMQP client into its own failure: the failure's
// text, which quotes the client's text, and the broker's reply code when the broker refused, so
// that callers further up can still tell a missing queue from any other failure.
#pragma once

#include <string>

#include "quillmore_common/common_error.hpp"
#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::detail {

inline CommonError broker_failure(std::string text, const amqp::AmqpError& cause) {
  return CommonError::rabbitmq(std::move(text), cause.reply_code);
}

}  // namespace quillmore_common::rabbitmq::detail
