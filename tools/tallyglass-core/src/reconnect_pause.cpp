#include "tallyglass_core/reconnect_pause.hpp"

#include <boost/asio/this_coro.hpp>

#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/timer.hpp"

namespace tallyglass_core {

namespace async = quillmore_common::async;

boost::asio::awaitable<PauseEnd> reconnect_pause(ShutdownReceiver& shutdown_rx,
                                                 std::chrono::steady_clock::duration pause) {
  async::Sleep timer(co_await boost::asio::this_coro::executor, pause);
  auto r = co_await async::select(async::SelectOrder::Random, timer, shutdown_rx);
  if (!r) co_return PauseEnd::Stop;
  if (r->index() == 0) co_return PauseEnd::Elapsed;
  // Closed with the value still false means every sender is gone: nobody could ever stop us,
  // and the program is ending anyway.
  if (std::get<1>(*r) == async::WatchChange::Closed) co_return PauseEnd::Stop;
  co_return shutdown_rx.get() ? PauseEnd::Stop : PauseEnd::Resume;
}

}  // namespace tallyglass_core
