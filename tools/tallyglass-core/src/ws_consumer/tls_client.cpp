/*
 * Sets up TLS for wss connections and reports TLS failures as text. make_tls_context builds one
 * client context that trusts the built-in roots plus any extra PEM roots, requires peer
 * verification and applies the shared client policy. prepare_tls_client is then called on each
 * connection's SSL before its handshake, to set the server name and the host or address to verify.
 * tls_handshake_failure turns a failed handshake's error code into readable text. Failures come
 * back as strings in std::expected.
 */
#include "ws_consumer/tls_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/error.hpp>

#include "quillmore_common/tls_policy.hpp"
#include "ws_consumer/root_certificates.hpp"

namespace tallyglass_core::ws {

namespace asio = boost::asio;
using Failure = std::unexpected<std::string>;

std::expected<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(
    const std::string& extra_roots) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  auto builtin = builtin_root_certificates();
  ctx->add_certificate_authority(asio::buffer(builtin.data(), builtin.size()), ec);
  if (ec) return Failure(fmt::format("TLS error: built-in root certificates: {}", ec.message()));
  // An empty string adds nothing: only the built-in roots are trusted then.
  if (!extra_roots.empty()) {
    ctx->add_certificate_authority(asio::buffer(extra_roots), ec);
    if (ec) return Failure(fmt::format("TLS error: extra root certificates: {}", ec.message()));
  }
  ctx->set_verify_mode(asio::ssl::verify_peer);
  quillmore_common::tls::apply_client_policy(ctx->native_handle());
  return ctx;
}

std::expected<void, std::string> prepare_tls_client(SSL* ssl, const std::string& host) {
  // Sized for the larger IPv6 form; the bytes only show whether host is a literal address.
  unsigned char address[sizeof(in6_addr)];
  const bool is_address = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                          inet_pton(AF_INET6, host.c_str(), address) == 1;
  if (is_address) {
    // An address gets no server name (SNI carries host names only); the certificate must carry
    // this IP instead.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return Failure("TLS error: cannot set the server address to verify");
    }
    return {};
  }
  // One trailing dot only makes the name absolute: certificates and server names go without it.
  const std::string name =
      host.size() > 1 && host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  if (!SSL_set_tlsext_host_name(ssl, name.c_str())) {
    return Failure("TLS error: cannot set the server name");
  }
  // Checked by OpenSSL during the handshake; a mismatch fails it like an untrusted chain.
  if (SSL_set1_host(ssl, name.c_str()) != 1) {
    return Failure("TLS error: cannot set the server name to verify");
  }
  return {};
}

std::string tls_handshake_failure(const SSL* ssl, const boost::system::error_code& ec) {
  // A non-TLS error, such as a reset connection, keeps its plain message.
  if (ec.category() != asio::error::get_ssl_category()) return ec.message();
  const auto error = static_cast<unsigned long>(ec.value());
  if (auto below = quillmore_common::tls::protocol_below_floor(ssl, error); !below.empty()) {
    return below;
  }
  const std::string why = quillmore_common::tls::verification_failure(ssl);
  const char* what = ERR_reason_error_string(error);
  // Falls back to the plain message when there is no verification reason or OpenSSL has no reason
  // text.
  if (why.empty() || !what) return ec.message();
  return fmt::format("{}: {}", what, why);  // "certificate verify failed: hostname mismatch"
}

}  // namespace tallyglass_core::ws
