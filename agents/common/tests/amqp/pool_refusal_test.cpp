// The pool's failures against a broker that refuses: the broker's reply code stays with them, so
// that callers can decide on it.
#include "client_fixture.hpp"
#include "quillmore_common/rabbitmq/pool.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using PoolRefusalTest = ScriptedBrokerTest;

TEST_F(PoolRefusalTest, RefusedLoginAndRefusedChannelKeepTheirReplyCodes) {
  {
    SCOPED_TRACE("login");
    ScriptedBroker broker;
    auto creating = start(RabbitMQPool::create({broker.uri(), 1}));
    broker.accept();
    broker.expect_protocol_header();
    broker.send_start();
    broker.expect_start_ok();
    broker.send_connection_close(403, "ACCESS_REFUSED - Login was refused", 10, 11);
    auto pool = await(creating);
    ASSERT_TRUE(pool);
    ASSERT_FALSE(pool->has_value());
    EXPECT_EQ(pool->error().display(),
              "RabbitMQ error: Failed to connect: AMQP handshake with " + broker.where() +
                  " failed: the broker closed the connection: ACCESS_REFUSED - Login was refused");
    EXPECT_EQ(pool->error().reply_code(), 403);
  }
  {
    SCOPED_TRACE("channel");
    ScriptedBroker broker;
    auto creating = start(RabbitMQPool::create({broker.uri(), 1}));
    broker.open();
    auto open = broker.expect_method(AMQP_CHANNEL_OPEN_METHOD);
    amqp_channel_close_t close{};
    const std::string text = "ACCESS_REFUSED - no channels for you";
    close.reply_code = 403;
    close.reply_text = amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
    close.class_id = 20;
    close.method_id = 10;
    broker.send_method(open.channel, AMQP_CHANNEL_CLOSE_METHOD, &close);
    auto pool = await(creating);
    ASSERT_TRUE(pool);
    ASSERT_FALSE(pool->has_value());
    EXPECT_EQ(pool->error().display(),
              "RabbitMQ error: Failed to create channel 0: the broker closed the channel: " + text);
    EXPECT_EQ(pool->error().reply_code(), 403);
  }
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
