/*
 * Queue helpers on top of the pool. check_queue uses a passive declare to learn whether a queue
 * exists and how many consumers it has. declare_consumer_queue declares a queue with its ".dlq"
 * dead-letter queue, then binds it to the exchange. setup_fanout_consumer_queue declares the
 * fanout exchange and probes numbered queue names for one with no consumers. start_consuming opens
 * a dedicated channel, sets the prefetch limit and starts the delivery stream.
 */
#include "quillmore_common/rabbitmq/consumer_queue.hpp"

#include <fmt/format.h>

#include "quillmore_common/rabbitmq/exchange.hpp"
#include "quillmore_common/rabbitmq/queue.hpp"
#include "rabbitmq/broker_failure.hpp"
#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::broker_failure;
using detail::log;

// Three outcomes: the consumer count when the queue exists, nullopt when the broker says not
// found, an error for anything else. The passive flag keeps the declare from creating the queue.
asio::awaitable<std::expected<std::optional<std::uint32_t>, CommonError>> check_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string queue) {
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto checked = co_await channel->queue_declare(queue, {.passive = true}, {});
  if (checked) co_return checked->consumer_count;
  if (checked.error().is_not_found()) co_return std::nullopt;
  co_return std::unexpected(
      broker_failure(fmt::format("Failed to check queue '{}': {}", queue, checked.error().text()),
                     checked.error()));
}

asio::awaitable<std::expected<void, CommonError>> declare_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string queue,
    ConsumerQueueConfig queue_config) {
  // For example queue "ev.w" gets the dead-letter queue "ev.w.dlq".
  const std::string dlq = fmt::format("{}.dlq", queue);
  if (auto declared = co_await declare_queue_with_dlq(pool, queue, dlq, queue_config.dlq_ttl_ms,
                                                      queue_config.message_ttl_ms);
      !declared) {
    co_return declared;
  }
  // bind_queue rejects exchanges outside KNOWN_EXCHANGES, so with such an exchange the queue is
  // declared but this step fails.
  co_return co_await bind_queue(pool, queue, exchange);
}

asio::awaitable<std::expected<std::string, CommonError>> setup_fanout_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string base_name,
    ConsumerQueueConfig queue_config) {
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  // With exchange "ev", base "w" and max_attempts 3, the names tried are "ev.w", "ev.w-1" and
  // "ev.w-2". With max_attempts 0 it goes straight to the error below.
  for (std::uint32_t n = 0; n < queue_config.max_attempts; ++n) {
    const std::string consumer_name = n == 0 ? base_name : fmt::format("{}-{}", base_name, n);
    const std::string queue = fmt::format("{}.{}", exchange, consumer_name);

    auto checked = co_await check_queue(pool, queue);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    // A queue with consumers is skipped. An existing idle queue is declared again with the current
    // config and reused; a missing one is created by the same call.
    if (*checked && **checked > 0) {
      log()->debug("Queue '{}' has {} active consumers, trying next", queue, **checked);
      continue;
    }
    if (*checked) {
      log()->info(
          "Found available queue '{}' (exists, {} consumers) - ensuring queue/DLQ config is "
          "current",
          queue, **checked);
    }
    if (auto ready = co_await declare_consumer_queue(pool, exchange, queue, queue_config); !ready)
      co_return std::unexpected(std::move(ready.error()));
    if (!*checked) {
      log()->info("Created new queue '{}' for consumer '{}' (message TTL: {}ms)", queue,
                  consumer_name, queue_config.message_ttl_ms);
    }
    co_return queue;
  }
  // This failure carries no broker reply code.
  co_return std::unexpected(CommonError::rabbitmq(
      fmt::format("Could not find available queue after {} attempts (base: {})",
                  queue_config.max_attempts, base_name)));
}

asio::awaitable<std::expected<amqp::DeliveryStream, CommonError>> start_consuming(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string consumer_tag,
    std::uint16_t prefetch_count) {
  auto channel = co_await pool->create_dedicated_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // The prefetch limit is set before basic.consume, so it is in force for the first delivery.
  if (auto qos = co_await channel->basic_qos(prefetch_count, false); !qos) {
    co_return std::unexpected(
        broker_failure(fmt::format("Failed to set QoS: {}", qos.error().text()), qos.error()));
  }
  auto stream = co_await channel->basic_consume(queue, consumer_tag, {}, {});
  if (!stream) {
    co_return std::unexpected(broker_failure(
        fmt::format("Failed to start consuming: {}", stream.error().text()), stream.error()));
  }
  log()->info("Started consuming from queue: {} (prefetch: {})", queue, prefetch_count);
  co_return std::move(*stream);
}

}  // namespace quillmore_common::rabbitmq
