// A certificate authority and a server certificate made on the spot, for TLS tests on loopback.
#pragma once

#include <string>

namespace tallyglass_test {

struct TestCertificates {
  std::string ca_pem;           // the authority's certificate: what a client must trust
  std::string server_cert_pem;  // for the names asked for, signed by the authority
  std::string server_key_pem;
};

// Whether the server's certificate is valid now or expired yesterday.
enum class Validity { Current, Expired };

// Fresh keys every call; the server's names as an X.509 subjectAltName value. Aborts the test
// program when OpenSSL fails: nothing to test then.
TestCertificates make_test_certificates(
    const std::string& server_names = "DNS:localhost,IP:127.0.0.1",
    Validity validity = Validity::Current);

}  // namespace tallyglass_test
