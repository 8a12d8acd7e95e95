#include "quillmore_common/rabbitmq/queue.hpp"

#include <fmt/format.h>

#include "rabbitmq/broker_failure.hpp"
#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::broker_failure;
using detail::log;
using VoidResult = std::expected<void, CommonError>;

namespace {

// The texts of one queue's declaration and migration; the queue and its DLQ each have their own.
struct QueueTexts {
  const char* declared;         // INFO: name, TTL
  const char* declare_failed;   // name, the client's error text
  const char* changed;          // WARN: name
  const char* channel_failed;   // the pool's failure, shown whole
  const char* delete_failed;    // name, the client's error text
  const char* deleted;          // INFO: name
  const char* recreate_failed;  // name, the client's error text
  const char* recreated;        // INFO: name, TTL
};

constexpr QueueTexts kQueueTexts{
    .declared = "Declared queue: {} (message TTL: {}ms)",
    .declare_failed = "Failed to declare queue {}: {}",
    .changed = "Queue {} exists with different arguments, deleting and recreating...",
    .channel_failed = "Failed to create migration channel: {}",
    .delete_failed = "Failed to delete queue {} during migration: {}",
    .deleted = "Deleted queue: {}",
    .recreate_failed = "Failed to recreate queue {}: {}",
    .recreated = "Recreated queue: {} with message TTL: {}ms",
};

constexpr QueueTexts kDlqTexts{
    .declared = "Declared DLQ: {} (TTL: {}ms)",
    .declare_failed = "Failed to declare DLQ {}: {}",
    .changed = "DLQ {} exists with different arguments, deleting and recreating...",
    .channel_failed = "Failed to create migration channel for DLQ: {}",
    .delete_failed = "Failed to delete DLQ {} during migration: {}",
    .deleted = "Deleted DLQ: {}",
    .recreate_failed = "Failed to recreate DLQ {}: {}",
    .recreated = "Recreated DLQ: {} with TTL: {}ms",
};

struct QueueSpec {
  const std::string& name;
  std::uint64_t ttl_ms;
  const amqp::FieldTable& arguments;
  const QueueTexts& texts;
};

CommonError failed(const char* text, const std::string& name, const amqp::AmqpError& cause) {
  return broker_failure(fmt::format(fmt::runtime(text), name, cause.text()), cause);
}

// Declares the queue on `channel`; a queue that exists with other arguments is deleted, with its
// messages, and declared again on a migration channel of its own.
asio::awaitable<VoidResult> declare_or_migrate(std::shared_ptr<RabbitMQPool> pool,
                                               amqp::Channel channel, QueueSpec q) {
  auto declared = co_await channel.queue_declare(q.name, {}, q.arguments);
  if (declared) {
    log()->info(fmt::runtime(q.texts.declared), q.name, q.ttl_ms);
    co_return VoidResult{};
  }
  const amqp::AmqpError refusal = std::move(declared.error());
  if (!refusal.is_precondition_failed())
    co_return std::unexpected(failed(q.texts.declare_failed, q.name, refusal));

  auto migration = co_await pool->create_channel();
  if (migration) {
    // PRECONDITION_FAILED answers both a declaration whose arguments differ from the existing
    // queue's and one with an argument the broker takes from nobody. Only an existing queue can
    // differ, and only such a queue is replaced.
    auto existing = co_await migration->queue_declare(q.name, {.passive = true}, {});
    if (!existing) co_return std::unexpected(failed(q.texts.declare_failed, q.name, refusal));
  }
  log()->warn(fmt::runtime(q.texts.changed), q.name);
  if (!migration) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format(fmt::runtime(q.texts.channel_failed), migration.error().display())));
  }
  if (auto deleted = co_await migration->queue_delete(q.name, {}); !deleted)
    co_return std::unexpected(failed(q.texts.delete_failed, q.name, deleted.error()));
  log()->info(fmt::runtime(q.texts.deleted), q.name);
  if (auto again = co_await migration->queue_declare(q.name, {}, q.arguments); !again)
    co_return std::unexpected(failed(q.texts.recreate_failed, q.name, again.error()));
  log()->info(fmt::runtime(q.texts.recreated), q.name, q.ttl_ms);
  co_return VoidResult{};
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
  if (auto declared = co_await declare_or_migrate(
          pool, std::move(*channel), {queue, message_ttl_ms, queue_arguments, kQueueTexts});
      !declared) {
    co_return declared;
  }

  auto dlq_channel = co_await pool->create_channel();
  if (!dlq_channel) {
    co_return std::unexpected(CommonError::rabbitmq(
        fmt::format("Failed to create DLQ channel: {}", dlq_channel.error().display())));
  }
  const amqp::FieldTable dlq_arguments = {
      {"x-message-ttl", static_cast<std::int64_t>(dlq_ttl_ms)},
  };
  co_return co_await declare_or_migrate(pool, std::move(*dlq_channel),
                                        {dlq, dlq_ttl_ms, dlq_arguments, kDlqTexts});
}

}  // namespace quillmore_common::rabbitmq
