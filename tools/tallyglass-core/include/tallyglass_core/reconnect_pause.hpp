// The pause both consumers take after a failed connection: a timer raced against a change of the
// shutdown signal, the first look picked at random on every look.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_core {

inline constexpr std::chrono::steady_clock::duration kReconnectPause = std::chrono::seconds(5);

enum class PauseEnd {
  Elapsed,  // the pause ran out: log the reconnect line, then try again
  Resume,   // the signal changed to false: try again at once
  Stop,     // the signal is true (or can never change again, or the wait was cancelled): stop
};

// Runs on the caller's executor.
boost::asio::awaitable<PauseEnd> reconnect_pause(
    ShutdownReceiver& shutdown_rx, std::chrono::steady_clock::duration pause = kReconnectPause);

}  // namespace tallyglass_core
