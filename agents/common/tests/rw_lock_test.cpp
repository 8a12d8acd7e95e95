/*
 * Tests RwLock under asio coroutines. Recorder spawns tasks that take the lock and park their
 * guards, so the test decides when each lock is released by clearing those guards and then
 * polling. The recorded order shows that readers share and that a waiting writer holds back later
 * readers. A second test runs writers on a thread pool and checks that no two are inside at once.
 */
#include "quillmore_common/async/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

namespace quillmore_common::async {
namespace {
namespace asio = boost::asio;

// Each task takes the lock, notes its name and keeps the lock until the test releases it.
struct Recorder {
  RwLock lock;
  std::vector<std::string> order;
  // Holding the guards here keeps the locks taken; clearing a vector releases them.
  std::vector<RwLock::ReadGuard> readers;
  std::vector<RwLock::WriteGuard> writers;

  asio::awaitable<void> read(std::string name) {
    auto guard = co_await lock.read();
    order.push_back(name);
    readers.push_back(std::move(guard));
  }
  asio::awaitable<void> write(std::string name) {
    auto guard = co_await lock.write();
    order.push_back(name);
    writers.push_back(std::move(guard));
  }
};

TEST(RwLock, ReadersShareAndWaitersAreServedInArrivalOrder) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  Recorder r;
  auto spawn_read = [&](const char* n) { asio::co_spawn(io, r.read(n), asio::detached); };
  auto spawn_write = [&](const char* n) { asio::co_spawn(io, r.write(n), asio::detached); };

  spawn_read("r1");
  spawn_read("r2");
  // poll runs only the handlers that are ready and returns, so each step sees exactly what the
  // lock let through.
  io.poll();
  EXPECT_EQ(r.order, (std::vector<std::string>{"r1", "r2"}));  // readers share

  spawn_write("w1");
  spawn_read("r3");  // arrives after a waiting writer: must wait behind it
  spawn_write("w2");
  spawn_read("r4");
  spawn_read("r5");
  io.poll();
  // w1 waits for r1 and r2, and everything behind it waits too.
  EXPECT_EQ(r.order.size(), 2u);

  // Dropping r1's and r2's guards frees the lock for w1.
  r.readers.clear();
  io.poll();
  EXPECT_EQ(r.order.back(), "w1");
  EXPECT_EQ(r.order.size(), 3u);

  r.writers.clear();
  io.poll();
  EXPECT_EQ(r.order.back(), "r3");
  EXPECT_EQ(r.order.size(), 4u);  // w2 holds back r4 and r5

  r.readers.clear();
  io.poll();
  EXPECT_EQ(r.order.back(), "w2");

  r.writers.clear();
  io.poll();
  EXPECT_EQ(r.order, (std::vector<std::string>{"r1", "r2", "w1", "r3", "w2", "r4", "r5"}));
}

TEST(RwLock, WritersExcludeEachOtherAcrossThreads) {
  asio::thread_pool pool(4);
  RwLock lock;
  int inside = 0;
  std::atomic<bool> overlap{false};
  long counter = 0;
  auto task = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 200; ++i) {
      auto guard = co_await lock.write();
      // inside is a plain int and is touched only while the write lock is held, so any count other
      // than 1 shows overlap.
      if (++inside != 1) overlap = true;
      ++counter;
      --inside;
    }
  };
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) done.push_back(asio::co_spawn(pool, task(), asio::use_future));
  for (auto& f : done) f.get();
  EXPECT_FALSE(overlap);
  // Four tasks of 200 increments each give 800 only if no increment was lost.
  EXPECT_EQ(counter, 800);
}

}  // namespace
}  // namespace quillmore_common::async
