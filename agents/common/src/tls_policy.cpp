#include "quillmore_common/tls_policy.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdint>

namespace quillmore_common::tls {
namespace {

constexpr int kFloor = TLS1_2_VERSION;

// Where a connection keeps the version of the server's hello (0: none seen yet).
int hello_version_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The server's hello names its choice before OpenSSL refuses it, so it is read here.
void note_server_hello(int write_p, int, int content_type, const void* buf, std::size_t len,
                       SSL* ssl, void*) {
  const auto* bytes = static_cast<const unsigned char*>(buf);
  // type (1), length (3), then the version (2)
  if (write_p || content_type != SSL3_RT_HANDSHAKE || len < 6 || bytes[0] != SSL3_MT_SERVER_HELLO)
    return;
  const int version = bytes[4] << 8 | bytes[5];
  if (version >= kFloor) {
    // Nothing to tell then: the callback leaves, so that the connection's records do not pay.
    SSL_set_msg_callback(ssl, nullptr);
    return;
  }
  SSL_set_ex_data(ssl, hello_version_index(),
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(version)));
}

std::string version_name(int version) {
  switch (version) {
    case SSL3_VERSION:
      return "SSLv3";
    case TLS1_VERSION:
      return "TLSv1";
    case TLS1_1_VERSION:
      return "TLSv1.1";
    default:
      return fmt::format("protocol version 0x{:04x}", version);
  }
}

}  // namespace

void apply_client_policy(SSL_CTX* ctx) {
  // Raised only: a machine whose configuration asks for more keeps it. (0 is the lowest there is.)
  if (SSL_CTX_get_min_proto_version(ctx) < kFloor) SSL_CTX_set_min_proto_version(ctx, kFloor);
  SSL_CTX_set_msg_callback(ctx, note_server_hello);
}

std::string verification_failure(const SSL* ssl) {
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return "";
  return X509_verify_cert_error_string(result);
}

std::string protocol_below_floor(const SSL* ssl, unsigned long error) {
  const auto offered = static_cast<int>(
      reinterpret_cast<std::uintptr_t>(SSL_get_ex_data(ssl, hello_version_index())));
  std::string offers;
  if (offered != 0 && offered < kFloor) {
    offers = version_name(offered);
  } else if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
             ERR_GET_REASON(error) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) {
    // A server that knows the versions we offered and shares none of them.
    offers = "protocols below TLS 1.2";
  } else {
    return "";
  }
  return fmt::format("the server offers only {}; TLS 1.2 or later is required", offers);
}

}  // namespace quillmore_common::tls
