#include "quillmore_common/rabbitmq/consumer_queue.hpp"

#include <fmt/format.h>

#include "quillmore_common/rabbitmq/exchange.hpp"
#include "quillmore_common/rabbitmq/queue.hpp"
#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::log;

namespace {

asio::awaitable<std::expected<void, CommonError>> declare_and_bind(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string queue, std::string dlq,
    ConsumerQueueConfig config) {
  if (auto declared = co_await declare_queue_with_dlq(pool, queue, dlq, config.dlq_ttl_ms,
                                                      config.message_ttl_ms);
      !declared) {
    co_return declared;
  }
  co_return co_await bind_queue(pool, queue, exchange);
}

}  // namespace

asio::awaitable<std::expected<std::string, CommonError>> setup_fanout_consumer_queue(
    std::shared_ptr<RabbitMQPool> pool, std::string exchange, std::string base_name,
    ConsumerQueueConfig queue_config) {
  if (auto declared = co_await declare_fanout_exchange(pool, exchange); !declared) {
    co_return std::unexpected(std::move(declared.error()));
  }
  for (std::uint32_t n = 0; n < queue_config.max_attempts; ++n) {
    const std::string consumer_name = n == 0 ? base_name : fmt::format("{}-{}", base_name, n);
    const std::string queue = fmt::format("{}.{}", exchange, consumer_name);
    const std::string dlq = fmt::format("{}.dlq", queue);

    amqp::Result<amqp::QueueDeclareOk> checked;
    {
      auto channel = co_await pool->get_channel();
      if (!channel) co_return std::unexpected(std::move(channel.error()));
      checked = co_await channel->queue_declare(queue, {.passive = true}, {});
    }
    if (checked && checked->consumer_count > 0) {
      log()->debug("Queue '{}' has {} active consumers, trying next", queue,
                   checked->consumer_count);
      continue;
    }
    if (checked) {
      log()->info(
          "Found available queue '{}' (exists, {} consumers) - ensuring queue/DLQ config is "
          "current",
          queue, checked->consumer_count);
      if (auto ready = co_await declare_and_bind(pool, exchange, queue, dlq, queue_config);
          !ready) {
        co_return std::unexpected(std::move(ready.error()));
      }
      co_return queue;
    }
    if (checked.error().text().find("NOT_FOUND") == std::string::npos) {
      co_return std::unexpected(CommonError::rabbitmq(
          fmt::format("Failed to check queue '{}': {}", queue, checked.error().text())));
    }
    if (auto ready = co_await declare_and_bind(pool, exchange, queue, dlq, queue_config); !ready) {
      co_return std::unexpected(std::move(ready.error()));
    }
    log()->info("Created new queue '{}' for consumer '{}' (message TTL: {}ms)", queue,
                consumer_name, queue_config.message_ttl_ms);
    co_return queue;
  }
  co_return std::unexpected(CommonError::rabbitmq(
      fmt::format("Could not find available queue after {} attempts (base: {})",
                  queue_config.max_attempts, base_name)));
}

asio::awaitable<std::expected<amqp::DeliveryStream, CommonError>> start_consuming(
    std::shared_ptr<RabbitMQPool> pool, std::string queue, std::string consumer_tag,
    std::uint16_t prefetch_count) {
  auto channel = co_await pool->create_dedicated_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  if (auto qos = co_await channel->basic_qos(prefetch_count, false); !qos) {
    co_return std::unexpected(
        CommonError::rabbitmq(fmt::format("Failed to set QoS: {}", qos.error().text())));
  }
  auto stream = co_await channel->basic_consume(queue, consumer_tag, {}, {});
  if (!stream) {
    co_return std::unexpected(
        CommonError::rabbitmq(fmt::format("Failed to start consuming: {}", stream.error().text())));
  }
  log()->info("Started consuming from queue: {} (prefetch: {})", queue, prefetch_count);
  co_return std::move(*stream);
}

}  // namespace quillmore_common::rabbitmq
