// A name that AMQP cannot carry (a short string, at most 255 bytes) is refused by the client
// itself before anything is sent: no frame it could not encode, no lost connection, and the
// channel goes on.
#include "client_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using NameLengthTest = ScriptedBrokerTest;

TEST_F(NameLengthTest, ANameOver255BytesIsRefusedAndTheChannelGoesOn) {
  ScriptedBroker broker;
  auto connection = connect(broker);
  auto channel = open_channel(connection, broker);
  auto declaring = start(channel.exchange_declare(std::string(300, 'x'), "fanout", {}, {}));
  auto declared = await(declaring);
  ASSERT_TRUE(declared);
  ASSERT_FALSE(declared->has_value());
  EXPECT_EQ(declared->error().text(),
            "the exchange name is 300 bytes long; AMQP allows at most 255");
  EXPECT_FALSE(broker.poll_frame(false, 100ms)) << "something was sent";
  EXPECT_TRUE(connection.connected());
  EXPECT_TRUE(channel.connected());

  // 255 bytes is what AMQP carries, on the same channel.
  const std::string longest(255, 'q');
  auto binding = start(channel.queue_bind(longest, "x", "", {}));
  auto bind = broker.expect_method(AMQP_QUEUE_BIND_METHOD);
  ASSERT_EQ(bind.method.id, AMQP_QUEUE_BIND_METHOD);
  EXPECT_EQ(std::string(static_cast<const char*>(
                            static_cast<amqp_queue_bind_t*>(bind.method.decoded)->queue.bytes),
                        255),
            longest);
  amqp_queue_bind_ok_t ok{};
  broker.send_method(bind.channel, AMQP_QUEUE_BIND_OK_METHOD, &ok);
  auto bound = await(binding);
  ASSERT_TRUE(bound);
  EXPECT_TRUE(bound->has_value()) << bound->error().text();
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
