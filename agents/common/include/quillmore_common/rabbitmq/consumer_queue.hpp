// Subscribing a consumer process to a fanout exchange through a queue of its own.
// setup_fanout_consumer_queue declares the exchange, picks the first of the consumer's queue names
// ("{exchange}.{base}", then "{exchange}.{base}-1" ...) that no other consumer uses, declares it
// with its dead-letter queue ("{queue}.dlq") and binds it. The choice is not atomic: two processes
// checking the same name at once may both take it. start_consuming opens a consuming channel of
// its own, sets the prefetch and starts a manual-acknowledgement consumer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillmore_common/common_error.hpp"
#include "quillmore_common/rabbitmq/amqp.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace quillmore_common::rabbitmq {

struct ConsumerQueueConfig {
  std::uint64_t dlq_ttl_ms = 60000;     // message TTL of the dead-letter queue
  std::uint64_t message_ttl_ms = 5000;  // message TTL of the consumer queue
  std::uint32_t max_attempts = 10;      // queue names tried at most
};

// The chosen queue name.
boost::asio::awaitable<std::expected<std::string, CommonError>> setup_fanout_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string base_name,
    ConsumerQueueConfig queue_config);

// The stream keeps the consuming channel open until it is released; every delivery must be
// acknowledged or rejected by the caller.
boost::asio::awaitable<std::expected<amqp::DeliveryStream, CommonError>> start_consuming(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string consumer_tag,
    std::uint16_t prefetch_count);

}  // namespace quillmore_common::rabbitmq
