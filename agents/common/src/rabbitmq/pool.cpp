/*
 * The pool holds one connection and pool_size slots, each a channel behind its own read/write
 * lock. create connects and opens every slot's channel, failing as a whole if any fails.
 * ensure_connection reconnects under the connection's write lock, checking again after taking it.
 * get_channel picks a slot round-robin and replaces the slot's channel when it is closed. It then
 * hands back a newly opened channel from create_channel in each case. create_channel holds the
 * connection's read lock while opening, so a reconnect cannot replace connection_ in the middle.
 */
#include "quillmore_common/rabbitmq/pool.hpp"

#include <fmt/format.h>

#include "quillmore_common/rabbitmq/uri_mask.hpp"
#include "rabbitmq/broker_failure.hpp"
#include "rabbitmq/log_target.hpp"

namespace quillmore_common::rabbitmq {
namespace asio = boost::asio;
using detail::broker_failure;
using detail::log;

RabbitMQPool::RabbitMQPool(RabbitMQPoolConfig config, amqp::Connection connection,
                           std::vector<std::unique_ptr<Slot>> channels)
    : config_(std::move(config)),
      channels_(std::move(channels)),
      connection_(std::move(connection)) {}

asio::awaitable<RabbitMQPool::Result<std::shared_ptr<RabbitMQPool>>> RabbitMQPool::create(
    RabbitMQPoolConfig config) {
  // With no slot there would be nothing for next_index to pick.
  if (config.pool_size == 0) {
    co_return std::unexpected(
        CommonError::rabbitmq("Invalid pool size 0: the pool needs at least one channel"));
  }
  // The URL is logged with its password masked.
  log()->info("Connecting to RabbitMQ: {}", mask_uri_password(config.url));
  auto connection = co_await amqp::Connection::connect(config.url);
  if (!connection) {
    co_return std::unexpected(broker_failure(
        fmt::format("Failed to connect: {}", connection.error().text()), connection.error()));
  }
  log()->info("Connected to RabbitMQ");

  std::vector<std::unique_ptr<Slot>> channels;
  channels.reserve(config.pool_size);
  // Channels are opened in slot order; the first failure ends creation and reports that slot's
  // index.
  for (std::size_t i = 0; i < config.pool_size; ++i) {
    auto channel = co_await connection->open_channel();
    if (!channel) {
      // Releasing the slots opened so far and the connection closes them.
      co_return std::unexpected(
          broker_failure(fmt::format("Failed to create channel {}: {}", i, channel.error().text()),
                         channel.error()));
    }
    log()->debug("Created channel {}", i);
    auto slot = std::make_unique<Slot>();
    slot->channel = std::move(*channel);
    channels.push_back(std::move(slot));
  }
  co_return std::shared_ptr<RabbitMQPool>(
      new RabbitMQPool(std::move(config), std::move(*connection), std::move(channels)));
}

std::size_t RabbitMQPool::next_index() {
  // The atomic counter spreads concurrent callers over the slots: with 4 slots, counter value 9
  // gives slot 1.
  return static_cast<std::size_t>(next_slot_.fetch_add(1) % channels_.size());
}

asio::awaitable<RabbitMQPool::Result<void>> RabbitMQPool::ensure_connection() {
  {
    auto read = co_await connection_lock_.read();
    if (connection_.connected()) co_return Result<void>{};
  }
  auto write = co_await connection_lock_.write();
  // Another task may have reconnected while this one waited for the write lock.
  if (connection_.connected()) co_return Result<void>{};
  log()->warn("RabbitMQ connection is dead, attempting to reconnect...");
  auto connection = co_await amqp::Connection::connect(config_.url);
  if (!connection) {
    co_return std::unexpected(broker_failure(
        fmt::format("Failed to reconnect to RabbitMQ: {}", connection.error().text()),
        connection.error()));
  }
  // Replaced under the write lock, so no channel is being opened on the old connection meanwhile.
  connection_ = std::move(*connection);
  log()->info("Successfully reconnected to RabbitMQ");
  co_return Result<void>{};
}

asio::awaitable<RabbitMQPool::Result<amqp::Channel>> RabbitMQPool::create_channel() {
  if (auto ok = co_await ensure_connection(); !ok) co_return std::unexpected(std::move(ok.error()));
  // Held across open_channel so connection_ cannot be swapped by a reconnect mid-open; released
  // before the result is examined.
  auto read = co_await connection_lock_.read();
  auto channel = co_await connection_.open_channel();
  read.release();
  if (!channel) {
    co_return std::unexpected(broker_failure(
        fmt::format("Failed to create channel: {}", channel.error().text()), channel.error()));
  }
  co_return std::move(*channel);
}

asio::awaitable<RabbitMQPool::Result<amqp::Channel>> RabbitMQPool::get_channel() {
  const std::size_t i = next_index();
  Slot& slot = *channels_[i];
  {
    auto read = co_await slot.lock.read();
    if (slot.channel.connected()) co_return co_await create_channel();
  }
  // A closed slot channel is replaced under the slot's write lock; the check is repeated after
  // taking it.
  auto write = co_await slot.lock.write();
  // Another task may have replaced the slot's channel while this one waited.
  if (slot.channel.connected()) co_return co_await create_channel();
  auto replacement = co_await create_channel();
  if (!replacement) {
    // The cause is rewritten with its display text, and a missing reply code becomes 0.
    co_return std::unexpected(
        CommonError::rabbitmq(fmt::format("Failed to create replacement channel for slot {}: {}", i,
                                          replacement.error().display()),
                              replacement.error().reply_code().value_or(0)));
  }
  log()->warn("Replaced closed channel in pool slot {} with new channel", i);
  slot.channel = std::move(*replacement);
  // After the replacement the caller still gets a newly opened channel, not the slot's own.
  co_return co_await create_channel();
}

asio::awaitable<RabbitMQPool::Result<amqp::Channel>> RabbitMQPool::create_dedicated_channel() {
  // Opens a channel directly on the connection, bypassing the slots.
  co_return co_await create_channel();
}

}  // namespace quillmore_common::rabbitmq
