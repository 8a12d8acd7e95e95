// TLS for the AMQP client as a filter between our frames and the socket: OpenSSL over memory
// buffers, so that the client keeps doing its own non-blocking socket I/O. TLS 1.2 at least; the
// peer's certificate and its host name are verified against the system's roots, or SSL_CERT_FILE /
// SSL_CERT_DIR when set. Not thread-safe: the connection's lock guards it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "rabbitmq/amqp_buffer.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

class TlsSession {
 public:
  // Fails with the text of the failure when the context or the roots cannot be set up.
  static std::unique_ptr<TlsSession> create(const std::string& host, std::string& error);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Step { Done, WantRead, Failed };
  // Advances the handshake; what must go to the peer is appended to `wire`. On Failed, `error`
  // holds the text, with the reason when OpenSSL knows it ("SSL peer cert verification failed:
  // certificate has expired", "the server offers only TLSv1.1; TLS 1.2 or later is required").
  Step handshake(std::string& wire, std::string& error);
  // Hands bytes from the peer to the handshake; false on failure.
  bool feed(const char* data, std::size_t size);

  // Encrypts `size` bytes and appends the records to `wire`; false on failure.
  bool encrypt(const char* data, std::size_t size, std::string& wire);

  enum class Input { Ok, Closed, Failed };
  // Takes bytes from the peer and appends all the plaintext they complete to `plain`; anything
  // OpenSSL must send in answer is appended to `wire`. Nothing decrypted stays behind in OpenSSL.
  Input decrypt(const char* data, std::size_t size, ByteBuffer& plain, std::string& wire);

 private:
  struct State;
  explicit TlsSession(std::unique_ptr<State> state);
  void drain(std::string& wire);
  std::unique_ptr<State> state_;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
