// Starting the run's alert consumer: the WebSocket consumer when a WebSocket URL is set, else the
// broker consumer, whose construction connects to the broker first (awaited by the caller, with no
// time limit and no retry, but cut short by the shutdown signal: then no consumer is started and
// the result is empty). Either task runs on the runtime's workers and holds the only sender of the
// event channel, so its end ends the channel. A broker consumer whose one-time queue set-up failed
// hands that failure on before its task ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "program/runtime.hpp"
#include "quillmore_common/async/channel.hpp"
#include "tallyglass_core/consumer_event.hpp"
#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

// The consumer id of the terminal's queue.
inline constexpr const char* kConsumerId = "terminal";

struct StartedConsumer {
  JoinHandle task;
  // The failed queue set-up, there once the task has ended that way; nothing else arrives.
  quillmore_common::async::Receiver<tallyglass_core::Error> failure;
};

boost::asio::awaitable<std::expected<std::optional<StartedConsumer>, tallyglass_core::Error>>
start_consumer(Runtime& runtime, const std::optional<std::string>& websocket_url,
               const RabbitMQConfig& rabbitmq, tallyglass_core::EventSender event_tx,
               tallyglass_core::ShutdownReceiver shutdown_rx);

}  // namespace tallyglass_tui
