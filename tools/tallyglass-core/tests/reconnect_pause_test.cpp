/*
 * Checks reconnect_pause and the two channels it works with. A pause ends with Elapsed when its
 * time runs out, Stop when the shutdown signal turns true or its sender is gone, and Resume when
 * the signal is set false. The file also checks the stop_asked rule and how the event channel
 * ends. run_pause drives one pause to its end on a private io_context.
 */
#include "tallyglass_core/reconnect_pause.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "tallyglass_core/consumer_event.hpp"

namespace tallyglass_core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// io.run returns once the coroutine has finished and its handler has stored the result. The
// exception pointer is ignored, so *out relies on that handler having run.
PauseEnd run_pause(ShutdownReceiver& rx, std::chrono::steady_clock::duration pause) {
  asio::io_context io;
  std::optional<PauseEnd> out;
  asio::co_spawn(io, reconnect_pause(rx, pause), [&](std::exception_ptr, PauseEnd e) { out = e; });
  io.run();
  return *out;
}

TEST(ReconnectPause, RunsOutWhenTheSignalStaysQuiet) {
  auto [tx, rx] = make_shutdown_signal();
  EXPECT_EQ(run_pause(rx, 10ms), PauseEnd::Elapsed);
}

// An hour-long pause must end as soon as the signal changes: true stops, false tries again.
TEST(ReconnectPause, ASetEndsItAtOnce) {
  for (bool value : {true, false}) {
    auto [tx, rx] = make_shutdown_signal();
    // The 20 ms sleep lets the pause start waiting first, so a pass shows that the send ended the
    // one-hour pause, not its own timer.
    std::thread setter([&tx, value] {
      std::this_thread::sleep_for(20ms);
      tx.send(value);
    });
    EXPECT_EQ(run_pause(rx, 1h), value ? PauseEnd::Stop : PauseEnd::Resume);
    setter.join();
  }
}

TEST(ReconnectPause, StopsWhenNobodyCanSetTheSignalAnyMore) {
  auto [tx, rx] = make_shutdown_signal();
  { auto gone = std::move(tx); }
  EXPECT_EQ(run_pause(rx, 1h), PauseEnd::Stop);
}

// The rule every look at the signal applies. A look is a read: the change stays for the next wait.
TEST(ShutdownSignal, AStopIsAskedWhenItIsTrueOrWhenNobodyCanSetItAnyMore) {
  auto [tx, rx] = make_shutdown_signal();
  EXPECT_FALSE(stop_asked(rx));
  tx.send(false);
  EXPECT_FALSE(stop_asked(rx));
  { auto gone = std::move(tx); }
  EXPECT_TRUE(stop_asked(rx));

  auto [tx2, rx2] = make_shutdown_signal();
  tx2.send(true);
  EXPECT_TRUE(stop_asked(rx2));
  // stop_asked only read the true, so the change is still there for try_take.
  EXPECT_EQ(rx2.try_take(), quillmore_common::async::WatchChange::Changed);
}

TEST(EventChannel, DropsSilentlyOnceTheDisplayIsGoneAndEndsAfterTheLastEvent) {
  auto [tx, rx] = make_event_channel();
  EXPECT_TRUE(tx.send(event::Connected{}));
  EXPECT_TRUE(tx.send(event::ErrorMessage{"boom"}));
  { auto sender = std::move(tx); }
  // The outer optional is empty when nothing is waiting. An inner nullopt marks the end, once the
  // sender is gone and every queued event has been taken.
  EXPECT_EQ(rx.try_take(), std::optional<std::optional<ConsumerEvent>>(event::Connected{}));
  EXPECT_EQ(rx.try_take(),
            std::optional<std::optional<ConsumerEvent>>(event::ErrorMessage{"boom"}));
  EXPECT_EQ(rx.try_take(),
            std::optional<std::optional<ConsumerEvent>>(std::in_place, std::nullopt));

  auto [tx2, rx2] = make_event_channel();
  { auto display = std::move(rx2); }
  // With the receiver gone, send reports false rather than failing.
  EXPECT_FALSE(tx2.send(event::Disconnected{}));
}

}  // namespace
}  // namespace tallyglass_core
