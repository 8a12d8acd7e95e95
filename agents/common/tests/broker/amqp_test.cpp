// The AMQP client itself, where the broker module's tests do not reach.
#include "quillmore_common/rabbitmq/amqp.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "broker_fixture.hpp"
#include "loopback_listener.hpp"

namespace quillmore_common::rabbitmq::amqp {
namespace {
namespace asio = boost::asio;
using testing_support::BrokerTest;

using AmqpTest = BrokerTest;

// A runtime of the test's own, run by the thread that made it, that sees which calls its executor
// gets from other threads. Such a call lingers inside execute() after queueing, as a preempted
// thread would, so that a caller resumed too early runs while the call is still under way.
struct Probe {
  asio::execution_context context;
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::move_only_function<void()>> queue;
  std::atomic<int> foreign_calls{0};  // under way now

  void run_until(const bool& done) {
    while (!done) next(true);
    while (next(false)) {
    }
  }

 private:
  bool next(bool wait) {
    std::move_only_function<void()> f;
    {
      std::unique_lock lock(mutex);
      if (wait) ready.wait(lock, [&] { return !queue.empty(); });
      if (queue.empty()) return false;
      f = std::move(queue.front());
      queue.pop_front();
    }
    f();
    return true;
  }
};

class ProbeExecutor {
 public:
  explicit ProbeExecutor(std::shared_ptr<Probe> probe) noexcept : probe_(std::move(probe)) {}

  template <class F>
  void execute(F f) const {
    const bool foreign = std::this_thread::get_id() != probe_->owner;
    if (foreign) ++probe_->foreign_calls;
    {
      std::lock_guard lock(probe_->mutex);
      probe_->queue.emplace_back(std::move(f));
    }
    probe_->ready.notify_one();
    if (foreign) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --probe_->foreign_calls;
    }
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return probe_->context;
  }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  ProbeExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
  bool operator==(const ProbeExecutor&) const noexcept = default;

 private:
  std::shared_ptr<Probe> probe_;
};

// Runs one operation on a Probe and tells how many calls from other threads were still under way
// on its executor when the caller saw the operation complete.
template <class T>
int calls_left_at_completion(asio::awaitable<Result<T>> operation, Result<T>& result) {
  auto probe = std::make_shared<Probe>();
  bool done = false;
  int left = -1;
  asio::co_spawn(ProbeExecutor(probe), std::move(operation), [&](std::exception_ptr, Result<T> r) {
    left = probe->foreign_calls.load();
    result = std::move(r);
    done = true;
  });
  probe->run_until(done);
  return left;
}

TEST_F(AmqpTest, RefusalClosesTheChannelWithTheBrokersReplyText) {
  auto connection = run(Connection::connect(testing_support::broker_url()));
  ASSERT_TRUE(connection) << connection.error().text();
  EXPECT_TRUE(connection->connected());
  auto channel = run(connection->open_channel());
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->connected());

  auto refused = run(channel->queue_declare(unique("none"), {.passive = true}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            fmt::format("the broker closed the channel: NOT_FOUND - no queue '{}' in vhost '/'",
                        unique("none")));
  // queue.declare is class 50, method 10.
  EXPECT_TRUE(refused.error().is_not_found());
  EXPECT_EQ(refused.error().class_id, 50);
  EXPECT_EQ(refused.error().method_id, 10);
  EXPECT_FALSE(channel->connected());
  EXPECT_TRUE(connection->connected());
  auto after = run(channel->queue_declare(unique("none"), {.passive = true}, {}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), "the channel is not open");
}

TEST_F(AmqpTest, ConnectionClosedByTheBrokerEndsStreamsAndRefusesChannels) {
  auto connection = run(Connection::connect(testing_support::broker_url()));
  ASSERT_TRUE(connection);
  auto channel = run(connection->open_channel());
  ASSERT_TRUE(channel);
  const std::string queue = unique("q");
  ASSERT_TRUE(run(channel->queue_declare(queue, {.auto_delete = true}, {})));
  auto stream = run(channel->basic_consume(queue, "tag", {}, {}));
  ASSERT_TRUE(stream) << stream.error().text();

  testing_support::ctl("close_all_connections 'closed by the client test'");
  auto item = run(stream->next());
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ((*item).error().text(),
            "the broker closed the connection: CONNECTION_FORCED - closed by the client test");
  EXPECT_FALSE(run(stream->next()).has_value());  // the end
  EXPECT_FALSE(connection->connected());
  EXPECT_FALSE(channel->connected());

  auto refused = run(connection->open_channel());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "the connection is not connected: the broker closed the connection: "
            "CONNECTION_FORCED - closed by the client test");
}

TEST_F(AmqpTest, DeletingTheConsumedQueueEndsTheStream) {
  auto connection = run(Connection::connect(testing_support::broker_url()));
  ASSERT_TRUE(connection);
  auto channel = run(connection->open_channel());
  ASSERT_TRUE(channel);
  const std::string queue = unique("q");
  ASSERT_TRUE(run(channel->queue_declare(queue, {}, {})));
  auto stream = run(channel->basic_consume(queue, "tag", {}, {}));
  ASSERT_TRUE(stream) << stream.error().text();
  *channel = Channel();  // the stream alone keeps the channel open

  auto side = side_channel();
  ASSERT_TRUE(run(side.queue_delete(queue, {})));
  EXPECT_FALSE(run(stream->next()).has_value());  // the broker cancelled the consumer: the end
}

// The caller may tear its executor down as soon as it has seen an operation complete, so the I/O
// thread must be done with that executor by then.
TEST_F(AmqpTest, TheCallerResumesOnlyWhenTheIoThreadIsDoneWithItsExecutor) {
  auto channel = side_channel();
  const std::string queue = unique("q");
  ASSERT_TRUE(run(channel.queue_declare(queue, {.auto_delete = true}, {})));

  Result<QueueDeclareOk> declared;
  EXPECT_EQ(calls_left_at_completion(channel.queue_declare(queue, {.passive = true}, {}), declared),
            0);
  EXPECT_TRUE(declared) << declared.error().text();
  Result<void> sent;
  EXPECT_EQ(calls_left_at_completion(channel.basic_publish("", queue, "x"), sent), 0);
  EXPECT_TRUE(sent) << sent.error().text();
}

TEST_F(AmqpTest, BadUrisAndTlsAgainstAPlainPortFailWithoutHanging) {
  auto bad = run(Connection::connect("http://guest:secret@127.0.0.1/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().find("secret"), std::string::npos);
  EXPECT_TRUE(bad.error().text().starts_with("invalid AMQP URI")) << bad.error().text();

  auto tls = run(Connection::connect(
      fmt::format("amqps://guest:guest@127.0.0.1:{}/", testing_support::broker_port())));
  ASSERT_FALSE(tls);
  EXPECT_TRUE(tls.error().text().starts_with("cannot connect to 127.0.0.1:")) << tls.error().text();
}

// A listener on loopback that accepts TCP and never speaks; the connect waits in its handshake
// until the caller gives up on it.
TEST_F(AmqpTest, AConnectGivenUpMidHandshakeEndsAtOnceAndLetsItsSocketGo) {
  const auto silent = quillmore_common::testing::listen_on_loopback(1);
  ASSERT_GE(silent.fd, 0);
  const int listener = silent.fd;
  const std::string url = fmt::format("amqp://guest:guest@127.0.0.1:{}/", silent.port);

  using namespace asio::experimental::awaitable_operators;
  const auto began = std::chrono::steady_clock::now();
  const bool gave_up = run([](std::string url) -> asio::awaitable<bool> {
    asio::steady_timer patience(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    auto first = co_await (Connection::connect(url) || patience.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  }(url));
  EXPECT_TRUE(gave_up);
  // The handshake's own limit is 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));

  // The attempt left behind has closed its socket: the listener's side reads the end.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  pollfd readable{accepted, POLLIN, 0};
  char buffer[64];
  ssize_t got = 1;  // the protocol header, then the end
  while (got > 0 && ::poll(&readable, 1, 5000) == 1)
    got = ::recv(accepted, buffer, sizeof buffer, 0);
  EXPECT_EQ(got, 0);
  ::close(accepted);
  ::close(listener);
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp
