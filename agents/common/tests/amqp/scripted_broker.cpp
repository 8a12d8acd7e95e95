#include "scripted_broker.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loopback_listener.hpp"
#include "rabbitmq/amqp_frames.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
using namespace detail;
namespace {

using Clock = std::chrono::steady_clock;

bool readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "the scripted broker cannot write: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// The server side of TLS over memory buffers, so that a close and the TLS end can leave in one
// write.
struct ScriptedBroker::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;
  BIO* out = nullptr;

  Tls(const tallyglass_test::TestCertificates& certificates, int max_version) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (max_version != 0) SSL_CTX_set_max_proto_version(ctx, max_version);
    BIO* cert = BIO_new_mem_buf(certificates.server_cert_pem.data(),
                                static_cast<int>(certificates.server_cert_pem.size()));
    BIO* key = BIO_new_mem_buf(certificates.server_key_pem.data(),
                               static_cast<int>(certificates.server_key_pem.size()));
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    EXPECT_EQ(SSL_CTX_use_certificate(ctx, x509), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx, pkey), 1);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    ssl = SSL_new(ctx);
    in = BIO_new(BIO_s_mem());
    out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
  }
  ~Tls() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }

  std::string drain() {
    std::string wire;
    char buf[16384];
    for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;) wire.append(buf, n);
    return wire;
  }
};

ScriptedBroker::ScriptedBroker(const tallyglass_test::TestCertificates* tls, int max_tls_version) {
  init_amqp_pool(&pool_, 4096);
  if (tls) tls_ = std::make_unique<Tls>(*tls, max_tls_version);
  const auto listener = quillmore_common::testing::listen_on_loopback(1, kReceiveBuffer);
  if (listener.fd < 0)
    ADD_FAILURE() << "the scripted broker cannot listen: " << std::strerror(errno);
  listener_ = listener.fd;
  port_ = listener.port;
}

ScriptedBroker::~ScriptedBroker() {
  if (fd_ >= 0) ::close(fd_);
  if (listener_ >= 0) ::close(listener_);
  empty_amqp_pool(&pool_);
}

std::string ScriptedBroker::uri() const {
  return fmt::format("{}://guest:guest@127.0.0.1:{}/", tls_ ? "amqps" : "amqp", port_);
}

std::string ScriptedBroker::where() const {
  return fmt::format("127.0.0.1:{}", port_);
}

bool ScriptedBroker::take_client() {
  if (!readable(listener_, 10s)) {
    ADD_FAILURE() << "the client did not connect";
    return false;
  }
  fd_ = ::accept(listener_, nullptr, nullptr);
  EXPECT_GE(fd_, 0) << std::strerror(errno);
  return fd_ >= 0;
}

void ScriptedBroker::accept() {
  if (!take_client() || !tls_) return;
  if (!tls_handshake(false)) return;
  // The client's first bytes may have come with its last handshake message.
  take_plaintext();
}

void ScriptedBroker::accept_refused_tls() {
  ASSERT_TRUE(tls_) << "a broker without TLS";
  if (!take_client()) return;
  EXPECT_FALSE(tls_handshake(true)) << "the client accepted the broker's TLS";
}

bool ScriptedBroker::tls_handshake(bool refusal_expected) {
  for (;;) {
    ERR_clear_error();
    const int r = SSL_do_handshake(tls_->ssl);
    send_all(fd_, tls_->drain());
    if (r == 1) return true;
    if (SSL_get_error(tls_->ssl, r) != SSL_ERROR_WANT_READ) {
      if (!refusal_expected) ADD_FAILURE() << "the scripted broker's TLS handshake failed";
      return false;
    }
    char raw[16384];
    if (!readable(fd_, 10s)) {
      ADD_FAILURE() << "the client stopped in the TLS handshake";
      return false;
    }
    const ssize_t n = ::recv(fd_, raw, sizeof raw, 0);
    if (n <= 0) {
      if (!refusal_expected) ADD_FAILURE() << "the client left in the TLS handshake";
      return false;
    }
    BIO_write(tls_->in, raw, static_cast<int>(n));
  }
}

void ScriptedBroker::take_plaintext() {
  char plain[16384];
  for (int got; (got = SSL_read(tls_->ssl, plain, sizeof plain)) > 0;) input_.append(plain, got);
  send_all(fd_, tls_->drain());
}

bool ScriptedBroker::fill(std::chrono::milliseconds timeout) {
  if (!readable(fd_, timeout)) return false;
  char raw[65536];
  const ssize_t n = ::recv(fd_, raw, sizeof raw, 0);
  if (n <= 0) return false;
  if (!tls_) {
    input_.append(raw, static_cast<std::size_t>(n));
    return true;
  }
  BIO_write(tls_->in, raw, static_cast<int>(n));
  take_plaintext();
  return true;
}

void ScriptedBroker::write(std::string bytes, bool tls_end) {
  if (tls_) {
    if (!bytes.empty()) SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (tls_end) SSL_shutdown(tls_->ssl);
    bytes = tls_->drain();
  }
  send_all(fd_, bytes);
}

void ScriptedBroker::open(Tune tune) {
  accept();
  expect_protocol_header();
  send_start();
  expect_start_ok();
  send_tune(tune);
  expect_tune_ok_and_open();
  send_open_ok();
}

void ScriptedBroker::expect_protocol_header() {
  const auto end = Clock::now() + 10s;
  while (input_.size() < sizeof kProtocolHeader && Clock::now() < end) fill(100ms);
  ASSERT_GE(input_.size(), sizeof kProtocolHeader) << "no protocol header";
  EXPECT_EQ(input_.substr(0, sizeof kProtocolHeader),
            std::string_view(kProtocolHeader, sizeof kProtocolHeader));
  input_.erase(0, sizeof kProtocolHeader);
}

void ScriptedBroker::send_start() {
  amqp_connection_start_t m{};
  m.version_major = 0;
  m.version_minor = 9;
  m.server_properties = amqp_empty_table;
  m.mechanisms = amqp_cstring_bytes("PLAIN AMQPLAIN");
  m.locales = amqp_cstring_bytes("en_US");
  send_method(0, AMQP_CONNECTION_START_METHOD, &m);
}

void ScriptedBroker::expect_start_ok() {
  expect_method(AMQP_CONNECTION_START_OK_METHOD);
}

void ScriptedBroker::send_tune(Tune tune) {
  amqp_connection_tune_t m{};
  m.channel_max = tune.channel_max;
  m.frame_max = tune.frame_max;
  m.heartbeat = tune.heartbeat;
  send_method(0, AMQP_CONNECTION_TUNE_METHOD, &m);
}

void ScriptedBroker::expect_tune_ok_and_open() {
  if (auto tune_ok = expect_method(AMQP_CONNECTION_TUNE_OK_METHOD);
      tune_ok.method.id == AMQP_CONNECTION_TUNE_OK_METHOD) {
    frame_max_ = static_cast<amqp_connection_tune_ok_t*>(tune_ok.method.decoded)->frame_max;
  }
  expect_method(AMQP_CONNECTION_OPEN_METHOD);
}

void ScriptedBroker::send_open_ok() {
  amqp_connection_open_ok_t m{};
  m.known_hosts = amqp_empty_bytes;
  send_method(0, AMQP_CONNECTION_OPEN_OK_METHOD, &m);
}

std::optional<ClientFrame> ScriptedBroker::next_frame(bool heartbeats,
                                                      std::chrono::milliseconds timeout) {
  auto frame = poll_frame(heartbeats, timeout);
  if (!frame) ADD_FAILURE() << "no frame from the client";
  return frame;
}

std::optional<ClientFrame> ScriptedBroker::poll_frame(bool heartbeats,
                                                      std::chrono::milliseconds timeout) {
  recycle_amqp_pool(&pool_);
  const auto end = Clock::now() + timeout;
  for (;;) {
    Frame frame;
    const long n = parse_frame(input_, frame_max_, &pool_, frame);
    if (n < 0) {
      ADD_FAILURE() << "the client sent a bad frame: " << amqp_error_string2(static_cast<int>(n));
      return std::nullopt;
    }
    if (n > 0) {
      ClientFrame out{frame.type, frame.channel, frame.method, frame.body_size,
                      std::string(frame.body)};
      input_.erase(0, static_cast<std::size_t>(n));
      if (out.type == AMQP_FRAME_HEARTBEAT && !heartbeats) continue;
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !fill(left)) return std::nullopt;
  }
}

ClientFrame ScriptedBroker::expect_method(amqp_method_number_t id) {
  auto frame = next_frame();
  if (!frame) return {};
  EXPECT_EQ(frame->type, AMQP_FRAME_METHOD);
  EXPECT_EQ(frame->method.id, id) << "got " << amqp_method_name(frame->method.id) << ", expected "
                                  << amqp_method_name(id);
  return *frame;
}

bool ScriptedBroker::await_end(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !readable(fd_, left)) return false;
    char raw[65536];
    const ssize_t n = ::recv(fd_, raw, sizeof raw, 0);
    if (n <= 0) return true;
  }
}

void ScriptedBroker::send_method(std::uint16_t channel, amqp_method_number_t id, void* decoded) {
  std::string bytes;
  ASSERT_EQ(append_method(bytes, channel, id, decoded), AMQP_STATUS_OK);
  write(std::move(bytes));
}

void ScriptedBroker::send_content(std::uint16_t channel, std::string_view body,
                                  std::size_t frame_max) {
  std::string bytes;
  append_content(bytes, channel, body, frame_max);
  write(std::move(bytes));
}

void ScriptedBroker::send_heartbeat() {
  std::string bytes;
  append_heartbeat(bytes);
  write(std::move(bytes));
}

namespace {

std::string connection_close(std::uint16_t code, const std::string& text, std::uint16_t class_id,
                             std::uint16_t method_id) {
  amqp_connection_close_t m{};
  m.reply_code = code;
  m.reply_text = amqp_bytes_t{text.size(), const_cast<char*>(text.data())};
  m.class_id = class_id;
  m.method_id = method_id;
  std::string bytes;
  EXPECT_EQ(append_method(bytes, 0, AMQP_CONNECTION_CLOSE_METHOD, &m), AMQP_STATUS_OK);
  return bytes;
}

}  // namespace

void ScriptedBroker::send_connection_close(std::uint16_t code, const std::string& text,
                                           std::uint16_t class_id, std::uint16_t method_id) {
  write(connection_close(code, text, class_id, method_id));
}

void ScriptedBroker::reset() {
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd_);
  fd_ = -1;
}

void ScriptedBroker::send_connection_close_with_tls_end(std::uint16_t code, const std::string& text,
                                                        std::uint16_t class_id,
                                                        std::uint16_t method_id) {
  ASSERT_TRUE(tls_) << "a TLS end needs a TLS broker";
  write(connection_close(code, text, class_id, method_id), true);
}

}  // namespace quillmore_common::rabbitmq::amqp::testing
