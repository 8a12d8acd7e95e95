// Start-up pieces that need no terminal: the redraw period's limits and the console interrupt
// turned into the shutdown signal.
#include "program/program.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tallyglass_tui {
namespace {

namespace asio = boost::asio;

TEST(RedrawPeriod, AtLeastOneMillisecondAndCountable) {
  EXPECT_EQ(redraw_period(1), std::chrono::milliseconds(1));
  EXPECT_EQ(redraw_period(500), std::chrono::milliseconds(500));
  EXPECT_EQ(redraw_period(1'000'000'000'000), std::chrono::milliseconds(1'000'000'000'000));
  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{1'000'000'000'001},
                            std::numeric_limits<std::uint64_t>::max()}) {
    auto p = redraw_period(bad);
    ASSERT_FALSE(p) << bad;
    EXPECT_EQ(p.error().message(), "Invalid update_interval_ms: " + std::to_string(bad) +
                                       " (must be between 1 and 1000000000000)");
  }
}

TEST(CtrlCTask, TheInterruptSetsTheShutdownSignal) {
  asio::io_context io;
  auto [tx, rx] = tallyglass_core::make_shutdown_signal();
  bool ended = false;
  asio::co_spawn(io, ctrl_c_task(std::move(tx)), [&](std::exception_ptr) { ended = true; });
  io.poll();  // the task is listening now
  ASSERT_EQ(::raise(SIGINT), 0);
  io.run_for(std::chrono::seconds(5));
  EXPECT_TRUE(ended);
  EXPECT_EQ(rx.try_take(), quillmore_common::async::WatchChange::Changed);
  EXPECT_TRUE(rx.get());
  // The task held the last sender: the signal can never change again.
  EXPECT_EQ(rx.try_take(), quillmore_common::async::WatchChange::Closed);
}

}  // namespace
}  // namespace tallyglass_tui
