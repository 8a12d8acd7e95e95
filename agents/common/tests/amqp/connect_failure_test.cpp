// A connection that cannot be made says why in the system's own words, which is what the user has
// to act on.
#include <fmt/format.h>
#include <unistd.h>

#include "client_fixture.hpp"
#include "loopback_listener.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using ConnectFailureTest = ScriptedBrokerTest;

TEST_F(ConnectFailureTest, APortWithNoListenerIsRefused) {
  // A port the kernel just handed out and that nobody listens on any more.
  const auto listener = quillmore_common::testing::listen_on_loopback(1);
  ASSERT_GE(listener.fd, 0);
  ::close(listener.fd);

  auto connecting =
      start(Connection::connect(fmt::format("amqp://guest:guest@127.0.0.1:{}/%2f", listener.port)));
  auto connection = await(connecting);
  ASSERT_TRUE(connection);
  ASSERT_FALSE(connection->has_value());
  EXPECT_EQ(connection->error().text(),
            fmt::format("cannot connect to 127.0.0.1:{}: Connection refused", listener.port));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
