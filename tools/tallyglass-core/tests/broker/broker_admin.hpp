// Test-side access to the loopback broker, independent of the code under test: a blocking
// rabbitmq-c client for publishing, deleting and inspecting, and rabbitmqctl through
// scripts/rabbitmq. The port comes from TALLYGLASS_RABBITMQ_PORT (default 5672).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyglass_test {

int broker_port();
std::string broker_url();  // amqp://guest:guest@127.0.0.1:{port}/%2f

struct QueueCounts {
  std::uint32_t messages = 0;
  std::uint32_t consumers = 0;
};

// Every operation uses a connection of its own, so a broker that closed connections in between
// does not matter. Failures throw std::runtime_error (test code only).
class BrokerAdmin {
 public:
  static void publish(const std::string& exchange, const std::string& body);
  static void delete_exchange(const std::string& exchange);
  static void delete_queue(const std::string& queue);
  // std::nullopt when the queue does not exist.
  static std::optional<QueueCounts> queue_counts(const std::string& queue);
  // Takes (and acknowledges) every message now in the queue; their bodies in order.
  static std::vector<std::string> drain(const std::string& queue);
};

// scripts/rabbitmq ARGS... (start, stop, ctl ...) against the same broker; its exit status.
int rabbitmq_script(const std::string& args);
// The same against the broker on another AMQP port: a broker of the test's own.
int rabbitmq_script(const std::string& args, int port);
// scripts/rabbitmq ctl ARGS... against the same broker; its exit status.
int rabbitmqctl(const std::string& args);

}  // namespace tallyglass_test
