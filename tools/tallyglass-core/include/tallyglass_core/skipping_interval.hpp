// A periodic timer for work that must not pile up. The first tick completes at once and fixes a
// grid of deadlines one period apart. A tick awaited after its deadline has passed completes at
// once, and the deadlines missed meanwhile are skipped, not made up: the next one is the first
// grid point after now. One task owns and awaits it. BasicSkippingInterval takes the Asio timer
// type, so that a test can run it on a clock of its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace tallyglass_core {

// The first point of the grid through `deadline` (spaced `period` apart) that lies after `now`;
// `deadline + period` while `now` has not passed `deadline`.
template <class TimePoint, class Duration>
TimePoint next_grid_deadline(TimePoint deadline, TimePoint now, Duration period) {
  if (now < deadline) return deadline + period;
  return now + period - (now - deadline) % period;
}

template <class Timer>
class BasicSkippingInterval {
 public:
  using clock = typename Timer::clock_type;

  BasicSkippingInterval(const boost::asio::any_io_executor& ex, typename clock::duration period)
      : timer_(ex), period_(period) {}

  // Waits for the next tick.
  boost::asio::awaitable<void> tick() {
    if (!deadline_) {
      deadline_ = clock::now();
    } else {
      timer_.expires_at(*deadline_);
      // Nothing cancels this timer; an error would only end the wait early, which is harmless.
      co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    deadline_ = next_grid_deadline(*deadline_, clock::now(), period_);
  }

 private:
  Timer timer_;
  typename clock::duration period_;
  std::optional<typename clock::time_point> deadline_;  // of the next tick
};

using SkippingInterval = BasicSkippingInterval<boost::asio::steady_timer>;

}  // namespace tallyglass_core
