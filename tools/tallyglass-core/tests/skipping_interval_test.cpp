#include "tallyglass_core/skipping_interval.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

namespace tallyglass_core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(NextGridDeadline, StaysOnTheGridAndSkipsMissedPoints) {
  const Clock::time_point d{1000s};
  struct Case {
    Clock::duration late;  // now - deadline
    Clock::duration next;  // expected result - deadline
  };
  const std::vector<Case> cases = {
      {-5s, 300s},     // woken early: the next point
      {0s, 300s},      // on time
      {1ms, 300s},     // the usual timer latency keeps the grid
      {299s, 300s},    // late, but before the next point
      {300s, 600s},    // exactly on a missed point: that one is past too
      {301s, 600s},    // one point missed
      {1000s, 1200s},  // three points missed, none made up
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_grid_deadline(d, d + c.late, 300s), d + c.next)
        << "late by " << std::chrono::duration<double>(c.late).count() << " s";
  }
}

// A slow action between ticks: the tick after it comes at once, the one after that waits for the
// next grid point instead of catching up in a burst.
TEST(SkippingInterval, SlowWorkIsFollowedByOneTickThenTheGrid) {
  boost::asio::io_context io;
  const auto before = Clock::now();
  auto ticks = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::vector<Clock::time_point>> {
        SkippingInterval interval(io.get_executor(), 100ms);
        std::vector<Clock::time_point> at;
        for (int i = 0; i < 3; ++i) {
          co_await interval.tick();
          at.push_back(Clock::now());
          if (i == 0) std::this_thread::sleep_for(250ms);  // overruns two deadlines
        }
        co_return at;
      },
      boost::asio::use_future);
  io.run();
  const auto at = ticks.get();
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[1] - at[0], 250ms);
  // The grid started no earlier than `before`; its first point after the late tick is 300 ms on.
  EXPECT_GE(at[2] - before, 300ms);
}

}  // namespace
}  // namespace tallyglass_core
