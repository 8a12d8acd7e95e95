// The TLS client's names, in a handshake with a server in memory: the server name it sends and the
// certificate names it takes. A name that the machine cannot resolve (one with a trailing dot, on
// a machine without a DNS server that knows it) still meets its certificate here.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "test_certificates.hpp"
#include "ws_consumer/tls_client.hpp"

namespace tallyglass_core::ws {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

struct Outcome {
  bool trusted = false;
  std::string server_name;  // as the server received it; empty for none
};

// A server with a certificate for `certified`, and the client prepared for `host`.
Outcome handshake(const std::string& certified, const std::string& host) {
  const auto certs = tallyglass_test::make_test_certificates(certified);
  SslCtx server_ctx(SSL_CTX_new(TLS_server_method()));
  Bio cert_pem(BIO_new_mem_buf(certs.server_cert_pem.data(), -1));
  Bio key_pem(BIO_new_mem_buf(certs.server_key_pem.data(), -1));
  Cert cert(PEM_read_bio_X509(cert_pem.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_pem.get(), nullptr, nullptr, nullptr));
  EXPECT_EQ(SSL_CTX_use_certificate(server_ctx.get(), cert.get()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey(server_ctx.get(), key.get()), 1);
  auto client_ctx = make_tls_context(certs.ca_pem);
  EXPECT_TRUE(client_ctx) << client_ctx.error();
  if (!client_ctx) return {};

  Ssl server(SSL_new(server_ctx.get()));
  Ssl client(SSL_new((*client_ctx)->native_handle()));
  const auto prepared = prepare_tls_client(client.get(), host);
  EXPECT_TRUE(prepared) << prepared.error();
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client.get(), client_end, client_end);  // each SSL owns its end
  SSL_set_bio(server.get(), server_end, server_end);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());

  const auto waits = [](SSL* ssl, int rc) {
    const int e = SSL_get_error(ssl, rc);
    return rc == 1 || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
  };
  Outcome out;
  for (int round = 0; round < 10; ++round) {
    const int c = SSL_do_handshake(client.get());
    const int s = SSL_do_handshake(server.get());
    if (const char* name = SSL_get_servername(server.get(), TLSEXT_NAMETYPE_host_name)) {
      out.server_name = name;
    }
    if (c == 1 && s == 1) {
      out.trusted = true;
      break;
    }
    if (!waits(client.get(), c) || !waits(server.get(), s)) break;
  }
  return out;
}

TEST(TlsServerName, OneTrailingDotIsLeftOutOfTheNameSentAndChecked) {
  struct Case {
    std::string certified, host;
    bool trusted;
    std::string sent;
  };
  for (const Case& c : {
           Case{"DNS:localhost", "localhost", true, "localhost"},
           Case{"DNS:localhost", "localhost.", true, "localhost"},
           Case{"DNS:localhost", "localhost..", false, "localhost."},
           Case{"DNS:alerts.example", "localhost.", false, "localhost"},
       }) {
    SCOPED_TRACE(c.certified + " for " + c.host);
    const Outcome out = handshake(c.certified, c.host);
    EXPECT_EQ(out.trusted, c.trusted);
    EXPECT_EQ(out.server_name, c.sent);
  }
}

}  // namespace
}  // namespace tallyglass_core::ws
