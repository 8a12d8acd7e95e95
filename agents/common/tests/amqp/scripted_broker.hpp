// A broker played by the test: it listens on a loopback port of its own, accepts one client and
// speaks AMQP frames through the client's own codec (rabbitmq-c's method encoding and our frame
// layout), plain or over TLS with a test certificate. The test drives it step by step from its own
// thread while the client runs on a worker pool, so that it can do what a real broker does only
// by accident: stop reading, stay silent, refuse a login, or send a close and the TLS end in one
// segment. Every wait on the client is bounded; a client that does not act in time fails the test.
#pragma once

#include <amqp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test_certificates.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {

using namespace std::chrono_literals;

// What the broker proposes in connection.tune.
struct Tune {
  std::uint16_t channel_max = 0;
  std::uint32_t frame_max = 131072;
  std::uint16_t heartbeat = 0;
};

// One frame from the client. A method's decoded fields live until the broker's next read.
struct ClientFrame {
  std::uint8_t type = 0;
  std::uint16_t channel = 0;
  amqp_method_t method{};
  std::uint64_t body_size = 0;  // a content header's
  std::string body;             // a body frame's
};

class ScriptedBroker {
 public:
  // Plain AMQP, or TLS with the server certificate of `tls`, up to `max_tls_version` when it is
  // not 0.
  explicit ScriptedBroker(const tallyglass_test::TestCertificates* tls = nullptr,
                          int max_tls_version = 0);
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  // amqp://guest:guest@127.0.0.1:PORT/, or amqps:// with TLS.
  std::string uri() const;
  // "127.0.0.1:PORT", as the client's error texts name the broker.
  std::string where() const;

  // Accepts the client's connection (and completes TLS).
  void accept();
  // Accepts the client's connection and plays TLS until the client gives the handshake up: for a
  // client that must refuse this broker. Fails the test when the handshake completes.
  void accept_refused_tls();
  // Accepts and plays the whole opening: start, tune, open-ok.
  void open(Tune tune = {});
  // The steps of the opening, for scripts that leave it early.
  void expect_protocol_header();
  void send_start();
  void expect_start_ok();
  void send_tune(Tune tune);
  // tune-ok, then connection.open; the broker's frame size is the client's from then on.
  void expect_tune_ok_and_open();
  void send_open_ok();

  // The next frame from the client; heartbeats only when asked for. Fails the test (and gives
  // nullopt) on timeout or at the client's end.
  std::optional<ClientFrame> next_frame(bool heartbeats = false,
                                        std::chrono::milliseconds timeout = 10s);
  // The same without the failure: nullopt when nothing came within `timeout`.
  std::optional<ClientFrame> poll_frame(bool heartbeats, std::chrono::milliseconds timeout);
  // The next method; fails the test when it is another.
  ClientFrame expect_method(amqp_method_number_t id);
  // Reads and drops frames until the client closes its socket; false on timeout.
  bool await_end(std::chrono::milliseconds timeout = 10s);

  void send_method(std::uint16_t channel, amqp_method_number_t id, void* decoded);
  // A content header and body frames of at most frame_max bytes each.
  void send_content(std::uint16_t channel, std::string_view body, std::size_t frame_max);
  void send_heartbeat();
  // connection.close with the code, text, class and method.
  void send_connection_close(std::uint16_t code, const std::string& text,
                             std::uint16_t class_id = 0, std::uint16_t method_id = 0);
  // connection.close followed by the TLS close_notify, handed to the socket in one write.
  void send_connection_close_with_tls_end(std::uint16_t code, const std::string& text,
                                          std::uint16_t class_id = 0, std::uint16_t method_id = 0);
  // Ends the connection with a TCP reset (SO_LINGER 0), as a broker that goes away without
  // waiting for the client's answer: what was sent before it stays readable for the client.
  void reset();

  // The receive buffer of the accepted socket, set before listening so that it holds from the
  // first byte; a broker that does not read then fills up quickly.
  static constexpr int kReceiveBuffer = 65536;

 private:
  struct Tls;
  // Accepts the client's TCP connection; false (and a failure) when none came.
  bool take_client();
  // The server's side of the TLS handshake; false when it did not complete.
  bool tls_handshake(bool refusal_expected);
  bool fill(std::chrono::milliseconds timeout);
  void take_plaintext();
  void write(std::string bytes, bool tls_end = false);

  int listener_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::unique_ptr<Tls> tls_;
  std::string input_;  // plaintext from the client, not yet taken as frames
  std::size_t frame_max_ = 131072;
  amqp_pool_t pool_;
};

}  // namespace quillmore_common::rabbitmq::amqp::testing
