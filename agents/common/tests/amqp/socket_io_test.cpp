// The connection's socket: heartbeats and the dead-peer limit, and senders waiting on a peer that
// does not read.
#include <thread>

#include "client_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using Clock = std::chrono::steady_clock;
using SocketIoTest = ScriptedBrokerTest;

TEST_F(SocketIoTest, IdleConnectionSendsHeartbeatsAndGivesUpAfterTwoSilentIntervals) {
  ScriptedBroker broker;
  const auto interval = 1s;
  auto connection = connect(broker, {.heartbeat = 1});

  // While the broker is heard from, the idle client keeps sending heartbeats and stays up. Its
  // own beat counts as written, so an idle client beats every other tick: four intervals hold two
  // beats with a tick to spare, however late the first one comes.
  int heartbeats = 0;
  auto last_heard = Clock::now();
  for (auto end = Clock::now() + 4 * interval; Clock::now() < end;) {
    broker.send_heartbeat();
    last_heard = Clock::now();
    if (auto frame = broker.poll_frame(true, 400ms); frame) {
      EXPECT_EQ(frame->type, AMQP_FRAME_HEARTBEAT);
      ++heartbeats;
    }
  }
  EXPECT_GE(heartbeats, 2);
  EXPECT_TRUE(connection.connected());

  // Silence from the broker: the client drops the connection, not before two intervals.
  EXPECT_TRUE(broker.await_end());
  EXPECT_GE(Clock::now() - last_heard, 2 * interval);
  EXPECT_FALSE(connection.connected());
  auto opening = start(connection.open_channel());
  auto opened = await(opening);
  ASSERT_TRUE(opened);
  ASSERT_FALSE(opened->has_value());
  EXPECT_EQ(opened->error().text(),
            "the connection is not connected: connection lost: heartbeat timeout, connection "
            "closed");
}

// The body of the next message the client published.
std::string published_body(ScriptedBroker& broker) {
  broker.expect_method(AMQP_BASIC_PUBLISH_METHOD);
  auto header = broker.next_frame();
  if (!header) return {};
  std::string body;
  while (body.size() < header->body_size) {
    auto frame = broker.next_frame();
    if (!frame) return body;
    body += frame->body;
  }
  return body;
}

TEST_F(SocketIoTest, SendersToAPeerThatDoesNotReadAreToldInTheOrderTheirBytesGoOut) {
  ScriptedBroker broker;
  auto connection = connect(broker);
  auto channel = open_channel(connection, broker);

  // Each body is more than both sockets' buffers hold: neither is out before the broker reads.
  const std::string bodies[] = {std::string(8 << 20, 'a'), std::string(8 << 20, 'b')};
  std::future<Result<void>> publishing[2];
  for (int i = 0; i < 2; ++i) {
    publishing[i] = start(channel.basic_publish("", "q", bodies[i]));
    ASSERT_EQ(publishing[i].wait_for(200ms), std::future_status::timeout) << "sender " << i;
  }
  // The broker takes the first message on the wire whole, then stops reading: its sender is told,
  // the other is not.
  const std::string first = published_body(broker);
  ASSERT_FALSE(first.empty());
  const int sender = first == bodies[0] ? 0 : 1;
  ASSERT_EQ(first, bodies[sender]);
  auto done = await(publishing[sender]);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->has_value()) << done->error().text();
  EXPECT_EQ(publishing[1 - sender].wait_for(200ms), std::future_status::timeout)
      << "told before its bytes were out";

  EXPECT_EQ(published_body(broker), bodies[1 - sender]);
  auto done_too = await(publishing[1 - sender]);
  ASSERT_TRUE(done_too);
  EXPECT_TRUE(done_too->has_value()) << done_too->error().text();
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
