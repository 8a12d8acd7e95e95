// WsTestServer: a WebSocket server on 127.0.0.1 (ws, or wss with a test certificate) that runs on
// its own thread. It records what every client sends and does what the test asks on the newest
// connection: send text, binary, ping or close frames or raw bytes, or drop the TCP connection.
// Pings from clients are answered. Beast stays inside its one source file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_certificates.hpp"

namespace tallyglass_test {

struct ReceivedFrame {
  enum Kind { Text, Binary, Pong, Close };
  Kind kind = Text;
  std::string data;              // text, binary or pong payload; the close reason
  std::uint16_t close_code = 0;  // 0: the Close frame had no payload
  bool operator==(const ReceivedFrame&) const = default;
};

struct Connection {
  std::string target;  // path and query of the handshake
  std::vector<ReceivedFrame> received;
  bool ended = false;  // the client went away or the connection was dropped
  // Frames the server wrote, the greeting included: the count stops growing once the client reads
  // no more.
  std::size_t frames_sent = 0;
};

struct WsTestServerOptions {
  std::uint16_t port = 0;  // 0: a free port
  std::optional<TestCertificates> tls;
  int max_tls_version = 0;            // 0: OpenSSL's; TLS1_1_VERSION for a server of old
  std::vector<std::string> greeting;  // sent as text frames to every new client, in order
  std::chrono::milliseconds greeting_interval{0};
  // After the handshake, read nothing: pings and Close frames stay unanswered (a server that
  // hangs).
  bool never_read = false;
  // SO_RCVBUF of every connection (0: the system's). A small one fills at once when the server
  // does not read, so that what the client writes stays in its own send buffer.
  int receive_buffer = 0;
  // Header fields added to the handshake's answer, as name and value: a server that names an
  // extension or a subprotocol that the client never offered.
  std::vector<std::pair<std::string, std::string>> answer_fields;
};

class WsTestServer {
 public:
  explicit WsTestServer(WsTestServerOptions options = {});
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  std::string url(
      std::string_view path_and_query = "/") const;  // ws://127.0.0.1:port/... or wss://

  // Waits until the recorded connections satisfy `ready` (true), or gives up after `limit` (false).
  bool wait_until(const std::function<bool(const std::vector<Connection>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_for_connections(std::size_t n) {
    return wait_until([n](const auto& c) { return c.size() >= n; });
  }
  std::vector<Connection> connections() const;

  // On the newest connection.
  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping(std::string payload);
  void send_pings(std::size_t count, std::string payload);  // one after another
  void send_close(std::uint16_t code, std::string reason);
  // A Close frame written beneath the WebSocket layer, and then the TCP connection is held open
  // until the server ends: a proxy, or a server that half-closes. With never_read the server then
  // reacts to nothing the client does.
  void send_close_and_hold(std::uint16_t code, std::string reason);
  // Bytes as they stand, beneath the WebSocket layer (hand-made frames, bad ones included), and
  // then the TCP connection is held open as above.
  void send_raw_and_hold(std::string bytes);
  void drop();  // TCP close without a Close frame

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallyglass_test
