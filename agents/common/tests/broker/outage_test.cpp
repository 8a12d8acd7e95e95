// A broker that goes away and comes back, played by a loopback TCP relay in front of the real one.
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <list>
#include <thread>

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq {
namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
using testing_support::BrokerTest;
using testing_support::LogLine;
using Access = RabbitMQPoolTestAccess;

constexpr auto kTarget = "quillmore_common::rabbitmq";

// Relays every connection on its own port to the broker; cut() drops them all and stops
// listening, restore() listens again on the same port.
class Relay {
 public:
  Relay() {
    open(0);
    port_ = acceptor_->local_endpoint().port();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Relay() {
    work_.reset();
    asio::post(io_, [this] { close_all(); });
    thread_.join();
  }
  unsigned short port() const { return port_; }

  void cut() {
    on_io([this] { close_all(); });
  }
  void restore() {
    on_io([this] { open(port_); });
  }

 private:
  template <class F>
  void on_io(F f) {
    std::promise<void> done;
    asio::post(io_, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  void open(unsigned short port) {
    acceptor_.emplace(io_);
    acceptor_->open(tcp::v4());
    acceptor_->set_option(tcp::acceptor::reuse_address(true));
    acceptor_->bind({asio::ip::address_v4::loopback(), port});
    acceptor_->listen();
    asio::co_spawn(io_, accept(), asio::detached);
  }

  void close_all() {
    boost::system::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    // The sockets stay alive until the relay ends: their pumps may still hold them.
    for (auto& s : sockets_) s.close(ignored);
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, client] =
          co_await acceptor_->async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      tcp::socket broker(io_);
      boost::system::error_code cec;
      broker.connect({asio::ip::address_v4::loopback(),
                      static_cast<unsigned short>(std::stoi(testing_support::broker_port()))},
                     cec);
      if (cec) continue;
      auto& a = sockets_.emplace_back(std::move(client));
      auto& b = sockets_.emplace_back(std::move(broker));
      asio::co_spawn(io_, pump(a, b), asio::detached);
      asio::co_spawn(io_, pump(b, a), asio::detached);
    }
  }

  static asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    char buf[16384];
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(
          asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) break;
      auto [wec, w] = co_await asio::async_write(to, asio::buffer(buf, n),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
      if (wec) break;
    }
    boost::system::error_code ignored;
    from.close(ignored);
    to.close(ignored);
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::optional<tcp::acceptor> acceptor_;
  std::list<tcp::socket> sockets_;
  unsigned short port_ = 0;
  std::thread thread_;
};

using OutageTest = BrokerTest;

TEST_F(OutageTest, EveryCallTriesOnceWhileTheBrokerIsAwayAndThePoolRecoversAfter) {
  Relay relay;
  auto created =
      run(RabbitMQPool::create({fmt::format("amqp://guest:guest@127.0.0.1:{}/", relay.port()), 1}));
  ASSERT_TRUE(created) << created.error().display();
  auto pool = *created;
  relay.cut();
  for (int i = 0; i < 200 && Access::connection(*pool).connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(Access::connection(*pool).connected());
  sink_->clear();

  std::vector<std::future<RabbitMQPool::Result<amqp::Channel>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(asio::co_spawn(workers_, pool->get_channel(), asio::use_future));
  }
  const std::string refused = fmt::format(
      "Failed to reconnect to RabbitMQ: cannot connect to 127.0.0.1:{}: ", relay.port());
  for (auto& call : calls) {
    auto channel = call.get();
    ASSERT_FALSE(channel);
    EXPECT_TRUE(channel.error().display().starts_with(
        "RabbitMQ error: Failed to create replacement channel for slot 0: RabbitMQ error: " +
        refused))
        << channel.error().display();
  }
  auto dedicated = run(pool->create_dedicated_channel());
  ASSERT_FALSE(dedicated);
  EXPECT_TRUE(dedicated.error().display().starts_with("RabbitMQ error: " + refused))
      << dedicated.error().display();
  // One attempt per call, each behind the connection's write lock.
  EXPECT_EQ(sink_->texts(spdlog::level::warn),
            std::vector<std::string>(4, "RabbitMQ connection is dead, attempting to reconnect..."));
  EXPECT_TRUE(sink_->texts(spdlog::level::info).empty());

  relay.restore();
  sink_->clear();
  auto channel = run(pool->get_channel());
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_TRUE(channel->connected());
  EXPECT_TRUE(Access::slot_channel(*pool, 0).connected());
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{
          {spdlog::level::warn, kTarget, "RabbitMQ connection is dead, attempting to reconnect..."},
          {spdlog::level::info, kTarget, "Successfully reconnected to RabbitMQ"},
          {spdlog::level::warn, kTarget, "Replaced closed channel in pool slot 0 with new channel"},
      }));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
