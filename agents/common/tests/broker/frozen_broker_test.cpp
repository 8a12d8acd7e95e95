// A broker that stops answering (its process stopped with SIGSTOP) while the client keeps
// publishing: the socket fills up, the publishes wait, and the runtime they run on stays free.
#include <signal.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t broker_pid() {
  const char* dir = std::getenv("TALLYGLASS_RABBITMQ_DIR");
  std::ifstream in((dir && *dir ? std::string(dir)
                                : "/tmp/tallyglass-rabbitmq-" + testing_support::broker_port()) +
                   "/rabbitmq.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Stops the broker's process for the guard's life; it always lets it go on.
class Freeze {
 public:
  explicit Freeze(pid_t pid) : pid_(pid), frozen_(pid > 0 && ::kill(pid, SIGSTOP) == 0) {}
  ~Freeze() {
    if (frozen_) ::kill(pid_, SIGCONT);
  }
  Freeze(const Freeze&) = delete;
  Freeze& operator=(const Freeze&) = delete;
  bool frozen() const { return frozen_; }

 private:
  pid_t pid_;
  bool frozen_;
};

// An io_context run by one thread: a call that blocked that thread would stop everything on it.
struct OneThread {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  ~OneThread() {
    work.reset();
    context.stop();
    thread.join();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(context, std::move(task), asio::use_future).get();
  }
};

// Waits until `count` has not moved for `still`, or `limit` has passed; gives its last value.
int settled(const std::atomic<int>& count, std::chrono::milliseconds still,
            std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  int last = count.load();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(still);
    const int now = count.load();
    if (now == last) break;
    last = now;
  }
  return last;
}

bool reaches(const std::atomic<int>& count, int target, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (count.load() < target && Clock::now() < end) std::this_thread::sleep_for(10ms);
  return count.load() >= target;
}

using FrozenBrokerTest = testing_support::BrokerTest;

TEST_F(FrozenBrokerTest, PublishesWaitForTheSocketWhileTheRuntimeCarriesOn) {
  OneThread runtime;
  auto connection = runtime.run(Connection::connect(testing_support::broker_url()));
  ASSERT_TRUE(connection) << connection.error().text();
  auto channel = runtime.run(connection->open_channel());
  ASSERT_TRUE(channel) << channel.error().text();
  const std::string queue = unique("q");
  ASSERT_TRUE(runtime.run(channel->queue_declare(queue, {}, {})));

  std::atomic<bool> stop{false};
  std::atomic<int> ticks{0};
  std::atomic<int> published{0};
  std::atomic<bool> failed{false};
  auto ticker = asio::co_spawn(
      runtime.context,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!stop) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
          ++ticks;
        }
      },
      asio::use_future);
  const std::string body(65536, 'x');
  auto publisher = asio::co_spawn(
      runtime.context,
      [&]() -> asio::awaitable<void> {
        while (!stop) {
          if (!co_await channel->basic_publish("", queue, body)) {
            failed = true;
            co_return;
          }
          ++published;
        }
      },
      asio::use_future);
  ASSERT_TRUE(reaches(published, 20, 30s));

  {
    Freeze freeze(broker_pid());
    ASSERT_TRUE(freeze.frozen());
    // The socket and the broker's buffers fill up within moments; then the publishes wait.
    const int stalled = settled(published, 500ms, 30s);
    const int ticks_before = ticks.load();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(published.load(), stalled) << "the publishes never had to wait";
    EXPECT_GE(ticks.load() - ticks_before, 10) << "the runtime's thread was held up";
    EXPECT_TRUE(connection->connected());
  }
  // Going on again, the broker takes what waited and the publisher carries on.
  EXPECT_TRUE(reaches(published, published.load() + 20, 60s));
  stop = true;
  publisher.get();
  ticker.get();
  EXPECT_FALSE(failed);
  auto side = side_channel();
  EXPECT_TRUE(run(side.queue_delete(queue, {})));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp
