#include "quillmore_common/rabbitmq/queue.hpp"

#include <fmt/format.h>

#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::log;
using VoidResult = std::expected<void, CommonError>;

namespace {

// The broker's answer to a declaration that differs from the existing queue.
bool arguments_changed(const std::string& cause) {
  return cause.find("PRECONDITION_FAILED") != std::string::npos &&
         cause.find("inequivalent arg") != std::string::npos;
}

CommonError failure(std::string text) {
  return CommonError::rabbitmq(std::move(text));
}

}  // namespace

asio::awaitable<VoidResult> declare_queue_with_dlq(std::shared_ptr<RabbitMQPool> pool,
                                                   std::string queue, std::string dlq,
                                                   std::uint64_t dlq_ttl_ms,
                                                   std::uint64_t message_ttl_ms) {
  auto channel = co_await pool->get_channel();
  if (!channel) co_return std::unexpected(std::move(channel.error()));

  const amqp::FieldTable queue_arguments = {
      {"x-dead-letter-exchange", std::string()},
      {"x-dead-letter-routing-key", dlq},
      {"x-message-ttl", static_cast<std::int64_t>(message_ttl_ms)},
  };
  auto declared = co_await channel->queue_declare(queue, {}, queue_arguments);
  if (declared) {
    log()->info("Declared queue: {} (message TTL: {}ms)", queue, message_ttl_ms);
  } else if (!arguments_changed(declared.error().text())) {
    co_return std::unexpected(
        failure(fmt::format("Failed to declare queue {}: {}", queue, declared.error().text())));
  } else {
    log()->warn("Queue {} exists with different arguments, deleting and recreating...", queue);
    auto migration = co_await pool->create_channel();
    if (!migration) {
      co_return std::unexpected(failure(
          fmt::format("Failed to create migration channel: {}", migration.error().display())));
    }
    if (auto deleted = co_await migration->queue_delete(queue, {}); !deleted) {
      co_return std::unexpected(failure(fmt::format(
          "Failed to delete queue {} during migration: {}", queue, deleted.error().text())));
    }
    log()->info("Deleted queue: {}", queue);
    if (auto again = co_await migration->queue_declare(queue, {}, queue_arguments); !again) {
      co_return std::unexpected(
          failure(fmt::format("Failed to recreate queue {}: {}", queue, again.error().text())));
    }
    log()->info("Recreated queue: {} with message TTL: {}ms", queue, message_ttl_ms);
  }

  const amqp::FieldTable dlq_arguments = {
      {"x-message-ttl", static_cast<std::int64_t>(dlq_ttl_ms)},
  };
  auto dlq_channel = co_await pool->create_channel();
  if (!dlq_channel) {
    co_return std::unexpected(
        failure(fmt::format("Failed to create DLQ channel: {}", dlq_channel.error().display())));
  }
  auto dlq_declared = co_await dlq_channel->queue_declare(dlq, {}, dlq_arguments);
  if (dlq_declared) {
    log()->info("Declared DLQ: {} (TTL: {}ms)", dlq, dlq_ttl_ms);
    co_return VoidResult{};
  }
  if (!arguments_changed(dlq_declared.error().text())) {
    co_return std::unexpected(
        failure(fmt::format("Failed to declare DLQ {}: {}", dlq, dlq_declared.error().text())));
  }
  log()->warn("DLQ {} exists with different arguments, deleting and recreating...", dlq);
  auto migration = co_await pool->create_channel();
  if (!migration) {
    co_return std::unexpected(failure(fmt::format("Failed to create migration channel for DLQ: {}",
                                                  migration.error().display())));
  }
  if (auto deleted = co_await migration->queue_delete(dlq, {}); !deleted) {
    co_return std::unexpected(failure(
        fmt::format("Failed to delete DLQ {} during migration: {}", dlq, deleted.error().text())));
  }
  log()->info("Deleted DLQ: {}", dlq);
  if (auto again = co_await migration->queue_declare(dlq, {}, dlq_arguments); !again) {
    co_return std::unexpected(
        failure(fmt::format("Failed to recreate DLQ {}: {}", dlq, again.error().text())));
  }
  log()->info("Recreated DLQ: {} with TTL: {}ms", dlq, dlq_ttl_ms);
  co_return VoidResult{};
}

}  // namespace quillmore_common::rabbitmq
