// amqps against the loopback broker's TLS listener, whose certificate names "localhost" and comes
// from a CA of the broker folder's own: the peer and its host name must both be verified.
#include <cstdlib>

#include "broker_fixture.hpp"
#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::amqp {
namespace {
using testing_support::BrokerTest;

std::string tls_dir() {
  const char* dir = std::getenv("TALLYGLASS_RABBITMQ_DIR");
  return fmt::format("{}/tls", dir && *dir
                                   ? std::string(dir)
                                   : "/tmp/tallyglass-rabbitmq-" + testing_support::broker_port());
}

std::string tls_uri(const std::string& host) {
  return fmt::format("amqps://guest:guest@{}:{}/", host,
                     std::stoi(testing_support::broker_port()) + 1000);
}

class TlsTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
  }

  // Connects, opens a channel, and gives the client's error text ("" on success).
  std::string try_connect(const std::string& uri) {
    auto connection = run(Connection::connect(uri));
    if (!connection) return connection.error().text();
    auto channel = run(connection->open_channel());
    return channel ? "" : channel.error().text();
  }
};

TEST_F(TlsTest, TrustedRootsFromSslCertFileOrSslCertDir) {
  ::setenv("SSL_CERT_FILE", (tls_dir() + "/ca.pem").c_str(), 1);
  EXPECT_EQ(try_connect(tls_uri("localhost")), "");
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", (tls_dir() + "/certs").c_str(), 1);
  EXPECT_EQ(try_connect(tls_uri("localhost")), "");
}

TEST_F(TlsTest, UnknownRootOrOtherHostNameIsRefused) {
  // The system's roots do not know the test CA, which the broker sends with its certificate.
  EXPECT_EQ(try_connect(tls_uri("localhost")),
            fmt::format("cannot connect to localhost:{}: SSL peer cert verification failed: "
                        "self-signed certificate in certificate chain",
                        std::stoi(testing_support::broker_port()) + 1000));
  // Trusted CA, but the certificate does not name 127.0.0.1.
  ::setenv("SSL_CERT_FILE", (tls_dir() + "/ca.pem").c_str(), 1);
  EXPECT_EQ(try_connect(tls_uri("127.0.0.1")),
            fmt::format("cannot connect to 127.0.0.1:{}: SSL hostname verification failed: IP "
                        "address mismatch",
                        std::stoi(testing_support::broker_port()) + 1000));
}

}  // namespace
}  // namespace quillmore_common::rabbitmq::amqp
