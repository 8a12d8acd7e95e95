#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "quillmore_common/async/channel.hpp"
#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/timer.hpp"
#include "quillmore_common/async/watch.hpp"
#include "virtual_clock.hpp"

namespace quillmore_common::async {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the coroutine to its end; timers still pending then are left behind.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    error = e;
    out.emplace(std::move(v));
    io.stop();
  });
  io.run();
  io.restart();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

TEST(Channel, DeliversEveryItemInOrderAcrossThreadsThenTheEnd) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  constexpr int kCount = 20000;
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(tx.send(i));
  });  // the sender is released when the thread's lambda goes
  auto got = run(io, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> v;
    for (;;) {
      auto r = co_await rx.receive();
      EXPECT_TRUE(r.has_value());
      if (!r || !*r) break;
      v.push_back(**r);
    }
    co_return v;
  }());
  producer.join();
  ASSERT_EQ(got.size(), std::size_t{kCount});
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
}

TEST(Channel, EndsOnlyWhenTheLastSenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  std::optional<Sender<int>> copy(tx);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.try_take(), std::nullopt);  // a copy still lives: empty, not ended
  copy->send(7);
  copy.reset();
  EXPECT_EQ(rx.try_take(),
            std::optional<std::optional<int>>(7));  // queued items come before the end
  EXPECT_EQ(rx.try_take(), std::optional<std::optional<int>>(std::in_place, std::nullopt));
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDroppedAndReleased) {
  auto item = std::make_shared<int>(1);
  auto [tx, rx] = make_channel<std::shared_ptr<int>>();
  EXPECT_TRUE(tx.send(item));
  { auto gone = std::move(rx); }  // releases what is still queued
  EXPECT_EQ(item.use_count(), 1);
  EXPECT_FALSE(tx.send(item));
  EXPECT_EQ(item.use_count(), 1);
}

TEST(Channel, CancelledReceiveTakesNothing) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  asio::cancellation_signal cancel;
  auto f = asio::co_spawn(io, rx.receive(),
                          asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  io.poll();  // the receive is now waiting
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  io.restart();
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), asio::error::operation_aborted);

  tx.send(5);
  auto again = run(io, rx.receive());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::optional<int>(5));
}

TEST(Select, FixedOrderTakesTheFirstReadyAndTheLoserKeepsItsValue) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  auto [stx, srx] = make_watch<bool>(false);
  tx.send(1);
  tx.send(2);
  stx.send(true);
  auto picks = run(io, [&]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> v;
    for (int i = 0; i < 3; ++i)
      v.push_back((co_await select(SelectOrder::Fixed, srx, rx))->index());
    co_return v;
  }());
  EXPECT_EQ(picks, (std::vector<std::size_t>{0, 1, 1}));  // the watch first, then both items
}

TEST(Select, RandomOrderServesBothReadySourcesAndLosesNothing) {
  asio::io_context io;
  auto [atx, arx] = make_channel<int>();
  auto [btx, brx] = make_channel<int>();
  constexpr int kEach = 200;
  for (int i = 0; i < kEach; ++i) {
    atx.send(i);
    btx.send(i);
  }
  auto result = run(io, [&]() -> asio::awaitable<std::array<std::vector<int>, 2>> {
    std::array<std::vector<int>, 2> got;
    int first_half_a = 0;
    for (int i = 0; i < 2 * kEach; ++i) {
      auto r = co_await select(SelectOrder::Random, arx, brx);
      const auto& item = r->index() == 0 ? std::get<0>(*r) : std::get<1>(*r);
      got[r->index()].push_back(*item);
      if (i < kEach && r->index() == 0) ++first_half_a;
    }
    // With both always ready, each wait is a coin toss: neither source is starved.
    EXPECT_GT(first_half_a, kEach / 4);
    EXPECT_LT(first_half_a, 3 * kEach / 4);
    co_return got;
  }());
  for (const auto& v : result) {
    ASSERT_EQ(v.size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(v[i], i);
  }
}

TEST(Select, WakesOnAnItemSentFromAnotherThread) {
  asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  Sleep never(io.get_executor(), 1h);
  std::thread late([&] {
    std::this_thread::sleep_for(20ms);
    tx.send(3);
  });
  auto r = run(io, select(SelectOrder::Random, never, rx));
  late.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->index(), 1u);
}

TEST(Watch, StartsSeenCountsEverySetAndReadsWithoutSeeing) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  EXPECT_EQ(rx.try_take(), std::nullopt);  // the initial value is seen already
  EXPECT_TRUE(tx.send(true));
  EXPECT_TRUE(rx.get());
  EXPECT_TRUE(rx.get());  // reading does not count the change as seen
  EXPECT_EQ(run(io, rx.changed()), WatchChange::Changed);
  EXPECT_EQ(rx.try_take(), std::nullopt);
  EXPECT_TRUE(tx.send(true));  // the same value again is another change
  EXPECT_EQ(run(io, rx.changed()), WatchChange::Changed);
}

TEST(Watch, ClosesWithTheLastSenderAfterUnseenChanges) {
  asio::io_context io;
  auto [tx, rx] = make_watch<bool>(false);
  std::optional<WatchSender<bool>> copy(tx);
  copy->send(true);
  copy.reset();
  EXPECT_EQ(run(io, rx.changed()), WatchChange::Changed);  // one sender left: only the change
  EXPECT_EQ(rx.try_take(), std::nullopt);
  std::thread last([tx = std::move(tx)] { std::this_thread::sleep_for(20ms); });
  EXPECT_EQ(run(io, rx.changed()), WatchChange::Closed);  // woken by the release
  last.join();
  EXPECT_EQ(rx.try_take(), WatchChange::Closed);
}

TEST(Watch, SetWithoutReceiverStoresNothing) {
  auto [tx, rx] = make_watch<int>(1);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

TEST(Timer, SleepTicksOnceAndIntervalTicksAtOnceThenCatchesUp) {
  asio::io_context io;
  Sleep sleep(io.get_executor(), 1ms);
  auto r = run(io, select(SelectOrder::Fixed, sleep));
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(sleep.try_take(), std::nullopt);  // one tick only

  // On virtual time the count is exact: 35 ms after the immediate first tick, the ticks of 10, 20
  // and 30 ms are due, all at once, and none beyond the grid.
  BasicInterval<testing::VirtualTimer> interval(io.get_executor(), 10ms);
  EXPECT_EQ(interval.try_take(), Tick{});  // the first tick is immediate
  testing::VirtualClock::advance(35ms);
  int due = 0;
  while (interval.try_take()) ++due;
  EXPECT_EQ(due, 3);
}

}  // namespace
}  // namespace quillmore_common::async
