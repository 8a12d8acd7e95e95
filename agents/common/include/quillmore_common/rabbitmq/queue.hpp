// A consumer queue with its dead-letter queue. The queue carries a message TTL and dead-letters
// through the default exchange to the DLQ, whose own TTL bounds how long a dead letter stays.
// A queue that already exists with other arguments is deleted, with the messages in it, and
// declared again (the migration); the queue and the DLQ migrate independently. A declaration
// refused for any other reason deletes nothing. Nothing is rolled back after a later failure.
// Failures are RabbitMQError values and are not logged here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillmore_common/common_error.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace quillmore_common::rabbitmq {

boost::asio::awaitable<std::expected<void, CommonError>> declare_queue_with_dlq(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string dlq,
    std::uint64_t dlq_ttl_ms, std::uint64_t message_ttl_ms);

}  // namespace quillmore_common::rabbitmq
