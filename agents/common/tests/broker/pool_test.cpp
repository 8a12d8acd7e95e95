#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq {
namespace {
namespace asio = boost::asio;
using testing_support::BrokerTest;
using testing_support::LogLine;
using Access = RabbitMQPoolTestAccess;

constexpr auto kTarget = "quillmore_common::rabbitmq";

// Waits (bounded) until `done` holds; the broker applies some changes a moment after it answers.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// Closes a slot's channel the way the broker does: by refusing a method sent on it.
asio::awaitable<bool> refuse_on(amqp::Channel& channel) {
  auto r =
      co_await channel.queue_declare("no-such-queue-for-tallyglass-tests", {.passive = true}, {});
  co_return !r && r.error().text().find("NOT_FOUND") != std::string::npos;
}

using PoolTest = BrokerTest;

TEST_F(PoolTest, SlotsArePickedRoundRobin) {
  auto three = make_pool(3);
  ASSERT_TRUE(three);
  std::vector<std::size_t> picked;
  for (int i = 0; i < 6; ++i) picked.push_back(three->next_index());
  EXPECT_EQ(picked, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));

  auto one = make_pool(1);
  ASSERT_TRUE(one);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(one->next_index(), 0u);
  for (int i = 0; i < 2; ++i) {
    auto channel = run(one->get_channel());
    ASSERT_TRUE(channel) << channel.error().display();
  }
  EXPECT_EQ(one->next_index(), 0u);
}

TEST_F(PoolTest, HealthyGetChannelOpensExactlyOneChannel) {
  auto pool = make_pool(1);
  ASSERT_TRUE(pool);
  auto& connection = Access::connection(*pool);
  const auto opened = connection.channels_opened();
  const auto slot_id = Access::slot_channel(*pool, 0).id();

  auto channel = run(pool->get_channel());
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_TRUE(channel->connected());
  EXPECT_NE(channel->id(), slot_id);
  EXPECT_EQ(connection.channels_opened(), opened + 1);
  EXPECT_TRUE(Access::slot_channel(*pool, 0).connected());
  EXPECT_EQ(Access::slot_channel(*pool, 0).id(), slot_id);
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(PoolTest, ClosedSlotChannelIsReplacedOnceForTwoTasks) {
  auto pool = make_pool(1);
  ASSERT_TRUE(pool);
  auto& connection = Access::connection(*pool);
  ASSERT_TRUE(run(refuse_on(Access::slot_channel(*pool, 0))));
  ASSERT_FALSE(Access::slot_channel(*pool, 0).connected());
  const auto opened = connection.channels_opened();

  auto first = asio::co_spawn(workers_, pool->get_channel(), asio::use_future);
  auto second = asio::co_spawn(workers_, pool->get_channel(), asio::use_future);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(b) << b.error().display();
  EXPECT_TRUE(a->connected());
  EXPECT_TRUE(b->connected());

  // One replacement that stays in the slot, and one new channel for each caller.
  EXPECT_EQ(connection.channels_opened(), opened + 3);
  amqp::Channel& slot = Access::slot_channel(*pool, 0);
  EXPECT_TRUE(slot.connected());
  EXPECT_NE(slot.id(), a->id());
  EXPECT_NE(slot.id(), b->id());
  EXPECT_EQ(sink_->lines(),
            (std::vector<LogLine>{{spdlog::level::warn, kTarget,
                                   "Replaced closed channel in pool slot 0 with new channel"}}));
}

TEST_F(PoolTest, ConnectionClosedByTheBrokerIsReestablishedOnceForManyTasks) {
  auto pool = make_pool(1);
  ASSERT_TRUE(pool);
  testing_support::ctl("close_all_connections 'closed by the pool test'");
  ASSERT_TRUE(eventually([&] { return !Access::connection(*pool).connected(); }));
  EXPECT_FALSE(Access::slot_channel(*pool, 0).connected());

  std::vector<std::future<RabbitMQPool::Result<amqp::Channel>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(asio::co_spawn(workers_, pool->get_channel(), asio::use_future));
  }
  for (auto& call : calls) {
    auto channel = call.get();
    ASSERT_TRUE(channel) << channel.error().display();
    EXPECT_TRUE(channel->connected());
  }
  EXPECT_TRUE(Access::connection(*pool).connected());
  EXPECT_TRUE(Access::slot_channel(*pool, 0).connected());
  EXPECT_EQ(
      sink_->lines(),
      (std::vector<LogLine>{
          {spdlog::level::warn, kTarget, "RabbitMQ connection is dead, attempting to reconnect..."},
          {spdlog::level::info, kTarget, "Successfully reconnected to RabbitMQ"},
          {spdlog::level::warn, kTarget, "Replaced closed channel in pool slot 0 with new channel"},
      }));
}

TEST_F(PoolTest, CreateChannelReconnectsAndDedicatedChannelLeavesTheSlotsAlone) {
  auto pool = make_pool(1);
  ASSERT_TRUE(pool);
  testing_support::ctl("close_all_connections 'closed by the pool test'");
  ASSERT_TRUE(eventually([&] { return !Access::connection(*pool).connected(); }));

  auto channel = run(pool->create_dedicated_channel());
  ASSERT_TRUE(channel) << channel.error().display();
  EXPECT_TRUE(channel->connected());
  // The slot still holds the channel of the dead connection until a get_channel picks it.
  EXPECT_FALSE(Access::slot_channel(*pool, 0).connected());
  EXPECT_EQ(sink_->texts(spdlog::level::warn),
            (std::vector<std::string>{"RabbitMQ connection is dead, attempting to reconnect..."}));
  EXPECT_EQ(sink_->texts(spdlog::level::info),
            (std::vector<std::string>{"Successfully reconnected to RabbitMQ"}));
}

TEST_F(PoolTest, UnreachableBrokerFailsCreateAndLogsOnlyTheMaskedUri) {
  // Port 1 on loopback refuses at once.
  auto pool = run(RabbitMQPool::create({"amqp://guest:s3cret@127.0.0.1:1/%2f", 1}));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().kind(), CommonError::Kind::RabbitMQError);
  EXPECT_TRUE(pool.error().display().starts_with("RabbitMQ error: Failed to connect: "))
      << pool.error().display();
  EXPECT_EQ(pool.error().display().find("s3cret"), std::string::npos);
  EXPECT_EQ(sink_->lines(),
            (std::vector<LogLine>{{spdlog::level::info, kTarget,
                                   "Connecting to RabbitMQ: amqp://guest:***@127.0.0.1:1/%2f"}}));
}

TEST_F(PoolTest, CreateLogsConnectAndSlotLinesWithTheMaskedUri) {
  auto pool = run(RabbitMQPool::create({testing_support::broker_url(), 2}));
  ASSERT_TRUE(pool) << pool.error().display();
  const std::string masked = fmt::format(
      "Connecting to RabbitMQ: amqp://guest:***@127.0.0.1:{}/%2f", testing_support::broker_port());
  EXPECT_EQ(sink_->lines(), (std::vector<LogLine>{
                                {spdlog::level::info, kTarget, masked},
                                {spdlog::level::info, kTarget, "Connected to RabbitMQ"},
                                {spdlog::level::debug, kTarget, "Created channel 0"},
                                {spdlog::level::debug, kTarget, "Created channel 1"},
                            }));
}

TEST_F(PoolTest, PoolSizeZeroIsRefused) {
  auto pool = run(RabbitMQPool::create({testing_support::broker_url(), 0}));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().display(),
            "RabbitMQ error: Invalid pool size 0: the pool needs at least one channel");
  EXPECT_TRUE(sink_->lines().empty());
}

// Counts the rows of a rabbitmqctl listing.
std::size_t rows(const std::string& listing) {
  std::size_t n = 0;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) ++n;
  return n;
}

TEST_F(PoolTest, ReleasingTheLastHandlesClosesChannelsAndConnection) {
  auto pool = make_pool(1);
  ASSERT_TRUE(pool);
  auto channel = run(pool->get_channel());
  ASSERT_TRUE(channel);
  auto channels = [] {
    return rows(testing_support::ctl("list_channels --no-table-headers number"));
  };
  auto connections = [] {
    return rows(testing_support::ctl("list_connections --no-table-headers state"));
  };
  // The broker may still list what the previous test process left behind for a moment.
  ASSERT_TRUE(eventually([&] { return channels() == 2u; }));
  ASSERT_TRUE(eventually([&] { return connections() == 1u; }));

  channel = std::unexpected(CommonError::rabbitmq("released"));
  EXPECT_TRUE(eventually([&] { return channels() == 1u; }));
  pool.reset();
  EXPECT_TRUE(eventually([&] { return connections() == 0u; }));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
