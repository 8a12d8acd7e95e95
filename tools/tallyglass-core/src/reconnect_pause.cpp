/*
 * Sleeps for the pause unless the shutdown signal changes first, and reports which of them ended
 * the wait.
 */
#include "tallyglass_core/reconnect_pause.hpp"

#include <boost/asio/this_coro.hpp>

#include "quillmore_common/async/timer.hpp"

namespace tallyglass_core {

namespace async = quillmore_common::async;

boost::asio::awaitable<PauseEnd> reconnect_pause(ShutdownReceiver& shutdown_rx,
                                                 std::chrono::steady_clock::duration pause) {
  async::Sleep timer(co_await boost::asio::this_coro::executor, pause);
  // Random order: when the timer and a signal change are both ready, either may win.
  auto raced = co_await race_stop(async::SelectOrder::Random, shutdown_rx, timer);
  // A cancelled wait counts as a stop.
  if (!raced) co_return PauseEnd::Stop;
  if (raced->index() == 1) co_return PauseEnd::Elapsed;
  co_return std::get<0>(*raced) == Signalled::Stop ? PauseEnd::Stop : PauseEnd::Resume;
}

}  // namespace tallyglass_core
