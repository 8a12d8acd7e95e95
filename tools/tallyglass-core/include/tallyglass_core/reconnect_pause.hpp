// The pause both consumers take after a failed connection: a timer raced against the shutdown
// signal (race_stop), the first look picked at random on every look.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "tallyglass_core/shutdown.hpp"

namespace tallyglass_core {

inline constexpr std::chrono::steady_clock::duration kReconnectPause = std::chrono::seconds(5);

enum class PauseEnd {
  Elapsed,  // the pause ran out: log the reconnect line, then try again
  Resume,   // the signal changed to false: try again at once
  Stop,     // a stop is asked (or the wait was cancelled): stop
};

// Runs on the caller's executor.
boost::asio::awaitable<PauseEnd> reconnect_pause(
    ShutdownReceiver& shutdown_rx, std::chrono::steady_clock::duration pause = kReconnectPause);

}  // namespace tallyglass_core
