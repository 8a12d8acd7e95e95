// Subscribing a consumer process to a fanout exchange through a queue of its own.
// setup_fanout_consumer_queue declares the exchange, picks the first of the consumer's queue names
// ("{exchange}.{base}", then "{exchange}.{base}-1" ...) that no other consumer uses, declares it
// with its dead-letter queue ("{queue}.dlq") and binds it. The choice is not atomic: two processes
// checking the same name at once may both take it. start_consuming opens a consuming channel of
// its own, sets the prefetch and starts a manual-acknowledgement consumer. The queues are not
// durable: a broker restart removes them, and declare_consumer_queue brings a chosen one back.
// A failure over a refusal by the broker keeps its reply code (CommonError::reply_code).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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

// How many consumers the broker counts on `queue`, or std::nullopt when it has no such queue (a
// passive declare). Fails with get_channel's failure or "Failed to check queue '{}': {}".
boost::asio::awaitable<std::expected<std::optional<std::uint32_t>, CommonError>> check_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string queue);

// Declares `queue` and its dead-letter queue with the TTLs of `queue_config` (migrating either one
// whose arguments changed) and binds `queue` to `exchange`; the set-up does this for the queue it
// chooses.
boost::asio::awaitable<std::expected<void, CommonError>> declare_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string queue,
    ConsumerQueueConfig queue_config);

// The chosen queue name.
boost::asio::awaitable<std::expected<std::string, CommonError>> setup_fanout_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string base_name,
    ConsumerQueueConfig queue_config);

// The stream keeps the consuming channel open until it is released; every delivery must be
// acknowledged or rejected by the caller. A queue the broker does not have fails the start with
// "Failed to start consuming: {}" and is_not_found().
boost::asio::awaitable<std::expected<amqp::DeliveryStream, CommonError>> start_consuming(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string consumer_tag,
    std::uint16_t prefetch_count);

}  // namespace quillmore_common::rabbitmq
