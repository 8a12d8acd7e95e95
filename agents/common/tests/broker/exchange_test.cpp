#include "quillmore_common/rabbitmq/exchange.hpp"

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq {
namespace {
using testing_support::BrokerTest;
using testing_support::LogLine;
using Access = RabbitMQPoolTestAccess;

constexpr auto kTarget = "quillmore_common::rabbitmq";
constexpr auto kEvaluated = "quillmore.alerts.evaluated";

using ExchangeTest = BrokerTest;

TEST_F(ExchangeTest, WhitelistRefusesNearMissesBeforeSendingAnything) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  const auto opened = Access::connection(*pool).channels_opened();
  const std::string known =
      "quillmore.api.commands, quillmore.alerts, quillmore.alerts.enriched, "
      "quillmore.alerts.evaluated, quillmore.bars, quillmore.candles, quillmore.config.updates, "
      "quillmore.market-data, quillmore.news, quillmore.news.context, quillmore.pattern-alerts, "
      "quillmore.universe.updates, quillmore.volume-acceleration, quillmore.watchlist.commands";
  for (const char* exchange : {"Quillmore.Alerts.Evaluated", "quillmore.alerts.evaluated ",
                               "quillmore.alerts.evaluated.extra", "", "quillmore"}) {
    auto bound = run(bind_queue(pool, unique("q"), exchange));
    ASSERT_FALSE(bound) << exchange;
    EXPECT_EQ(bound.error().display(),
              fmt::format("RabbitMQ error: Unknown exchange '{}'. Exchange must be declared in "
                          "KNOWN_EXCHANGES whitelist (common/src/rabbitmq). Known exchanges: {}",
                          exchange, known));
  }
  EXPECT_EQ(Access::connection(*pool).channels_opened(), opened);
  EXPECT_TRUE(sink_->lines().empty());
  for (auto name : KNOWN_EXCHANGES) EXPECT_TRUE(is_known_exchange(name)) << name;
}

TEST_F(ExchangeTest, BindingTwiceSucceedsTwiceAndLeavesOneBinding) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  const std::string queue = unique("q");
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(queue, {.auto_delete = true}, {})));

  for (int i = 0; i < 2; ++i) {
    auto bound = run(bind_queue(pool, queue, kEvaluated));
    ASSERT_TRUE(bound) << bound.error().display();
  }
  EXPECT_EQ(bindings(kEvaluated, queue), 1u);
  const LogLine declared{spdlog::level::info, kTarget,
                         "Declared fanout exchange: quillmore.alerts.evaluated"};
  const LogLine bound{spdlog::level::info, kTarget,
                      fmt::format("Bound queue {} to exchange quillmore.alerts.evaluated", queue)};
  EXPECT_EQ(sink_->lines(), (std::vector<LogLine>{declared, bound, declared, bound}));
}

TEST_F(ExchangeTest, BindingRefusesAnExchangeOfAnotherType) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  const std::string exchange = "quillmore.candles";
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.exchange_delete(exchange, false)));
  ASSERT_TRUE(run(channel.exchange_declare(exchange, "direct", {.auto_delete = true}, {})));

  auto bound = run(bind_queue(pool, unique("q"), exchange));
  ASSERT_FALSE(bound);
  const std::string text = bound.error().display();
  EXPECT_TRUE(
      text.starts_with("RabbitMQ error: Failed to declare fanout exchange quillmore.candles: "))
      << text;
  EXPECT_NE(text.find("PRECONDITION_FAILED"), std::string::npos) << text;
  EXPECT_TRUE(sink_->lines().empty());
  auto cleanup = side_channel();
  EXPECT_TRUE(run(cleanup.exchange_delete(exchange, false)));
}

TEST_F(ExchangeTest, VerifyBindingRecreatesADeletedExchange) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  const std::string exchange = unique("x");  // outside the whitelist, which verify_binding allows
  const std::string queue = unique("q");
  ASSERT_TRUE(run(declare_fanout_exchange(pool, exchange)));
  auto channel = side_channel();
  ASSERT_TRUE(run(channel.queue_declare(queue, {.auto_delete = true}, {})));
  ASSERT_TRUE(run(verify_binding(pool, queue, exchange)));
  EXPECT_EQ(sink_->lines().back(),
            (LogLine{spdlog::level::debug, kTarget,
                     fmt::format("Verified binding: queue {} -> exchange {}", queue, exchange)}));

  ASSERT_TRUE(run(channel.exchange_delete(exchange, false)));
  sink_->clear();
  auto verified = run(verify_binding(pool, queue, exchange));
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{
          {spdlog::level::info, kTarget,
           fmt::format("Exchange {} not found while binding queue {}, re-creating exchange",
                       exchange, queue)},
          {spdlog::level::info, kTarget, fmt::format("Declared fanout exchange: {}", exchange)},
          {spdlog::level::info, kTarget,
           fmt::format("Re-established binding: queue {} -> exchange {}", queue, exchange)},
      }));
  EXPECT_EQ(bindings(exchange, queue), 1u);
  EXPECT_TRUE(run(channel.exchange_delete(exchange, false)));
}

TEST_F(ExchangeTest, VerifyBindingOfADeletedQueueFailsAfterRecreatingTheExchange) {
  auto pool = make_pool();
  ASSERT_TRUE(pool);
  const std::string exchange = unique("x");
  const std::string queue = unique("gone");
  ASSERT_TRUE(run(declare_fanout_exchange(pool, exchange)));
  sink_->clear();

  auto verified = run(verify_binding(pool, queue, exchange));
  ASSERT_FALSE(verified);
  const std::string text = verified.error().display();
  EXPECT_TRUE(text.starts_with(fmt::format(
      "RabbitMQ error: Failed to bind queue {} to exchange {} after re-creating: ", queue,
      exchange)))
      << text;
  EXPECT_NE(text.find("NOT_FOUND - no queue '" + queue + "'"), std::string::npos) << text;
  EXPECT_EQ(sink_->texts(spdlog::level::info),
            (std::vector<std::string>{
                fmt::format("Exchange {} not found while binding queue {}, re-creating exchange",
                            exchange, queue),
                fmt::format("Declared fanout exchange: {}", exchange)}));
  EXPECT_FALSE(peek(queue));  // the queue is not declared here
  auto channel = side_channel();
  EXPECT_TRUE(run(channel.exchange_delete(exchange, false)));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
