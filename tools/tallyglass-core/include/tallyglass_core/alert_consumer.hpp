// AlertConsumer: the broker-side alert consumer. It sets up its queue on the alerts exchange once,
// starts the binding maintenance, then consumes: every delivery whose body decodes goes onto the
// event channel as Evaluated and is then acknowledged; a body that does not decode is rejected
// without requeueing, so the broker dead-letters it. After every failed consume start and every
// loss of the delivery stream it reports Disconnected, pauses and consumes again from the same
// queue, until the shutdown signal stops it. The queue is not durable: when the broker has lost it
// (a restart), the consume start and the binding maintenance each declare it again, with its
// dead-letter queue, and bind it. Log target: "tallyglass_core::consumer".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillmore_common/rabbitmq/pool.hpp"
#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/error.hpp"
#include "tallyglass_core/reconnect_pause.hpp"

namespace tallyglass_core {

inline constexpr std::chrono::steady_clock::duration kBindingMaintenancePeriod =
    std::chrono::minutes(5);

// How long the consumer waits between attempts and between binding checks; tests shorten them.
struct ConsumerPacing {
  std::chrono::steady_clock::duration reconnect_pause = kReconnectPause;
  std::chrono::steady_clock::duration maintenance_period = kBindingMaintenancePeriod;
};

class AlertConsumer {
 public:
  // Connects: builds the pool (one channel slot) that the consumer and its binding maintenance
  // share. Fails with "Failed to create RabbitMQ pool" over the pool's error.
  static boost::asio::awaitable<std::expected<AlertConsumer, Error>> create(
      std::string url, std::string exchange, std::string consumer_id, std::uint16_t prefetch_count,
      ConsumerPacing pacing = {});

  // "tallyglass-" and the consumer id: the base of the queue name and the consumer tag.
  std::string queue_name() const;

  // Runs until the shutdown signal stops it (success), also in the middle of the one-time queue
  // set-up, or until that set-up fails ("Failed to setup fanout consumer queue", logged at ERROR
  // with its cause). The consumer must outlive the run; event_tx is released when it returns,
  // which ends the event channel.
  boost::asio::awaitable<std::expected<void, Error>> run(EventSender event_tx,
                                                         ShutdownReceiver shutdown_rx) const;

  // Starts binding_maintenance_task for `queue` on `ex`, detached: nobody waits for it or stops
  // it; it keeps its own handle to the pool.
  void start_binding_maintenance(const boost::asio::any_io_executor& ex, std::string queue) const;

 private:
  using Pool = quillmore_common::rabbitmq::RabbitMQPool;
  AlertConsumer(std::string exchange, std::string consumer_id, std::shared_ptr<Pool> pool,
                std::uint16_t prefetch_count, ConsumerPacing pacing)
      : exchange_(std::move(exchange)),
        consumer_id_(std::move(consumer_id)),
        pool_(std::move(pool)),
        prefetch_count_(prefetch_count),
        pacing_(pacing) {}

  std::string exchange_;
  std::string consumer_id_;
  std::shared_ptr<Pool> pool_;
  std::uint16_t prefetch_count_;
  ConsumerPacing pacing_;
};

// Re-asserts the binding of `queue` to `exchange` at once and then every `period` on a fixed grid
// (missed ticks skipped, checks never overlapping), repairing a missing exchange and declaring a
// lost queue again with its dead-letter queue; failures are logged at WARN. Runs until the runtime
// ends.
boost::asio::awaitable<void> binding_maintenance_task(
    std::shared_ptr<quillmore_common::rabbitmq::RabbitMQPool> pool, std::string queue,
    std::string exchange, std::chrono::steady_clock::duration period = kBindingMaintenancePeriod);

}  // namespace tallyglass_core
