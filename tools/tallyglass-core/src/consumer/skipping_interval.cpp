/*
 * Implements the skipping interval on the steady clock: the first tick fixes the grid at once, and
 * each later tick waits for the stored deadline, then moves it to the first grid point after
 * waking.
 */
#include "tallyglass_core/skipping_interval.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallyglass_core {

using Clock = std::chrono::steady_clock;

Clock::time_point next_grid_deadline(Clock::time_point deadline, Clock::time_point now,
                                     Clock::duration period) {
  if (now < deadline) return deadline + period;
  // Example: deadline 10, now 17, period 5 gives 17 + 5 - 2 = 20, skipping 15.
  return now + period - (now - deadline) % period;
}

SkippingInterval::SkippingInterval(const boost::asio::any_io_executor& ex, Clock::duration period)
    : timer_(ex), period_(period) {}

boost::asio::awaitable<void> SkippingInterval::tick() {
  if (!deadline_) {
    deadline_ = Clock::now();
  } else {
    timer_.expires_at(*deadline_);
    // Nothing cancels this timer; an error would only end the wait early, which is harmless.
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  deadline_ = next_grid_deadline(*deadline_, Clock::now(), period_);
}

}  // namespace tallyglass_core
