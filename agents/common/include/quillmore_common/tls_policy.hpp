// What every TLS client of the process holds to, the WebSocket one and the broker one alike: TLS
// 1.2 at least, whatever the machine's OpenSSL configuration allows, and handshake failures that
// say why in words an operator can act on ("certificate has expired", "hostname mismatch", the
// protocol that a server offers below the floor) rather than OpenSSL's one text for them all.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace quillmore_common::tls {

// Sets the floor on a client context. Its connections also note the protocol version of the
// server's hello, so that a refusal can name it.
void apply_client_policy(SSL_CTX* ctx);

// The verification's own reason when the server's certificate was refused ("certificate has
// expired", "hostname mismatch", "unable to get local issuer certificate"); empty when it was not.
std::string verification_failure(const SSL* ssl);

// When the handshake failed because the server offers no protocol of TLS 1.2 or later: "the server
// offers only TLSv1.1; TLS 1.2 or later is required", with the version its hello named, or
// "protocols below TLS 1.2" when it answered our hello with a protocol-version alert. `error` is
// the OpenSSL error code of the failure. Empty for any other failure.
std::string protocol_below_floor(const SSL* ssl, unsigned long error);

}  // namespace quillmore_common::tls
