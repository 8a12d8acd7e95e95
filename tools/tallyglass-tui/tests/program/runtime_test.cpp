// The runtime: the body runs on the calling thread, spawned tasks on the workers, and a join
// handle ends with its task however the task ends.
#include "program/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace tallyglass_tui {
namespace {

namespace asio = boost::asio;

// Resumes after a 20 ms timer on the executor it was spawned onto, then records the resuming
// thread. The recorded id is atomic because a worker writes it while the test thread reads it.
asio::awaitable<void> note_thread(std::atomic<std::thread::id>* where) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
  co_await t.async_wait(asio::use_awaitable);
  *where = std::this_thread::get_id();
}

// The co_return after the throw makes this a coroutine, so the exception is raised when the task
// runs on a worker, not when fail() is called.
asio::awaitable<int> fail() {
  throw std::runtime_error("task failed");
  co_return 0;
}

// The test expects 7 back, so joining the task that threw must still let the body carry on to its
// co_return.
asio::awaitable<int> body(Runtime& rt, std::atomic<std::thread::id>* task_thread,
                          std::thread::id* body_thread) {
  JoinHandle task = spawn(rt.workers(), note_thread(task_thread));
  co_await task.join();
  JoinHandle failing = spawn(rt.workers(), fail());
  co_await failing.join();
  *body_thread = std::this_thread::get_id();
  co_return 7;
}

// block_on hands back the body's co_return value. The body's thread must be the test's own thread,
// while note_thread's must be a different one.
TEST(Runtime, BodyOnTheCallingThreadTasksOnTheWorkers) {
  auto rt = Runtime::create();
  ASSERT_TRUE(rt);
  std::atomic<std::thread::id> task_thread;
  std::thread::id body_thread;
  EXPECT_EQ((*rt)->block_on(body(**rt, &task_thread, &body_thread)), 7);
  EXPECT_EQ(body_thread, std::this_thread::get_id());
  // A default-constructed id would mean note_thread never got to record its thread.
  EXPECT_NE(task_thread.load(), std::thread::id());
  EXPECT_NE(task_thread.load(), std::this_thread::get_id());
}

// Sets an environment variable for one scope and restores what was there.
class ScopedEnv {
 public:
  // The old value is copied before setenv or unsetenv can overwrite or free it. A null value means
  // the variable is removed for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the saved value, or removes the variable if it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive the object; every caller here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Only a plain positive decimal counts. Zero, an empty string, a word, a trailing space, a sign,
// 1025 and a number past 64 bits all give kDefaultWorkers.
TEST(Runtime, WorkerCountIsTheDefaultUnlessTheEnvironmentNamesOne) {
  const struct {
    const char* value;
    std::size_t workers;
  } cases[] = {
      {nullptr, Runtime::kDefaultWorkers},
      {"3", 3},
      {"1", 1},
      {"0", Runtime::kDefaultWorkers},
      {"", Runtime::kDefaultWorkers},
      {"two", Runtime::kDefaultWorkers},
      {"4 ", Runtime::kDefaultWorkers},
      {"-2", Runtime::kDefaultWorkers},
      {"1025", Runtime::kDefaultWorkers},
      {"99999999999999999999999", Runtime::kDefaultWorkers},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TALLYGLASS_WORKER_THREADS", c.value);
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto rt = Runtime::create();
    ASSERT_TRUE(rt);
    EXPECT_EQ((*rt)->worker_count(), c.workers);
  }
  // An explicit count is used whatever the environment holds.
  auto two = Runtime::create(2);  // an explicit count wins
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)->worker_count(), 2u);
}

asio::awaitable<void> forever(bool* resumed) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await t.async_wait(asio::use_awaitable);
  *resumed = true;
}

// The hour-long timer cannot fire before shutdown, so the task is still suspended. Destroying the
// runtime must not resume it, which leaves the plain bool untouched.
TEST(Runtime, ShutdownLeavesWaitingTasksUnresumed) {
  bool resumed = false;
  auto rt = Runtime::create(2);
  ASSERT_TRUE(rt);
  spawn_detached((*rt)->workers(), forever(&resumed));
  (*rt)->shutdown();
  rt->reset();
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace tallyglass_tui
