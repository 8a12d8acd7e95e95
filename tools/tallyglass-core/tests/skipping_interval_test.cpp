#include "tallyglass_core/skipping_interval.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <vector>

#include "virtual_clock.hpp"

namespace tallyglass_core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quillmore_common::testing::VirtualClock;
using quillmore_common::testing::VirtualTimer;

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
// next grid point instead of catching up in a burst. On virtual time each tick is seen at the
// very instant it completes.
TEST(SkippingInterval, SlowWorkIsFollowedByOneTickThenTheGrid) {
  boost::asio::io_context io;
  auto ticks = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::vector<VirtualClock::time_point>> {
        BasicSkippingInterval<VirtualTimer> interval(io.get_executor(), 100ms);
        std::vector<VirtualClock::time_point> at;
        for (int i = 0; i < 4; ++i) {
          co_await interval.tick();
          at.push_back(VirtualClock::now());
          if (i == 0) VirtualClock::advance(250ms);  // overruns two deadlines
        }
        co_return at;
      },
      boost::asio::use_future);
  io.run();
  const auto at = ticks.get();
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(at[1] - at[0], 250ms);  // at once, when the slow work is done
  EXPECT_EQ(at[2] - at[0], 300ms);  // the next grid point: 100 ms and 200 ms are not made up
  EXPECT_EQ(at[3] - at[0], 400ms);
}

}  // namespace
}  // namespace tallyglass_core
