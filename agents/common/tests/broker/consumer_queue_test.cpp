#include "quillmore_common/rabbitmq/consumer_queue.hpp"

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq {
namespace {
using testing_support::BrokerTest;
using testing_support::LogLine;

constexpr auto kTarget = "quillmore_common::rabbitmq";
constexpr auto kExchange = "quillmore.alerts.evaluated";

class ConsumerQueueTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    pool_ = make_pool();
    base_ = unique("tallyglass");
  }
  void TearDown() override {
    streams_.clear();
    for (int n = 0; n < 10; ++n) {
      const std::string queue = name(n);
      auto channel = side_channel();
      run(channel.queue_delete(queue, {}));
      auto again = side_channel();
      run(again.queue_delete(queue + ".dlq", {}));
    }
    BrokerTest::TearDown();
  }

  std::string name(int n) const {
    return n == 0 ? fmt::format("{}.{}", kExchange, base_)
                  : fmt::format("{}.{}-{}", kExchange, base_, n);
  }

  std::expected<std::string, CommonError> setup(std::string exchange = kExchange) {
    return run(setup_fanout_consumer_queue(pool_, std::move(exchange), base_, {}));
  }

  // Starts a consumer on the queue and keeps it running until the test ends.
  void occupy(const std::string& queue) {
    auto stream = run(start_consuming(pool_, queue, base_, 10));
    ASSERT_TRUE(stream) << stream.error().display();
    streams_.push_back(std::move(*stream));
  }

  std::shared_ptr<RabbitMQPool> pool_;
  std::string base_;
  std::vector<amqp::DeliveryStream> streams_;
};

TEST_F(ConsumerQueueTest, FirstRunCreatesTheBaseQueueAndALaterRunReusesIt) {
  ASSERT_TRUE(pool_);
  auto chosen = setup();
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, name(0));
  const std::string dlq = name(0) + ".dlq";
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{
          {spdlog::level::info, kTarget, "Declared fanout exchange: quillmore.alerts.evaluated"},
          {spdlog::level::info, kTarget,
           fmt::format("Declared queue: {} (message TTL: 5000ms)", name(0))},
          {spdlog::level::info, kTarget, fmt::format("Declared DLQ: {} (TTL: 60000ms)", dlq)},
          {spdlog::level::info, kTarget, "Declared fanout exchange: quillmore.alerts.evaluated"},
          {spdlog::level::info, kTarget,
           fmt::format("Bound queue {} to exchange quillmore.alerts.evaluated", name(0))},
          {spdlog::level::info, kTarget,
           fmt::format("Created new queue '{}' for consumer '{}' (message TTL: 5000ms)", name(0),
                       base_)},
      }));
  EXPECT_EQ(bindings(kExchange, name(0)), 1u);

  sink_->clear();
  auto again = setup();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, name(0));
  EXPECT_EQ(sink_->texts(spdlog::level::info)[1],
            fmt::format("Found available queue '{}' (exists, 0 consumers) - ensuring queue/DLQ "
                        "config is current",
                        name(0)));
}

TEST_F(ConsumerQueueTest, BusyBaseQueueMakesTheNextRunTakeSuffixOne) {
  ASSERT_TRUE(pool_);
  auto first = setup();
  ASSERT_TRUE(first) << first.error().display();
  occupy(*first);
  sink_->clear();

  auto second = setup();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, name(1));
  EXPECT_EQ(sink_->texts(spdlog::level::debug)[0],
            fmt::format("Queue '{}' has 1 active consumers, trying next", name(0)));
  EXPECT_EQ(sink_->texts(spdlog::level::info).back(),
            fmt::format("Created new queue '{}' for consumer '{}-1' (message TTL: 5000ms)", name(1),
                        base_));
  // Every consumer uses the base name as its tag, whichever queue it took.
  occupy(*second);
  EXPECT_EQ(streams_.back().consumer_tag(), base_);
}

TEST_F(ConsumerQueueTest, TenBusyNamesFailTheSetup) {
  ASSERT_TRUE(pool_);
  for (int n = 0; n < 10; ++n) {
    auto chosen = setup();
    ASSERT_TRUE(chosen) << chosen.error().display();
    ASSERT_EQ(*chosen, name(n));
    occupy(*chosen);
  }
  sink_->clear();
  auto failed = setup();
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().display(),
      fmt::format("RabbitMQ error: Could not find available queue after 10 attempts (base: {})",
                  base_));
  EXPECT_EQ(sink_->texts(spdlog::level::debug).size(), 10u);
}

TEST_F(ConsumerQueueTest, OtherRefusalOfTheCheckFailsAtOnce) {
  ASSERT_TRUE(pool_);
  // An exclusive queue of another connection refuses even a passive declare (RESOURCE_LOCKED).
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(name(0), {.exclusive = true}, {})));
  auto failed = setup();
  ASSERT_FALSE(failed);
  const std::string text = failed.error().display();
  EXPECT_TRUE(
      text.starts_with(fmt::format("RabbitMQ error: Failed to check queue '{}': ", name(0))))
      << text;
  EXPECT_NE(text.find("RESOURCE_LOCKED"), std::string::npos) << text;
  EXPECT_FALSE(peek(name(1)));  // no further name was tried
}

TEST_F(ConsumerQueueTest, ExchangeOutsideTheWhitelistFailsAtTheBinding) {
  ASSERT_TRUE(pool_);
  const std::string exchange = unique("x");
  auto failed = run(setup_fanout_consumer_queue(pool_, exchange, base_, {}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with(
      fmt::format("RabbitMQ error: Unknown exchange '{}'. Exchange must be declared", exchange)));
  const std::string queue = fmt::format("{}.{}", exchange, base_);
  EXPECT_TRUE(peek(queue));  // declared before the binding refused, and left behind
  EXPECT_TRUE(peek(queue + ".dlq"));
  auto channel = side_channel();
  run(channel.queue_delete(queue, {}));
  auto again = side_channel();
  run(again.queue_delete(queue + ".dlq", {}));
  auto last = side_channel();
  run(last.exchange_delete(exchange, false));
}

// An exchange whose name makes the queue's too long for AMQP: the check is refused by the client
// itself, nothing of it reaches the broker, and the pool's connection stays.
TEST_F(ConsumerQueueTest, AQueueNameTooLongForAmqpIsRefusedAndTheConnectionStays) {
  ASSERT_TRUE(pool_);
  std::string exchange = unique("x");
  exchange.append(240 - exchange.size(), 'x');
  const std::string queue = fmt::format("{}.{}", exchange, base_);
  ASSERT_GT(queue.size(), 255u);
  auto failed = run(setup_fanout_consumer_queue(pool_, exchange, base_, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            fmt::format("RabbitMQ error: Failed to check queue '{}': the queue name is {} bytes "
                        "long; AMQP allows at most 255",
                        queue, queue.size()));
  sink_->clear();
  auto channel = run(pool_->get_channel());
  EXPECT_TRUE(channel) << channel.error().display();
  EXPECT_TRUE(sink_->lines().empty());  // no reconnect, no replaced channel
  auto side = side_channel();
  run(side.exchange_delete(exchange, false));
}

TEST_F(ConsumerQueueTest, StartConsumingOnAMissingQueueFailsWithNotFound) {
  ASSERT_TRUE(pool_);
  auto stream = run(start_consuming(pool_, name(0), base_, 10));
  ASSERT_FALSE(stream);
  const std::string text = stream.error().display();
  EXPECT_TRUE(text.starts_with("RabbitMQ error: Failed to start consuming: ")) << text;
  EXPECT_NE(text.find("NOT_FOUND - no queue '" + name(0) + "'"), std::string::npos) << text;
  EXPECT_TRUE(stream.error().is_not_found());  // what a consumer decides on, not the text
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(ConsumerQueueTest, DeliveriesAreAcknowledgedOrDeadLettered) {
  ASSERT_TRUE(pool_);
  auto queue = setup();
  ASSERT_TRUE(queue) << queue.error().display();
  sink_->clear();
  auto stream = run(start_consuming(pool_, *queue, base_, 10));
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(sink_->lines(),
            (std::vector<LogLine>{
                {spdlog::level::info, kTarget,
                 fmt::format("Started consuming from queue: {} (prefetch: 10)", *queue)}}));

  publish(kExchange, "", "first");
  publish(kExchange, "", "second");
  auto first = run(stream->next());
  ASSERT_TRUE(first && *first) << (first ? (*first).error().text() : "end");
  EXPECT_EQ((*first)->body, "first");
  EXPECT_TRUE(run((*first)->acker.ack()));
  auto second = run(stream->next());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->body, "second");
  EXPECT_TRUE(run((*second)->acker.nack(false)));

  // The rejected message goes to the dead-letter queue; the acknowledged one is gone.
  auto dlq = *queue + ".dlq";
  for (int i = 0; i < 100 && peek(dlq)->message_count == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(peek(dlq)->message_count, 1u);
  EXPECT_EQ(peek(*queue)->message_count, 0u);
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
