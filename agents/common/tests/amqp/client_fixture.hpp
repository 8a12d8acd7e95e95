// The client's side of the scripted-broker tests: a worker pool that runs the client's
// coroutines while the test plays the broker, the opening of a connection and a channel, and the
// trust in a test authority.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "quillmore_common/rabbitmq/amqp.hpp"
#include "scripted_broker.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {

// Trusts the test authority for the process's TLS connections while it lives.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const std::string& ca_pem) {
    char name[] = "/tmp/tallyglass-amqp-ca-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path_ = name;
    std::ofstream(path_) << ca_pem;
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }
  ~TrustedAuthority() {
    ::unsetenv("SSL_CERT_FILE");
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
};

class ScriptedBrokerTest : public ::testing::Test {
 protected:
  // Starts a coroutine of the client on the workers.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(workers_, std::move(task), boost::asio::use_future);
  }

  // The result, or nullopt (and a failure) when it takes longer than `timeout`.
  template <class T>
  static std::optional<T> await(std::future<T>& future, std::chrono::milliseconds timeout = 10s) {
    if (future.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "the client did not finish in time";
      return std::nullopt;
    }
    return future.get();
  }

  Connection connect(ScriptedBroker& broker, Tune tune = {}) {
    auto connecting = start(Connection::connect(broker.uri()));
    broker.open(tune);
    auto connection = await(connecting);
    if (!connection) return {};
    EXPECT_TRUE(connection->has_value()) << connection->error().text();
    return connection->value_or(Connection{});
  }

  Channel open_channel(Connection& connection, ScriptedBroker& broker) {
    auto opening = start(connection.open_channel());
    auto open = broker.expect_method(AMQP_CHANNEL_OPEN_METHOD);
    amqp_channel_open_ok_t ok{};
    ok.channel_id = amqp_empty_bytes;
    broker.send_method(open.channel, AMQP_CHANNEL_OPEN_OK_METHOD, &ok);
    auto channel = await(opening);
    if (!channel) return {};
    EXPECT_TRUE(channel->has_value()) << channel->error().text();
    return channel->value_or(Channel{});
  }

  boost::asio::thread_pool workers_{2};
};

}  // namespace quillmore_common::rabbitmq::amqp::testing
