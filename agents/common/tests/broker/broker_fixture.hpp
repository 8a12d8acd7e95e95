// Shared set-up of the broker tests: the loopback broker's URI (port from TALLYGLASS_RABBITMQ_PORT,
// default 5672), rabbitmqctl through scripts/rabbitmq, a runtime to run coroutines on, a capturing
// log sink and names that no other test uses.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "quillmore_common/log.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace quillmore_common::rabbitmq {

// Reaches into the pool for what the tests must observe (slot channels, the connection).
struct RabbitMQPoolTestAccess {
  static amqp::Channel& slot_channel(RabbitMQPool& pool, std::size_t i) {
    return pool.channels_[i]->channel;
  }
  static amqp::Connection& connection(RabbitMQPool& pool) { return pool.connection_; }
};

namespace testing_support {

inline std::string broker_port() {
  const char* port = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return port && *port ? port : "5672";
}

inline std::string broker_url() {
  return fmt::format("amqp://guest:guest@127.0.0.1:{}/%2f", broker_port());
}

// Runs `scripts/rabbitmq ctl ARGS` (which inherits TALLYGLASS_RABBITMQ_PORT) and returns its
// output.
inline std::string ctl(const std::string& args) {
  std::string command = fmt::format("{}/scripts/rabbitmq ctl {} 2>&1", TALLYGLASS_SOURCE_DIR, args);
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& l, std::ostream* os) {
  *os << spdlog::level::to_string_view(l.level).data() << " [" << l.target << "] " << l.text;
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts(spdlog::level::level_enum level) {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.level == level) out.push_back(l.text);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                      std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

class BrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CaptureSink>();
    log::sinks()->add_sink(sink_);
    log::set_level(spdlog::level::debug);
  }
  void TearDown() override {
    log::sinks()->remove_sink(sink_);
    log::set_level(spdlog::level::info);
  }

  // Runs a coroutine on the worker pool and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(workers_, std::move(task), boost::asio::use_future).get();
  }

  // A name of this test alone, so that runs and tests never meet on the broker.
  std::string unique(const std::string& what) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fmt::format("test.{}.{}.{}.{}", info->test_suite_name(), info->name(), ::getpid(), what);
  }

  std::shared_ptr<RabbitMQPool> make_pool(std::size_t size = 1) {
    auto pool = run(RabbitMQPool::create({broker_url(), size}));
    EXPECT_TRUE(pool.has_value()) << pool.error().display();
    sink_->clear();
    return pool ? *pool : nullptr;
  }

  // A channel on a connection of the test's own, outside any pool.
  amqp::Channel side_channel() {
    if (!side_) {
      auto connection = run(amqp::Connection::connect(broker_url()));
      EXPECT_TRUE(connection.has_value()) << connection.error().text();
      side_ = *connection;
    }
    auto channel = run(side_.open_channel());
    EXPECT_TRUE(channel.has_value()) << channel.error().text();
    return *channel;
  }

  // The queue's message and consumer counts, or the broker's refusal.
  amqp::Result<amqp::QueueDeclareOk> peek(const std::string& queue) {
    auto channel = side_channel();
    return run(channel.queue_declare(queue, {.passive = true}, {}));
  }

  void publish(const std::string& exchange, const std::string& routing_key, std::string body) {
    auto channel = side_channel();
    auto sent = run(channel.basic_publish(exchange, routing_key, std::move(body)));
    ASSERT_TRUE(sent.has_value()) << sent.error().text();
  }

  // How many bindings lead from the exchange to the queue, as the broker lists them.
  std::size_t bindings(const std::string& exchange, const std::string& queue) {
    std::string listing = ctl("list_bindings --no-table-headers source_name destination_name");
    std::size_t n = 0;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
      if (line == exchange + "\t" + queue) ++n;
    return n;
  }

  boost::asio::thread_pool workers_{4};
  std::shared_ptr<CaptureSink> sink_;
  amqp::Connection side_;
};

}  // namespace testing_support
}  // namespace quillmore_common::rabbitmq
