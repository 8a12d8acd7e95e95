// A broker that closes the connection, in the opening or later, plain or with the TLS end in the
// same segment: the client's error keeps the broker's reply code, class and method.
#include <fmt/format.h>

#include "client_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

struct Close {
  std::uint16_t code;
  std::string text;
  std::uint16_t class_id;
  std::uint16_t method_id;
};

const Close kLoginRefused{
    403,
    "ACCESS_REFUSED - Login was refused using authentication mechanism PLAIN. For details see "
    "the broker logfile.",
    10, 11};
const Close kVhostRefused{530, "NOT_ALLOWED - access to vhost '/' refused for user 'guest'", 10,
                          40};
const Close kForced{
    320, "CONNECTION_FORCED - broker forced connection closure with reason 'shutdown'", 0, 0};

void expect_kept(const AmqpError& error, const Close& close, const std::string& text) {
  EXPECT_EQ(error.text(), text);
  EXPECT_EQ(error.reply_code, close.code);
  EXPECT_EQ(error.class_id, close.class_id);
  EXPECT_EQ(error.method_id, close.method_id);
}

std::string handshake_failure(const ScriptedBroker& broker, const Close& close) {
  return fmt::format("AMQP handshake with {} failed: the broker closed the connection: {}",
                     broker.where(), close.text);
}

class BrokerCloseTest : public ScriptedBrokerTest {
 protected:
  // Plays the opening up to the refusal named; the client must answer with close-ok.
  AmqpError refused_connect(ScriptedBroker& broker, const Close& close, bool tls_end) {
    auto connecting = start(Connection::connect(broker.uri()));
    broker.accept();
    broker.expect_protocol_header();
    broker.send_start();
    broker.expect_start_ok();
    if (close.method_id == 40) {
      broker.send_tune({});
      broker.expect_tune_ok_and_open();
    }
    if (tls_end) {
      broker.send_connection_close_with_tls_end(close.code, close.text, close.class_id,
                                                close.method_id);
    } else {
      broker.send_connection_close(close.code, close.text, close.class_id, close.method_id);
      broker.expect_method(AMQP_CONNECTION_CLOSE_OK_METHOD);
    }
    auto connection = await(connecting);
    if (!connection || connection->has_value()) {
      ADD_FAILURE() << "the connection did not fail";
      return {};
    }
    return connection->error();
  }
};

TEST_F(BrokerCloseTest, RefusalInTheOpeningKeepsItsReplyCode) {
  for (const Close& close : {kLoginRefused, kVhostRefused}) {
    SCOPED_TRACE(close.text);
    ScriptedBroker broker;
    expect_kept(refused_connect(broker, close, false), close, handshake_failure(broker, close));
  }
}

TEST_F(BrokerCloseTest, CloseAndTlsEndInOneSegmentKeepTheClosesCode) {
  const auto certificates = tallyglass_test::make_test_certificates();
  TrustedAuthority trusted(certificates.ca_pem);
  {
    SCOPED_TRACE("in the opening");
    ScriptedBroker broker(&certificates);
    expect_kept(refused_connect(broker, kLoginRefused, true), kLoginRefused,
                handshake_failure(broker, kLoginRefused));
  }
  {
    SCOPED_TRACE("on an open connection");
    ScriptedBroker broker(&certificates);
    auto connection = connect(broker);
    auto opening = start(connection.open_channel());
    broker.expect_method(AMQP_CHANNEL_OPEN_METHOD);
    broker.send_connection_close_with_tls_end(kForced.code, kForced.text);
    auto opened = await(opening);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(opened->has_value());
    expect_kept(opened->error(), kForced, "the broker closed the connection: " + kForced.text);
    EXPECT_FALSE(connection.connected());
  }
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
