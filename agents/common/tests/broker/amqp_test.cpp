// The AMQP client itself, where the broker module's tests do not reach.
#include "quillmore_common/rabbitmq/amqp.hpp"

#include <thread>

#include "broker_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp {
namespace {
using testing_support::BrokerTest;

using AmqpTest = BrokerTest;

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

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp
