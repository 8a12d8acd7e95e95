// rabbitmq-c's byte ranges beside our strings: a copy out of one, a view of one.
#pragma once

#include <amqp.h>

#include <string>

namespace quillmore_common::rabbitmq::amqp::detail {

inline std::string text_of(amqp_bytes_t bytes) {
  return std::string(static_cast<const char*>(bytes.bytes), bytes.len);
}

// Valid while `text` lives; rabbitmq-c only reads through it.
inline amqp_bytes_t bytes_of(const std::string& text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
