// The deadline of the connect and the handshake: once it has passed, the connection touches its
// socket no more, even when the wait it cut short had already completed.
#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <thread>

#include "client_fixture.hpp"
#include "rabbitmq/amqp_core.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

namespace asio = boost::asio;
using ConnectDeadlineTest = ScriptedBrokerTest;

TEST_F(ConnectDeadlineTest, AWaitCompletedBehindTheDeadlineEndsWithTheTimeout) {
  ScriptedBroker broker;
  // The connection's I/O runs on a strand of the test's strand: holding the latter queues
  // whatever becomes ready meanwhile, in the order it became ready.
  auto outer = asio::make_strand(workers_.get_executor());
  const auto deadline = 300ms;
  auto connecting =
      asio::co_spawn(outer, detail::Core::connect(broker.uri(), deadline), asio::use_future);
  const auto started = std::chrono::steady_clock::now();
  broker.accept();
  broker.expect_protocol_header();  // the client now waits for connection.start

  std::promise<void> held, release;
  asio::post(outer, [&] {
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // First the deadline passes, then the wait for connection.start completes, both behind the hold.
  std::this_thread::sleep_until(started + deadline + 300ms);
  broker.send_start();
  std::this_thread::sleep_for(300ms);
  release.set_value();

  auto connection = await(connecting);
  ASSERT_TRUE(connection);
  ASSERT_FALSE(connection->has_value());
  EXPECT_EQ(connection->error().text(),
            fmt::format("AMQP handshake with {} failed: request timed out", broker.where()));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
