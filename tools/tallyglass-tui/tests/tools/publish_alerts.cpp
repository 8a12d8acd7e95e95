// tallyglass-publish-alerts: publishes sample evaluated alerts to a fanout exchange on a loopback
// broker, for the demo, the end-to-end tests and the broker-road benchmark.
#include <amqp.h>
#include <amqp_tcp_socket.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sample_alerts.hpp"

namespace {

// Any reply type other than normal is reported with its numeric type on stderr and turns into
// false, which the caller turns into exit status 1.
bool ok(amqp_rpc_reply_t reply, const char* what) {
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) return true;
  std::fprintf(stderr, "publish-alerts: %s failed (reply type %d)\n", what, reply.reply_type);
  return false;
}

}  // namespace

// Steps run in a fixed order: parse options, open a TCP socket, log in, open channel 1, declare
// the exchange, publish in a loop, then close the channel and the connection.
int main(int argc, char** argv) {
  CLI::App app{"Publishes sample evaluated alerts to a fanout exchange"};
  const char* port_env = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  // atoi turns a non-numeric variable into 0. Options are parsed afterwards, so --port still wins
  // over the environment.
  int port = port_env ? std::atoi(port_env) : 5672;
  std::string exchange = "quillmore.alerts.evaluated";
  std::uint64_t count = 0;
  int interval_ms = 1000;
  std::uint64_t bad_every = 0;
  std::uint64_t first = 0;
  app.add_option("--port", port, "broker port on 127.0.0.1");
  app.add_option("--exchange", exchange, "exchange to publish to");
  // With 0 the loop only ends when the process is stopped, so the closing calls after it never
  // run.
  app.add_option("--count", count, "how many alerts (0: until stopped)");
  app.add_option("--interval-ms", interval_ms, "pause between alerts (0: as fast as possible)");
  app.add_option("--bad-every", bad_every, "every n-th body is malformed (0: none)");
  app.add_option("--first", first, "number of the first sample");
  CLI11_PARSE(app, argc, argv);

  amqp_connection_state_t conn = amqp_new_connection();
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (socket == nullptr || amqp_socket_open(socket, "127.0.0.1", port) != AMQP_STATUS_OK) {
    std::fprintf(stderr, "publish-alerts: cannot connect to 127.0.0.1:%d\n", port);
    return 1;
  }
  // Logs in to vhost "/" with no channel limit, a 131072-byte frame maximum and no heartbeat,
  // using PLAIN with guest credentials.
  if (!ok(amqp_login(conn, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login"))
    return 1;
  amqp_channel_open(conn, 1);
  if (!ok(amqp_get_rpc_reply(conn), "channel.open")) return 1;
  // The same declaration the terminal makes, so whichever comes first creates it.
  amqp_exchange_declare(conn, 1, amqp_cstring_bytes(exchange.c_str()), amqp_cstring_bytes("fanout"),
                        0, 1, 0, 0, amqp_empty_table);
  if (!ok(amqp_get_rpc_reply(conn), "exchange.declare")) return 1;

  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_CONTENT_TYPE_FLAG;
  props.content_type = amqp_cstring_bytes("application/json");
  for (std::uint64_t i = 0; count == 0 || i < count; ++i) {
    const std::uint64_t n = first + i;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // (i + 1) counts samples from 1, so with bad_every 3 the samples at i = 2, 5, 8… are
    // malformed. The first body is malformed only when bad_every is 1.
    const std::string body = (bad_every != 0 && (i + 1) % bad_every == 0)
                                 ? tallyglass_test::malformed_body(n)
                                 : tallyglass_test::sample_evaluated_alert(n, now);
    // The bytes point into body, which must stay alive until amqp_basic_publish returns within
    // this iteration.
    amqp_bytes_t bytes{body.size(), const_cast<char*>(body.data())};
    // The routing key is empty because a fanout exchange ignores it, and neither mandatory nor
    // immediate is set.
    if (amqp_basic_publish(conn, 1, amqp_cstring_bytes(exchange.c_str()), amqp_empty_bytes, 0, 0,
                           &props, bytes) != AMQP_STATUS_OK) {
      std::fprintf(stderr, "publish-alerts: publish failed\n");
      return 1;
    }
    if (interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  // Closes channel 1 before the connection, then frees the connection state.
  amqp_channel_close(conn, 1, AMQP_REPLY_SUCCESS);
  amqp_connection_close(conn, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(conn);
  return 0;
}
