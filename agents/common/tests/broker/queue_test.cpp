#include "quillmore_common/rabbitmq/queue.hpp"

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq {
namespace {
using testing_support::BrokerTest;
using testing_support::LogLine;

constexpr auto kTarget = "quillmore_common::rabbitmq";

class QueueTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    pool_ = make_pool();
    queue_ = unique("q");
    dlq_ = queue_ + ".dlq";
  }
  void TearDown() override {
    auto channel = side_channel();
    run(channel.queue_delete(queue_, {}));
    auto again = side_channel();
    run(again.queue_delete(dlq_, {}));
    BrokerTest::TearDown();
  }

  std::expected<void, CommonError> declare(std::uint64_t dlq_ttl, std::uint64_t message_ttl) {
    return run(declare_queue_with_dlq(pool_, queue_, dlq_, dlq_ttl, message_ttl));
  }

  LogLine info(std::string text) { return {spdlog::level::info, kTarget, std::move(text)}; }
  LogLine warn(std::string text) { return {spdlog::level::warn, kTarget, std::move(text)}; }

  std::shared_ptr<RabbitMQPool> pool_;
  std::string queue_;
  std::string dlq_;
};

TEST_F(QueueTest, NewQueuesAreCreatedAndRedeclaringKeepsTheirMessages) {
  ASSERT_TRUE(pool_);
  auto created = declare(60000, 5000);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{info(fmt::format("Declared queue: {} (message TTL: 5000ms)", queue_)),
                            info(fmt::format("Declared DLQ: {} (TTL: 60000ms)", dlq_))}));

  publish("", queue_, "kept");
  publish("", dlq_, "kept too");
  sink_->clear();
  auto again = declare(60000, 5000);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(sink_->texts(spdlog::level::warn), std::vector<std::string>{});
  EXPECT_EQ(peek(queue_)->message_count, 1u);
  EXPECT_EQ(peek(dlq_)->message_count, 1u);
}

TEST_F(QueueTest, ChangedTtlsMigrateBothQueuesAndDropTheirMessages) {
  ASSERT_TRUE(pool_);
  ASSERT_TRUE(declare(60000, 5000));
  publish("", queue_, "lost");
  publish("", dlq_, "lost too");
  sink_->clear();

  auto migrated = declare(70000, 7000);
  ASSERT_TRUE(migrated) << migrated.error().display();
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{
          warn(fmt::format("Queue {} exists with different arguments, deleting and recreating...",
                           queue_)),
          info(fmt::format("Deleted queue: {}", queue_)),
          info(fmt::format("Recreated queue: {} with message TTL: 7000ms", queue_)),
          warn(fmt::format("DLQ {} exists with different arguments, deleting and recreating...",
                           dlq_)),
          info(fmt::format("Deleted DLQ: {}", dlq_)),
          info(fmt::format("Recreated DLQ: {} with TTL: 70000ms", dlq_)),
      }));
  EXPECT_EQ(peek(queue_)->message_count, 0u);
  EXPECT_EQ(peek(dlq_)->message_count, 0u);
  // The new arguments hold: declaring with them again changes nothing.
  sink_->clear();
  ASSERT_TRUE(declare(70000, 7000));
  EXPECT_EQ(sink_->texts(spdlog::level::warn), std::vector<std::string>{});
}

TEST_F(QueueTest, OnlyAChangedDlqIsMigrated) {
  ASSERT_TRUE(pool_);
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(dlq_, {}, {{"x-message-ttl", std::int64_t{1000}}})));

  ASSERT_TRUE(declare(60000, 5000));
  EXPECT_EQ(sink_->lines(),
            (std::vector<LogLine>{
                info(fmt::format("Declared queue: {} (message TTL: 5000ms)", queue_)),
                warn(fmt::format(
                    "DLQ {} exists with different arguments, deleting and recreating...", dlq_)),
                info(fmt::format("Deleted DLQ: {}", dlq_)),
                info(fmt::format("Recreated DLQ: {} with TTL: 60000ms", dlq_)),
            }));
}

TEST_F(QueueTest, QueueWithoutDeadLetterArgumentsIsMigratedWithItsConsumer) {
  ASSERT_TRUE(pool_);
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(queue_, {}, {})));
  auto consumer = run(channel.basic_consume(queue_, "busy", {}, {}));
  ASSERT_TRUE(consumer) << consumer.error().text();

  ASSERT_TRUE(declare(60000, 5000));
  EXPECT_EQ(sink_->texts(spdlog::level::warn),
            (std::vector<std::string>{fmt::format(
                "Queue {} exists with different arguments, deleting and recreating...", queue_)}));
  EXPECT_EQ(peek(queue_)->consumer_count, 0u);
}

TEST_F(QueueTest, OtherRefusalsAreNoMigration) {
  ASSERT_TRUE(pool_);
  // An exclusive queue of another connection: RESOURCE_LOCKED, not changed arguments.
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(queue_, {.exclusive = true}, {})));

  auto refused = declare(60000, 5000);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  EXPECT_TRUE(text.starts_with(fmt::format("RabbitMQ error: Failed to declare queue {}: ", queue_)))
      << text;
  EXPECT_NE(text.find("RESOURCE_LOCKED"), std::string::npos) << text;
  EXPECT_EQ(refused.error().reply_code(), std::optional<std::uint16_t>(405));
  EXPECT_TRUE(sink_->lines().empty());
  EXPECT_FALSE(peek(dlq_));  // the DLQ is not declared after the queue failed
}

TEST_F(QueueTest, PreconditionFailedWithoutInequivalentArgIsNoMigration) {
  ASSERT_TRUE(pool_);
  // A TTL above the broker's limit: PRECONDITION_FAILED with "invalid arg", not changed arguments.
  constexpr std::uint64_t kTooLong = std::uint64_t{1} << 62;
  struct Case {
    std::uint64_t dlq_ttl, message_ttl;
    std::string failure;  // the start of the failure text
    bool queue_declared;
  };
  const Case cases[] = {
      {60000, kTooLong, fmt::format("RabbitMQ error: Failed to declare queue {}: ", queue_), false},
      {kTooLong, 5000, fmt::format("RabbitMQ error: Failed to declare DLQ {}: ", dlq_), true},
  };
  for (const auto& c : cases) {
    sink_->clear();
    auto refused = declare(c.dlq_ttl, c.message_ttl);
    ASSERT_FALSE(refused) << c.failure;
    const std::string text = refused.error().display();
    EXPECT_TRUE(text.starts_with(c.failure)) << text;
    EXPECT_NE(text.find("PRECONDITION_FAILED"), std::string::npos) << text;
    EXPECT_EQ(text.find("inequivalent arg"), std::string::npos) << text;
    EXPECT_TRUE(sink_->texts(spdlog::level::warn).empty()) << text;
    EXPECT_EQ(peek(queue_).has_value(), c.queue_declared) << text;
    EXPECT_FALSE(peek(dlq_)) << text;
  }
}

TEST_F(QueueTest, DlqFailureLeavesTheQueueDeclared) {
  ASSERT_TRUE(pool_);
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(dlq_, {.exclusive = true}, {})));

  auto refused = declare(60000, 5000);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().display();
  EXPECT_TRUE(text.starts_with(fmt::format("RabbitMQ error: Failed to declare DLQ {}: ", dlq_)))
      << text;
  EXPECT_NE(text.find("RESOURCE_LOCKED"), std::string::npos) << text;
  EXPECT_TRUE(peek(queue_));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
