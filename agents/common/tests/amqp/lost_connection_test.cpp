// A connection whose broker goes away says why. A close that the broker sent before its socket
// went away is the reason, whatever the client meets first: the close's bytes (and then the reset
// on its answer), or the reset on a write of its own while the bytes wait unread. Without a close,
// the system's own words for the reset.
#include <boost/asio/io_context.hpp>
#include <latch>
#include <thread>

#include "client_fixture.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

namespace asio = boost::asio;

constexpr char kForced[] =
    "CONNECTION_FORCED - broker forced connection closure with reason 'shutdown'";

class LostConnectionTest : public ScriptedBrokerTest {
 protected:
  // Keeps every worker busy, so that the client reads nothing until release(): what the broker
  // sends meanwhile is all there, the reset included, when the client first looks.
  void hold_workers() {
    release_.emplace();
    auto released = release_->get_future().share();
    auto started = std::make_shared<std::latch>(2);
    for (int i = 0; i < 2; ++i) {
      asio::post(workers_, [started, released] {
        started->count_down();
        released.wait();
      });
    }
    started->wait();
  }
  void release() {
    release_->set_value();
    release_.reset();
  }
  void TearDown() override {
    if (release_) release();  // a case that failed on the way
  }

  // A write of the client's own on the test's thread while the workers are held: it meets the
  // reset before anything has read the socket.
  static Result<void> publish_now(Channel& channel) {
    asio::io_context here;
    auto sent = asio::co_spawn(here, channel.basic_publish("", "q", "x"), asio::use_future);
    here.run();
    return sent.get();
  }

 private:
  std::optional<std::promise<void>> release_;
};

TEST_F(LostConnectionTest, TheBrokersCloseIsTheReasonWhateverIsMetFirstAndAResetSaysSo) {
  struct Case {
    const char* name;
    bool close_first;  // the broker sends connection.close before the reset
    bool write_first;  // a write of the client meets the reset before any read
    std::string reason;
    std::uint16_t reply_code;
  };
  const std::string forced = std::string("the broker closed the connection: ") + kForced;
  const std::string reset = "connection lost: Connection reset by peer";
  for (const Case& c : {Case{"close, then reset; read first", true, false, forced, 320},
                        Case{"close, then reset; write first", true, true, forced, 320},
                        Case{"reset; read first", false, false, reset, 0},
                        Case{"reset; write first", false, true, reset, 0}}) {
    SCOPED_TRACE(c.name);
    ScriptedBroker broker;
    auto connection = connect(broker);
    auto channel = open_channel(connection, broker);
    // A request that the broker leaves unanswered: it ends with the connection's reason.
    auto declaring = start(channel.queue_declare("q", {}, {}));
    broker.expect_method(AMQP_QUEUE_DECLARE_METHOD);

    hold_workers();
    if (c.close_first) broker.send_connection_close(320, kForced);
    broker.reset();
    // Loopback hands the bytes and the reset over at once; a little margin all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::optional<Result<void>> published;
    if (c.write_first) published = publish_now(channel);
    release();

    if (published) {
      ASSERT_FALSE(published->has_value());
      EXPECT_EQ(published->error().text(), c.reason);
      EXPECT_EQ(published->error().reply_code, c.reply_code);
    }
    auto declared = await(declaring);
    ASSERT_TRUE(declared);
    ASSERT_FALSE(declared->has_value());
    EXPECT_EQ(declared->error().text(), c.reason);
    EXPECT_EQ(declared->error().reply_code, c.reply_code);
    EXPECT_FALSE(connection.connected());
  }
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
