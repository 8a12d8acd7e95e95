// A broker whose TLS the client refuses: the text says why, in the verification's own words or by
// the protocol below TLS 1.2 that the broker offers, so that an expired certificate does not read
// like a wrong URL.
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "client_fixture.hpp"
#include "legacy_tls.hpp"

namespace quillmore_common::rabbitmq::amqp::testing {
namespace {

using tallyglass_test::make_test_certificates;
using tallyglass_test::TestCertificates;
using tallyglass_test::Validity;

std::string port_of(const ScriptedBroker& broker) {
  return broker.where().substr(broker.where().rfind(':') + 1);
}

class TlsRefusalTest : public ScriptedBrokerTest {
 protected:
  // The client's error when it connects to `broker` by `host`, the broker playing TLS until the
  // client gives up.
  std::string refusal(ScriptedBroker& broker, const std::string& host) {
    const std::string port = port_of(broker);
    auto connecting =
        start(Connection::connect(fmt::format("amqps://guest:guest@{}:{}/", host, port)));
    broker.accept_refused_tls();
    auto connection = await(connecting);
    if (!connection) return "";
    EXPECT_FALSE(connection->has_value());
    return connection->has_value() ? "" : connection->error().text();
  }
};

TEST_F(TlsRefusalTest, ARefusedCertificateIsToldByItsReason) {
  struct Case {
    std::string what;
    TestCertificates certificates;
    bool trusted;
    std::string host;
    std::string error;  // after "cannot connect to HOST:PORT: "
  };
  const Case cases[] = {
      {"expired", make_test_certificates("DNS:localhost,IP:127.0.0.1", Validity::Expired), true,
       "127.0.0.1", "SSL peer cert verification failed: certificate has expired"},
      {"another address", make_test_certificates("DNS:localhost"), true, "127.0.0.1",
       "SSL hostname verification failed: IP address mismatch"},
      {"another name", make_test_certificates("DNS:alerts.example,IP:127.0.0.1"), true, "localhost",
       "SSL hostname verification failed: hostname mismatch"},
      {"unknown authority", make_test_certificates(), false, "127.0.0.1",
       "SSL peer cert verification failed: unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TrustedAuthority> trusted;
    if (c.trusted) trusted.emplace(c.certificates.ca_pem);
    ScriptedBroker broker(&c.certificates);
    EXPECT_EQ(refusal(broker, c.host),
              fmt::format("cannot connect to {}:{}: {}", c.host, port_of(broker), c.error));
  }
}

// Whatever the machine's configuration permits: here one that allows TLS 1.0 and 1.1.
TEST_F(TlsRefusalTest, ABrokerThatOffersOnlyAProtocolBelowTls12IsRefused) {
  tallyglass_test::LenientOpenSslConfig lenient;
  {
    SCOPED_TRACE("a server that knows the versions offered and shares none");
    const auto certificates = make_test_certificates();
    TrustedAuthority trusted(certificates.ca_pem);
    ScriptedBroker broker(&certificates, TLS1_1_VERSION);
    EXPECT_EQ(refusal(broker, "127.0.0.1"),
              fmt::format("cannot connect to {}: the server offers only protocols below TLS 1.2; "
                          "TLS 1.2 or later is required",
                          broker.where()));
  }
  {
    SCOPED_TRACE("a server that answers with its own version");
    tallyglass_test::LegacyHelloPeer peer;
    auto connecting =
        start(Connection::connect(fmt::format("amqps://guest:guest@127.0.0.1:{}/", peer.port())));
    auto connection = await(connecting);
    ASSERT_TRUE(connection);
    ASSERT_FALSE(connection->has_value());
    EXPECT_EQ(connection->error().text(),
              fmt::format("cannot connect to 127.0.0.1:{}: the server offers only TLSv1.1; TLS 1.2 "
                          "or later is required",
                          peer.port()));
    EXPECT_EQ(peer.answered(), 1);
  }
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp::testing
