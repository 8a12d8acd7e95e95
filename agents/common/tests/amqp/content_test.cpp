// Message content across frames: a delivery's body arrives in as many body frames as the
// negotiated frame size needs, and a publish is cut to that size.
#include "client_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using ContentTest = ScriptedBrokerTest;

constexpr std::uint32_t kFrameMax = 4096;
constexpr std::size_t kBodyFrame = kFrameMax - 8;  // the payload of one body frame

std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

amqp_bytes_t bytes(const std::string& text) {
  return amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
}

// Empty, one full frame, one byte over, and several frames with a short last one.
const std::size_t kSizes[] = {0, kBodyFrame, kBodyFrame + 1, 3 * kBodyFrame + 5};

TEST_F(ContentTest, DeliveriesAreAssembledFromTheirBodyFrames) {
  ScriptedBroker broker;
  auto connection = connect(broker, {.frame_max = kFrameMax});
  auto channel = open_channel(connection, broker);
  auto consuming = start(channel.basic_consume("q", "", {}, {}));
  auto consume = broker.expect_method(AMQP_BASIC_CONSUME_METHOD);
  const std::string tag = "ctag-1";
  amqp_basic_consume_ok_t ok{};
  ok.consumer_tag = bytes(tag);
  broker.send_method(consume.channel, AMQP_BASIC_CONSUME_OK_METHOD, &ok);
  auto stream = await(consuming);
  ASSERT_TRUE(stream && stream->has_value());

  const std::string exchange = "x", routing_key = "rk";
  std::uint64_t delivery_tag = 0;
  for (const std::size_t size : kSizes) {
    amqp_basic_deliver_t deliver{};
    deliver.consumer_tag = bytes(tag);
    deliver.delivery_tag = ++delivery_tag;
    deliver.exchange = bytes(exchange);
    deliver.routing_key = bytes(routing_key);
    broker.send_method(consume.channel, AMQP_BASIC_DELIVER_METHOD, &deliver);
    broker.send_content(consume.channel, body_of(size), kFrameMax);
  }
  delivery_tag = 0;
  for (const std::size_t size : kSizes) {
    auto next = start((*stream)->next());
    auto item = await(next);
    ASSERT_TRUE(item && *item && (*item)->has_value()) << "body of " << size;
    const Delivery& delivery = ***item;
    EXPECT_EQ(delivery.delivery_tag, ++delivery_tag);
    EXPECT_EQ(delivery.exchange, exchange);
    EXPECT_EQ(delivery.routing_key, routing_key);
    EXPECT_EQ(delivery.body, body_of(size)) << "body of " << size;
  }
}

TEST_F(ContentTest, PublishesAreCutToTheNegotiatedFrameSize) {
  ScriptedBroker broker;
  auto connection = connect(broker, {.frame_max = kFrameMax});
  auto channel = open_channel(connection, broker);
  for (const std::size_t size : kSizes) {
    auto publishing = start(channel.basic_publish("x", "rk", body_of(size)));
    broker.expect_method(AMQP_BASIC_PUBLISH_METHOD);
    auto header = broker.next_frame();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, AMQP_FRAME_HEADER);
    EXPECT_EQ(header->body_size, size);
    // The scripted broker refuses frames above the size the client agreed to.
    std::string body;
    while (body.size() < size) {
      auto frame = broker.next_frame();
      ASSERT_TRUE(frame);
      ASSERT_EQ(frame->type, AMQP_FRAME_BODY);
      EXPECT_LE(frame->body.size(), kBodyFrame);
      body += frame->body;
    }
    EXPECT_EQ(body, body_of(size));
    auto published = await(publishing);
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->has_value()) << published->error().text();
  }
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
