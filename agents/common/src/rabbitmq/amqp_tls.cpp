/*
 * Runs TLS for the AMQP client over two memory BIOs, so OpenSSL never touches the socket. create
 * builds a client context with the shared policy, the default roots and peer verification, and
 * binds the session to the host name or IP literal. Bytes from the peer enter through feed during
 * the handshake and through decrypt after it. Everything OpenSSL wants to send is pulled from the
 * outgoing BIO into the caller's wire string by drain, after handshake, encrypt and decrypt alike.
 * State owns the context and the SSL object, which owns both BIOs once SSL_set_bio has run.
 */
#include "rabbitmq/amqp_tls.hpp"

#include <amqp.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "quillmore_common/tls_policy.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

struct TlsSession::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // from the peer, owned by ssl
  BIO* out = nullptr;  // to the peer, owned by ssl
  // SSL_free also frees the two BIOs handed over by SSL_set_bio, so they are not freed here.
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// Sixteen bytes hold an IPv6 address, the larger of the two forms. The answer decides whether the
// peer is checked by IP address or by name, and whether SNI is sent.
bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The most recent queued OpenSSL error as " (text)", ready to append to a message; empty when the
// queue is empty.
std::string openssl_detail() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "";
  char detail[256];
  ERR_error_string_n(e, detail, sizeof detail);
  return fmt::format(" ({})", detail);
}

}  // namespace

TlsSession::TlsSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::create(const std::string& host, std::string& error) {
  // Connections can outlive the process's static state at exit (the runtime abandons suspended
  // tasks): OpenSSL's exit-time cleanup is left to the system.
  static const bool initialised = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)initialised;
  // On every early return the unique_ptr frees whatever part of State was already made.
  auto state = std::make_unique<State>();
  state->ctx = SSL_CTX_new(TLS_client_method());
  if (!state->ctx) {
    error = "cannot create the TLS context";
    return nullptr;
  }
  tls::apply_client_policy(state->ctx);
  // The system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when set (OpenSSL reads both, now).
  if (SSL_CTX_set_default_verify_paths(state->ctx) != 1) {
    error = "cannot load the trusted root certificates";
    return nullptr;
  }
  SSL_CTX_set_verify(state->ctx, SSL_VERIFY_PEER, nullptr);
  state->ssl = SSL_new(state->ctx);
  state->in = BIO_new(BIO_s_mem());
  state->out = BIO_new(BIO_s_mem());
  // Until SSL_set_bio runs the BIOs belong to nobody, so a BIO made here is freed by hand when any
  // allocation failed; a non-null ssl is left to State.
  if (!state->ssl || !state->in || !state->out) {
    if (state->in) BIO_free(state->in);
    if (state->out) BIO_free(state->out);
    error = "cannot create the TLS session";
    return nullptr;
  }
  // From here ssl owns both BIOs, so the failure at the peer-name check must not free them.
  SSL_set_bio(state->ssl, state->in, state->out);
  X509_VERIFY_PARAM* param = SSL_get0_param(state->ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const bool ip = is_ip_literal(host);
  const int named = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  // SNI carries only host names, so an IP literal is matched by address and no server name is
  // sent.
  if (named != 1 || (!ip && SSL_set_tlsext_host_name(state->ssl, host.c_str()) != 1)) {
    error = "cannot set the TLS peer name";
    return nullptr;
  }
  // Makes the first SSL_do_handshake send a ClientHello as a client.
  SSL_set_connect_state(state->ssl);
  return std::unique_ptr<TlsSession>(new TlsSession(std::move(state)));
}

// Empties the outgoing BIO in 16 KiB pieces; BIO_read returns 0 or less once nothing is left.
void TlsSession::drain(std::string& wire) {
  char buf[16384];
  for (;;) {
    int n = BIO_read(state_->out, buf, sizeof buf);
    if (n <= 0) return;
    wire.append(buf, static_cast<std::size_t>(n));
  }
}

TlsSession::Step TlsSession::handshake(std::string& wire, std::string& error) {
  // Clears errors left by earlier calls, so the failure text below describes this handshake only.
  ERR_clear_error();
  int r = SSL_do_handshake(state_->ssl);
  // Drains before looking at the result: a WANT_READ step still has records (the ClientHello
  // first) that must reach the peer.
  drain(wire);
  if (r == 1) return Step::Done;
  int e = SSL_get_error(state_->ssl, r);
  // WANT_READ means the caller feeds more peer bytes and calls again; any other result is a
  // failure, classified from the most specific reason down: name mismatch, other verification
  // failure, protocol below the floor, else OpenSSL's own text.
  if (e == SSL_ERROR_WANT_READ) return Step::WantRead;
  const long verified = SSL_get_verify_result(state_->ssl);
  const std::string why = tls::verification_failure(state_->ssl);
  if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    error = fmt::format("{}: {}", amqp_error_string2(AMQP_STATUS_SSL_HOSTNAME_VERIFY_FAILED), why);
  } else if (!why.empty()) {
    error = fmt::format("{}: {}", amqp_error_string2(AMQP_STATUS_SSL_PEER_VERIFY_FAILED), why);
  } else if (auto below = tls::protocol_below_floor(state_->ssl, ERR_peek_last_error());
             !below.empty()) {
    error = std::move(below);
  } else {
    error = std::string(amqp_error_string2(AMQP_STATUS_SSL_CONNECTION_FAILED)) + openssl_detail();
  }
  return Step::Failed;
}

bool TlsSession::feed(const char* data, std::size_t size) {
  return BIO_write(state_->in, data, static_cast<int>(size)) == static_cast<int>(size);
}

// SSL_write takes an int length, so at most 1 MiB goes per call. For example 2.5 MiB goes as 1, 1
// and 0.5 MiB when each call takes all it is given; records are drained once at the end.
bool TlsSession::encrypt(const char* data, std::size_t size, std::string& wire) {
  while (size > 0) {
    int n = SSL_write(state_->ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  drain(wire);
  return true;
}

// With size 0 nothing is written, but SSL_read still runs and hands back plaintext OpenSSL already
// holds.
TlsSession::Input TlsSession::decrypt(const char* data, std::size_t size, ByteBuffer& plain,
                                      std::string& wire) {
  if (size > 0 && BIO_write(state_->in, data, static_cast<int>(size)) != static_cast<int>(size))
    return Input::Failed;
  Input result = Input::Ok;
  for (;;) {
    // Reserving 16 KiB first guarantees room() is non-zero for SSL_read.
    char* to = plain.reserve(16384);
    int n =
        SSL_read(state_->ssl, to, static_cast<int>(std::min<std::size_t>(plain.room(), 1 << 20)));
    if (n > 0) {
      plain.commit(static_cast<std::size_t>(n));
      continue;
    }
    int e = SSL_get_error(state_->ssl, n);
    // ZERO_RETURN is the peer's TLS close; plaintext read before it stays in `plain`. WANT_READ
    // ends the loop normally, once OpenSSL needs more ciphertext.
    if (e == SSL_ERROR_ZERO_RETURN)
      result = Input::Closed;
    else if (e != SSL_ERROR_WANT_READ)
      result = Input::Failed;
    break;
  }
  drain(wire);  // a key update, for instance, wants an answer
  return result;
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
