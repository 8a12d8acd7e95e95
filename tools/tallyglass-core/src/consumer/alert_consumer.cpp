#include "tallyglass_core/alert_consumer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "quillmore_common/evaluated_alert.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/rabbitmq/consumer_queue.hpp"
#include "quillmore_common/rabbitmq/exchange.hpp"
#include "tallyglass_core/leave_on_stop.hpp"
#include "tallyglass_core/skipping_interval.hpp"

namespace tallyglass_core {
namespace {

namespace asio = boost::asio;
namespace async = quillmore_common::async;
namespace rabbitmq = quillmore_common::rabbitmq;
namespace amqp = quillmore_common::rabbitmq::amqp;
using quillmore_common::common_error_display;
using quillmore_common::CommonError;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = quillmore_common::log::logger("tallyglass_core::consumer");
  return logger;
}

// What the consumer sets its queue up with: a dead-letter queue that keeps rejected bodies for a
// minute, a 5 s message TTL, and ten candidate names.
constexpr rabbitmq::ConsumerQueueConfig kQueueConfig{
    .dlq_ttl_ms = 60000, .message_ttl_ms = 5000, .max_attempts = 10};

// Decodes, hands on, then acknowledges; a body that does not decode is rejected without
// requeueing, which dead-letters it.
asio::awaitable<void> handle_delivery(amqp::Delivery& delivery, EventSender& event_tx) {
  auto alert = quillmore_common::parse_evaluated_alert(delivery.body);
  if (alert) {
    event_tx.send(event::Evaluated{std::move(*alert)});
    if (auto acked = co_await delivery.acker.ack(); !acked)
      log()->error("Failed to ack message: {}", acked.error().text());
    co_return;
  }
  log()->error("Failed to parse evaluated alert: {}", alert.error().display());
  // A failed rejection leaves the delivery to the broker, which requeues it when the channel goes.
  (void)co_await delivery.acker.nack(/*requeue=*/false);
}

// Starts consuming from `queue`. A queue that the broker no longer has (it is not durable, so a
// broker restart removes it) is declared again with its dead-letter queue and bound, as at set-up,
// and the start is tried once more. Owns its arguments: a stop may leave it behind.
asio::awaitable<std::expected<amqp::DeliveryStream, CommonError>> start_or_restore(
    std::shared_ptr<rabbitmq::RabbitMQPool> pool, std::string exchange, std::string queue,
    std::string consumer_tag, std::uint16_t prefetch_count) {
  auto stream = co_await rabbitmq::start_consuming(pool, queue, consumer_tag, prefetch_count);
  if (stream || !stream.error().is_not_found()) co_return stream;
  if (auto restored =
          co_await rabbitmq::declare_consumer_queue(pool, exchange, queue, kQueueConfig);
      !restored) {
    co_return std::unexpected(std::move(restored.error()));
  }
  co_return co_await rabbitmq::start_consuming(pool, queue, consumer_tag, prefetch_count);
}

// One run of the maintenance: a queue that the broker has lost is declared again with its
// dead-letter queue and bound; a queue that is there gets its binding asserted again.
asio::awaitable<std::expected<void, CommonError>> maintain_binding(
    std::shared_ptr<rabbitmq::RabbitMQPool> pool, const std::string& queue,
    const std::string& exchange) {
  auto consumers = co_await rabbitmq::check_queue(pool, queue);
  if (!consumers) co_return std::unexpected(std::move(consumers.error()));
  if (!*consumers)
    co_return co_await rabbitmq::declare_consumer_queue(pool, exchange, queue, kQueueConfig);
  co_return co_await rabbitmq::verify_binding(pool, queue, exchange);
}

enum class ConsumptionEnd { Stop, Lost };

// One consumption: deliveries one after the other, each settled before the next is taken, until
// the stream fails or ends or a stop is asked. The signal is looked at first, so a stop wins over
// a delivery that is already waiting, which stays in the stream, unacknowledged.
asio::awaitable<ConsumptionEnd> consume(amqp::DeliveryStream& stream, EventSender& event_tx,
                                        ShutdownReceiver& shutdown_rx) {
  for (;;) {
    auto next = co_await race_stop(async::SelectOrder::Fixed, shutdown_rx, stream);
    if (!next) co_return ConsumptionEnd::Stop;  // cancelled: the runtime is going away
    if (next->index() == 0) {
      if (std::get<0>(*next) == Signalled::Resume) continue;
      log()->info("Shutdown signal received");
      co_return ConsumptionEnd::Stop;
    }
    auto& item = std::get<1>(*next);
    if (!item) {
      log()->warn("Consumer stream ended");
      co_return ConsumptionEnd::Lost;
    }
    if (!*item) {
      const std::string text = item->error().text();
      log()->error("Consumer error: {}", text);
      event_tx.send(event::ErrorMessage{text});
      co_return ConsumptionEnd::Lost;
    }
    co_await handle_delivery(**item, event_tx);
  }
}

}  // namespace

asio::awaitable<std::expected<AlertConsumer, Error>> AlertConsumer::create(
    std::string url, std::string exchange, std::string consumer_id, std::uint16_t prefetch_count,
    ConsumerPacing pacing) {
  // Named: g++ 12 destroys an aggregate with a std::string member twice when it is built inside a
  // statement that awaits.
  rabbitmq::RabbitMQPoolConfig config{.url = std::move(url), .pool_size = 1};
  auto pool = co_await rabbitmq::RabbitMQPool::create(std::move(config));
  if (!pool)
    co_return std::unexpected(Error::from(pool.error()).context("Failed to create RabbitMQ pool"));
  co_return AlertConsumer(std::move(exchange), std::move(consumer_id), std::move(*pool),
                          prefetch_count, pacing);
}

std::string AlertConsumer::queue_name() const {
  return "tallyglass-" + consumer_id_;
}

asio::awaitable<std::expected<void, Error>> AlertConsumer::run(EventSender event_tx,
                                                               ShutdownReceiver shutdown_rx) const {
  const auto stop_requested = [] {
    log()->info("Shutdown requested, stopping consumer");
    return std::expected<void, Error>{};
  };
  const std::string base_name = queue_name();
  const auto executor = co_await asio::this_coro::executor;
  if (stop_asked(shutdown_rx)) co_return stop_requested();
  // A broker that falls silent during the set-up would hold it up to the heartbeat's limit: a
  // stop cuts it short, as it does a reconnect.
  auto setting_up =
      rabbitmq::setup_fanout_consumer_queue(pool_, exchange_, base_name, kQueueConfig);
  auto set_up = co_await leave_on_stop(executor, std::move(setting_up), shutdown_rx);
  if (!set_up) co_return stop_requested();
  auto& chosen = *set_up;
  if (!chosen) {
    log()->error("Failed to setup fanout consumer queue: {}", common_error_display(chosen.error()));
    co_return std::unexpected(
        Error::from(chosen.error()).context("Failed to setup fanout consumer queue"));
  }
  // Fixed for the rest of the run: a reconnect consumes from this queue again, never chooses anew.
  const std::string queue = std::move(*chosen);
  log()->info("Consuming from queue: {}", queue);
  start_binding_maintenance(executor, queue);

  for (;;) {
    if (stop_asked(shutdown_rx)) co_return stop_requested();
    {
      // A reconnect may wait on a broker that accepts TCP and never speaks: a stop cuts it short.
      auto started = co_await leave_on_stop(
          executor, start_or_restore(pool_, exchange_, queue, base_name, prefetch_count_),
          shutdown_rx);
      if (!started) co_return stop_requested();
      auto& stream = *started;
      if (!stream) {
        const std::string text = common_error_display(stream.error());
        log()->error("Failed to connect consumer: {}", text);
        event_tx.send(event::ErrorMessage{text});
      } else {
        event_tx.send(event::Connected{});
        log()->info("Connected to RabbitMQ, consuming from {}", queue);
        if (co_await consume(*stream, event_tx, shutdown_rx) == ConsumptionEnd::Stop)
          co_return std::expected<void, Error>{};
      }
    }  // the stream is released here, before the pause
    event_tx.send(event::Disconnected{});
    switch (co_await reconnect_pause(shutdown_rx, pacing_.reconnect_pause)) {
      case PauseEnd::Elapsed:
        log()->info("Reconnecting to RabbitMQ...");
        break;
      case PauseEnd::Resume:
        break;
      case PauseEnd::Stop:
        co_return std::expected<void, Error>{};
    }
  }
}

void AlertConsumer::start_binding_maintenance(const asio::any_io_executor& ex,
                                              std::string queue) const {
  asio::co_spawn(
      ex, binding_maintenance_task(pool_, std::move(queue), exchange_, pacing_.maintenance_period),
      asio::detached);
  log()->info("Started periodic binding maintenance task (every 5 minutes)");
}

asio::awaitable<void> binding_maintenance_task(std::shared_ptr<rabbitmq::RabbitMQPool> pool,
                                               std::string queue, std::string exchange,
                                               std::chrono::steady_clock::duration period) {
  SkippingInterval interval(co_await asio::this_coro::executor, period);
  for (;;) {
    co_await interval.tick();
    // Awaited before the next tick, so checks never overlap.
    if (auto kept = co_await maintain_binding(pool, queue, exchange); !kept)
      log()->warn("Failed to verify binding {} -> {}: {}", queue, exchange,
                  common_error_display(kept.error()));
  }
}

}  // namespace tallyglass_core
