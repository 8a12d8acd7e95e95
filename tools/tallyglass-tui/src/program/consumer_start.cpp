#include "program/consumer_start.hpp"

#include <utility>

#include "quillmore_common/log.hpp"
#include "tallyglass_core/alert_consumer.hpp"
#include "tallyglass_core/leave_on_stop.hpp"
#include "tallyglass_core/ws_consumer.hpp"

namespace tallyglass_tui {

namespace asio = boost::asio;
using tallyglass_core::AlertConsumer;
using tallyglass_core::Error;
using tallyglass_core::EventSender;
using tallyglass_core::ShutdownReceiver;

namespace {

auto log() {
  return quillmore_common::log::logger("tallyglass_tui");
}

asio::awaitable<void> websocket_task(std::string url, EventSender event_tx,
                                     ShutdownReceiver shutdown_rx) {
  co_await tallyglass_core::WebSocketConsumer::run(tallyglass_core::WebSocketConsumer::create(
      std::move(url), std::move(event_tx), std::move(shutdown_rx)));
}

// Runs the broker consumer. Its failure goes to the shutdown, which waits for the task and then
// reports it: the task's own outcome is not kept.
asio::awaitable<void> consumer_task(AlertConsumer consumer, EventSender event_tx,
                                    ShutdownReceiver shutdown_rx,
                                    quillmore_common::async::Sender<Error> failure_tx) {
  auto ran = co_await consumer.run(std::move(event_tx), std::move(shutdown_rx));
  if (!ran) failure_tx.send(std::move(ran.error()));
}

}  // namespace

asio::awaitable<std::expected<std::optional<StartedConsumer>, Error>> start_consumer(
    Runtime& runtime, const std::optional<std::string>& websocket_url,
    const RabbitMQConfig& rabbitmq, EventSender event_tx, ShutdownReceiver shutdown_rx) {
  auto [failure_tx, failure_rx] = quillmore_common::async::make_channel<Error>();
  if (websocket_url) {
    log()->info("Using WebSocket consumer");
    co_return StartedConsumer{
        spawn(runtime.workers(),
              websocket_task(*websocket_url, std::move(event_tx), std::move(shutdown_rx))),
        std::move(failure_rx)};
  }
  // Created on the workers: a connection's I/O runs on the executor that made it, and the main
  // thread is the display loop's. An interrupt while the broker keeps us waiting ends the wait.
  auto created = co_await tallyglass_core::leave_on_stop(
      runtime.workers(),
      AlertConsumer::create(rabbitmq.url, rabbitmq.alerts_exchange, kConsumerId,
                            rabbitmq.prefetch_count),
      shutdown_rx);
  if (!created) co_return std::nullopt;
  auto& consumer = *created;
  if (!consumer) {
    co_return std::unexpected(
        std::move(consumer.error()).context("Failed to create alert consumer"));
  }
  log()->info("Consumer created for queue: {}", consumer->queue_name());
  co_return StartedConsumer{
      spawn(runtime.workers(), consumer_task(std::move(*consumer), std::move(event_tx),
                                             std::move(shutdown_rx), std::move(failure_tx))),
      std::move(failure_rx)};
}

}  // namespace tallyglass_tui
