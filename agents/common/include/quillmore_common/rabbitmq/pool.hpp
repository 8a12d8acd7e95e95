// RabbitMQPool: the broker module's one AMQP connection and a fixed set of channel slots.
//
// Every channel the pool hands out is newly opened for its caller and closes when the caller
// releases it. The slot channels are never handed out: they are the pool's health test, and a slot
// whose channel has closed gets a new one. Repairs happen only on demand: a dead connection is
// re-established (one attempt) by the next operation that needs a channel. Each repair tests
// again under the write lock, so tasks that queued behind a repairing task reuse its work.
//
// Lock order: a slot lock before the connection lock, never two slot locks at once. The pool is
// shared by std::shared_ptr; its last release closes the slot channels and the connection.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quillmore_common/async/rw_lock.hpp"
#include "quillmore_common/common_error.hpp"
#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq {

struct RabbitMQPoolConfig {
  std::string url;  // amqp:// or amqps:// URI, used for the first connect and every reconnect
  std::size_t pool_size = 1;  // number of channel slots, at least 1
};

class RabbitMQPool {
 public:
  template <class T>
  using Result = std::expected<T, CommonError>;

  // Connects and opens pool_size slot channels; nothing stays open on failure.
  static boost::asio::awaitable<Result<std::shared_ptr<RabbitMQPool>>> create(
      RabbitMQPoolConfig config);

  // The next slot in round-robin order; never waits.
  std::size_t next_index();

  // Succeeds when the connection is connected or was re-established by this call or a concurrent
  // one.
  boost::asio::awaitable<Result<void>> ensure_connection();
  // A newly opened channel on a live connection.
  boost::asio::awaitable<Result<amqp::Channel>> create_channel();
  // A newly opened channel, after the chosen slot's channel was found connected or replaced.
  boost::asio::awaitable<Result<amqp::Channel>> get_channel();
  // A channel of the caller's own for a long consumption; never touches a slot.
  boost::asio::awaitable<Result<amqp::Channel>> create_dedicated_channel();

  const RabbitMQPoolConfig& config() const { return config_; }

 private:
  friend struct RabbitMQPoolTestAccess;

  struct Slot {
    async::RwLock lock;
    amqp::Channel channel;
  };

  RabbitMQPool(RabbitMQPoolConfig config, amqp::Connection connection,
               std::vector<std::unique_ptr<Slot>> channels);

  RabbitMQPoolConfig config_;
  std::vector<std::unique_ptr<Slot>> channels_;
  async::RwLock connection_lock_;
  amqp::Connection connection_;
  std::atomic<std::uint64_t> next_slot_{0};
};

}  // namespace quillmore_common::rabbitmq
