// A queue set-up that the broker refuses is a failed run: the terminal given back, the table
// erased, the report with the broker's reason on the standard error stream, the reason in the log
// and exit status 1, with no stop line. Staged against the real broker as a user meets it: a
// broker user who may read and write but not configure, and an exchange of the configured name
// that was declared as direct before.
#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "background_run.hpp"
#include "e2e_support.hpp"

namespace tallyglass_e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "tallyglass-e2e-noconf";
constexpr const char* kDirectExchange = "tallyglass.e2e.direct";

// One exchange operation as guest on a plain rabbitmq-c connection of the test's own: declared
// with `type`, or deleted when `type` is empty. Whether the broker agreed.
bool exchange_as_guest(const std::string& exchange, const std::string& type) {
  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  bool done = false;
  if (socket != nullptr && amqp_socket_open(socket, "127.0.0.1", broker_port()) == AMQP_STATUS_OK &&
      amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest").reply_type ==
          AMQP_RESPONSE_NORMAL &&
      amqp_channel_open(conn, 1) != nullptr) {
    if (type.empty()) {
      done = amqp_exchange_delete(conn, 1, amqp_cstring_bytes(exchange.c_str()), 0) != nullptr;
    } else {
      done = amqp_exchange_declare(conn, 1, amqp_cstring_bytes(exchange.c_str()),
                                   amqp_cstring_bytes(type.c_str()), 0, 1, 0, 0,
                                   amqp_empty_table) != nullptr;
    }
    if (done) amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  }
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
  return done;
}

// Undoes what a case arranged on the broker, however the case ends.
struct Undo {
  std::function<void()> undo;
  ~Undo() {
    if (undo) undo();
  }
};

struct Case {
  const char* name;
  std::function<bool()> arrange;
  std::function<void()> undo;
  std::string source;  // the [rabbitmq] table
  std::string cause;   // the report's one cause
};

TEST(SetUpFailure, ARefusedQueueSetUpIsReportedAndFailsTheRun) {
  const std::string port = std::to_string(broker_port());
  const Case cases[] = {
      {"user without configure permission",
       [] {
         return rabbitmqctl(std::string("add_user ") + kUser + " secret") &&
                rabbitmqctl(std::string("set_permissions -p / ") + kUser + " '^$' '.*' '.*'");
       },
       [] { rabbitmqctl(std::string("delete_user ") + kUser); },
       std::string("[rabbitmq]\nurl = \"amqp://") + kUser + ":secret@127.0.0.1:" + port +
           "/%2f\"\n",
       std::string("RabbitMQ error: Failed to declare fanout exchange quillmore.alerts.evaluated: "
                   "the broker closed the channel: ACCESS_REFUSED - access to exchange "
                   "'quillmore.alerts.evaluated' in vhost '/' refused for user '") +
           kUser + "'"},
      {"exchange declared as direct before",
       [] { return exchange_as_guest(kDirectExchange, "direct"); },
       [] { exchange_as_guest(kDirectExchange, ""); },
       "[rabbitmq]\nurl = \"" + broker_url() + "\"\nalerts_exchange = \"" + kDirectExchange +
           "\"\n",
       std::string("RabbitMQ error: Failed to declare fanout exchange ") + kDirectExchange +
           ": the broker closed the channel: PRECONDITION_FAILED - inequivalent arg 'type' for "
           "exchange '" +
           kDirectExchange + "' in vhost '/': received 'fanout' but current is 'direct'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.undo();  // a run that was stopped half-way may have left it behind
    Undo undo{c.undo};
    ASSERT_TRUE(c.arrange());

    ScratchDir dir;
    const std::string config = write_run_config(dir, c.source);
    const std::string err = dir.file("err"), stty = dir.file("stty");
    // The terminal is the program's console; its standard error stream goes to a file, read whole.
    Terminal term(program() + " -c " + shell_quote(config) + " 2>" + err + "; s=$?; stty -a > " +
                  stty + "; (exit $s)");
    EXPECT_EQ(term.wait_exit(20s), std::optional<int>(1)) << term.screen() << term.log().appended();

    const std::string report =
        "Error: Failed to setup fanout consumer queue\n\nCaused by:\n    " + c.cause + "\n";
    const std::string written = read_file(err);
    const auto at = written.find("Error: ");
    EXPECT_EQ(at == std::string::npos ? written : written.substr(at), report);
    EXPECT_NE(written.find("Quality Tiers:"), std::string::npos) << "legend first";
    EXPECT_EQ(written.find("Tallyglass stopped"), std::string::npos) << written;
    const std::string logged = term.log().appended();
    const auto line = logged.find("Failed to setup fanout consumer queue: " + c.cause + "\n");
    EXPECT_NE(line, std::string::npos) << logged;
    if (line != std::string::npos) {
      const auto begin = logged.rfind('\n', line);
      const auto from = begin == std::string::npos ? 0 : begin + 1;
      EXPECT_NE(logged.substr(from, line - from).find("ERROR"), std::string::npos) << logged;
    }

    EXPECT_EQ(term.screen().find(" alerts ("), std::string::npos) << "table erased";
    const std::string settings = read_file(stty);
    EXPECT_TRUE(flag_on(settings, "icanon")) << settings;
    EXPECT_TRUE(flag_on(settings, "echo")) << settings;
    EXPECT_TRUE(flag_on(settings, "isig")) << settings;
  }
}

}  // namespace
}  // namespace tallyglass_e2e
