// A periodic timer for work that must not pile up. The first tick completes at once and fixes a
// grid of deadlines one period apart. A tick awaited after its deadline has passed completes at
// once, and the deadlines missed meanwhile are skipped, not made up: the next one is the first
// grid point after now. One task owns and awaits it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>

namespace tallyglass_core {

// The first point of the grid through `deadline` (spaced `period` apart) that lies after `now`;
// `deadline + period` while `now` has not passed `deadline`.
std::chrono::steady_clock::time_point next_grid_deadline(
    std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration period);

class SkippingInterval {
 public:
  SkippingInterval(const boost::asio::any_io_executor& ex,
                   std::chrono::steady_clock::duration period);

  // Waits for the next tick.
  boost::asio::awaitable<void> tick();

 private:
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // of the next tick
};

}  // namespace tallyglass_core
