// The program in a real terminal against the real broker: alerts published to the exchange appear
// in the table, a body that does not decode ends in the dead-letter queue, the broker password is
// shown and logged nowhere; and a broker that refuses the connection ends the start-up with the
// system's reason.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "quillmore_common/rabbitmq/uri_mask.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kQueue = "quillmore.alerts.evaluated.tallyglass-terminal";
constexpr const char* kDeadLetterQueue = "quillmore.alerts.evaluated.tallyglass-terminal.dlq";

struct QueueCounts {
  std::uint32_t messages = 0;
  std::uint32_t consumers = 0;
};

// A queue's ready messages and consumers, by a passive declaration; none when it does not exist.
QueueCounts queue_counts(const std::string& queue) {
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  QueueCounts counts;
  if (socket != nullptr && amqp_socket_open(socket, "127.0.0.1", broker_port()) == AMQP_STATUS_OK &&
      amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type ==
          AMQP_RESPONSE_NORMAL &&
      amqp_channel_open(conn, 1) != nullptr) {
    auto* ok = amqp_queue_declare(conn, 1, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0,
                                  amqp_empty_table);
    if (ok != nullptr) {
      counts = {ok->message_count, ok->consumer_count};
      amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
    }
  }
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
  return counts;
}

std::uint32_t queue_messages(const std::string& queue) {
  return queue_counts(queue).messages;
}

// The sample publisher in the background, until the test ends.
class Publisher {
 public:
  explicit Publisher(const std::string& options) {
    pid_ = std::atoi(run_command(std::string(TALLYGLASS_PUBLISH_ALERTS) + " --port " +
                                 std::to_string(broker_port()) + " " + options +
                                 " >/dev/null 2>&1 & echo $!")
                         .c_str());
  }
  ~Publisher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gone before the test ends, so that its connection is not left to the next broker test.
    for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  }

 private:
  int pid_ = 0;
};

TEST(BrokerMode, PublishedAlertsAppearAndABadBodyIsDeadLettered) {
  ScratchDir dir;
  const std::string config =
      dir.write("broker.toml", "[agent]\n[rabbitmq]\nurl = \"" + broker_url() +
                                   "\"\n[display]\ndisplay_lines = 6\n"
                                   "audio_alerts = false\ndisplay_mode = \"compact\"\n");
  const std::uint32_t dead_before = queue_messages(kDeadLetterQueue);
  Terminal tmux(program() + " -c " + shell_quote(config));
  ASSERT_TRUE(tmux.wait_for("ALERTS", 10s)) << tmux.screen();
  {
    // Published until seen: what reaches the exchange before the queue is bound is not kept.
    Publisher publisher("--count 0 --interval-ms 20 --bad-every 5");
    EXPECT_TRUE(tmux.wait_for("NVTS", 10s)) << tmux.screen();
    EXPECT_TRUE(eventually([&] { return queue_messages(kDeadLetterQueue) > dead_before; }, 10s))
        << "no malformed body reached " << kDeadLetterQueue;
  }
  const std::string history = tmux.history();
  EXPECT_NE(history.find("Connection: RabbitMQ (" +
                         quillmore_common::rabbitmq::mask_uri_password(broker_url()) + ")\n"),
            std::string::npos)
      << history;

  tmux.send_keys("q");
  EXPECT_EQ(tmux.wait_exit(10s), std::optional<int>(0));
  EXPECT_EQ(last_text_line(tmux.screen()), "Tallyglass stopped") << tmux.screen();
  // The next user of the broker finds the program's connection gone.
  EXPECT_TRUE(eventually([] { return queue_counts(kQueue).consumers == 0; }, 10s));

  const std::string logged = tmux.log().appended();
  EXPECT_NE(logged.find("Consumer created for queue: tallyglass-terminal"), std::string::npos)
      << logged;
  for (const std::string& seen : {tmux.history(), logged}) {
    EXPECT_EQ(seen.find("guest:guest"), std::string::npos) << seen;
  }
}

TEST(BrokerMode, ABrokerThatRefusesEndsTheStartUp) {
  ScratchDir dir;
  const std::string config =
      dir.write("refused.toml",
                "[agent]\n[rabbitmq]\nurl = \"amqp://guest:guest@127.0.0.1:9/%2f\"\n[display]\n");
  const Captured r = run_detached(program() + " -c " + config);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Connection: RabbitMQ (" +
                       quillmore_common::rabbitmq::mask_uri_password(
                           "amqp://guest:guest@127.0.0.1:9/%2f") +
                       ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Quality Tiers:"), std::string::npos) << "legend";
  // The report, whole, to its end: the last cause is the system's own reason.
  const std::string report =
      "Error: Failed to create alert consumer\n\nCaused by:\n"
      "    0: Failed to create RabbitMQ pool\n"
      "    1: RabbitMQ error: Failed to connect: cannot connect to 127.0.0.1:9: Connection "
      "refused\n";
  ASSERT_GE(r.err.size(), report.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - report.size()), report) << r.err;
  EXPECT_EQ(r.err.find("guest:guest"), std::string::npos);
}

}  // namespace
}  // namespace tallyglass_e2e
