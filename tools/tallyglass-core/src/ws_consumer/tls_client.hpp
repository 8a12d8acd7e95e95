// TLS for wss, 1.2 at least. The trust: the public roots built into the program, plus roots that
// the consumer's owner passes (only tests do); the machine's own certificate store is never
// consulted. Per connection: the server name sent, the certificate checked against the URL's
// host, and a failed handshake told in words that say why.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
#include <string>

namespace tallyglass_core::ws {

// One per run: it verifies the server's chain against the trusted roots. Fails with a text for
// the log ("TLS error: ...") when a set of roots does not load.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_tls_context(
    const std::string& extra_roots);

// Before the TLS handshake: the server name (a host name only, never an address) and the name or
// address that the server's certificate must carry.
std::expected<void, std::string> prepare_tls_client(SSL* ssl, const std::string& host);

// A failed handshake's text: OpenSSL's with the verification's reason ("certificate verify failed:
// certificate has expired"), or the protocol that the server offers below TLS 1.2; else the
// client's own description.
std::string tls_handshake_failure(const SSL* ssl, const boost::system::error_code& ec);

}  // namespace tallyglass_core::ws
