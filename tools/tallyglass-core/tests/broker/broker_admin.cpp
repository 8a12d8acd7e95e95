#include "broker_admin.hpp"

#include <amqp.h>
#include <amqp_tcp_socket.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tallyglass_test {
namespace {

amqp_bytes_t bytes(const std::string& s) {
  return {s.size(), const_cast<char*>(s.data())};
}

void check(amqp_rpc_reply_t r, const char* what) {
  if (r.reply_type != AMQP_RESPONSE_NORMAL)
    throw std::runtime_error(fmt::format("broker admin: {} failed (reply type {})", what,
                                         static_cast<int>(r.reply_type)));
}

// A connection with channel 1 open; closed on destruction.
class Connection {
 public:
  Connection() : conn_(amqp_new_connection()) {
    amqp_socket_t* socket = amqp_tcp_socket_new(conn_);
    if (socket == nullptr ||
        amqp_socket_open(socket, "127.0.0.1", broker_port()) != AMQP_STATUS_OK) {
      amqp_destroy_connection(conn_);
      throw std::runtime_error(
          fmt::format("broker admin: cannot connect to port {}", broker_port()));
    }
    check(amqp_login(conn_, "/", 0, 131072, 0, AMQP_SASL_METHOD_PLAIN, "guest", "guest"), "login");
    amqp_channel_open(conn_, 1);
    check(amqp_get_rpc_reply(conn_), "channel.open");
  }
  ~Connection() {
    amqp_connection_close(conn_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  amqp_connection_state_t get() const { return conn_; }

 private:
  amqp_connection_state_t conn_;
};

}  // namespace

int broker_port() {
  const char* p = std::getenv("TALLYGLASS_RABBITMQ_PORT");
  return p != nullptr && *p != '\0' ? std::atoi(p) : 5672;
}

std::string broker_url() {
  return fmt::format("amqp://guest:guest@127.0.0.1:{}/%2f", broker_port());
}

void BrokerAdmin::publish(const std::string& exchange, const std::string& body) {
  Connection c;
  if (amqp_basic_publish(c.get(), 1, bytes(exchange), amqp_empty_bytes, 0, 0, nullptr,
                         bytes(body)) != AMQP_STATUS_OK)
    throw std::runtime_error("broker admin: publish failed");
  // A round trip after the publish: the broker has routed it once the answer arrives.
  amqp_basic_qos(c.get(), 1, 0, 0, 0);
  check(amqp_get_rpc_reply(c.get()), "basic.qos after publish");
}

void BrokerAdmin::delete_exchange(const std::string& exchange) {
  Connection c;
  amqp_exchange_delete(c.get(), 1, bytes(exchange), 0);
  check(amqp_get_rpc_reply(c.get()), "exchange.delete");
}

void BrokerAdmin::delete_queue(const std::string& queue) {
  Connection c;
  amqp_queue_delete(c.get(), 1, bytes(queue), 0, 0);
  check(amqp_get_rpc_reply(c.get()), "queue.delete");
}

std::optional<QueueCounts> BrokerAdmin::queue_counts(const std::string& queue) {
  Connection c;
  auto* ok = amqp_queue_declare(c.get(), 1, bytes(queue), 1, 0, 0, 0, amqp_empty_table);
  const amqp_rpc_reply_t r = amqp_get_rpc_reply(c.get());
  if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    const auto* close = static_cast<amqp_channel_close_t*>(r.reply.decoded);
    if (close->reply_code == AMQP_NOT_FOUND) {
      amqp_channel_close_ok_t close_ok{};
      amqp_send_method(c.get(), 1, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
      return std::nullopt;
    }
  }
  check(r, "passive queue.declare");
  return QueueCounts{ok->message_count, ok->consumer_count};
}

std::vector<std::string> BrokerAdmin::drain(const std::string& queue) {
  Connection c;
  std::vector<std::string> bodies;
  for (;;) {
    const amqp_rpc_reply_t r = amqp_basic_get(c.get(), 1, bytes(queue), 1);
    check(r, "basic.get");
    if (r.reply.id == AMQP_BASIC_GET_EMPTY_METHOD) return bodies;
    amqp_message_t message;
    check(amqp_read_message(c.get(), 1, &message, 0), "reading a message");
    bodies.emplace_back(static_cast<const char*>(message.body.bytes), message.body.len);
    amqp_destroy_message(&message);
  }
}

int rabbitmq_script(const std::string& args) {
  // TALLYGLASS_RABBITMQ_PORT is inherited, so the script talks to the same broker.
  const std::string cmd =
      fmt::format("{}/scripts/rabbitmq {} >/dev/null 2>&1", TALLYGLASS_SOURCE_DIR, args);
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int rabbitmq_script(const std::string& args, int port) {
  const std::string cmd =
      fmt::format("TALLYGLASS_RABBITMQ_PORT={} {}/scripts/rabbitmq {} >/dev/null 2>&1", port,
                  TALLYGLASS_SOURCE_DIR, args);
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int rabbitmqctl(const std::string& args) {
  return rabbitmq_script("ctl " + args);
}

}  // namespace tallyglass_test
