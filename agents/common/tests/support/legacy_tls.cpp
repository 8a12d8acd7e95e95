#include "legacy_tls.hpp"

#include <openssl/conf.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "loopback_listener.hpp"

namespace tallyglass_test {
namespace {

constexpr char kLenient[] = R"(openssl_conf = lenient_init
[lenient_init]
ssl_conf = lenient_ssl
[lenient_ssl]
system_default = lenient_default
[lenient_default]
MinProtocol = TLSv1
CipherString = DEFAULT@SECLEVEL=0
)";

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// A server hello for TLS 1.1 (0x0302) in a TLS 1.1 record, choosing
// TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA and no compression, without extensions.
std::string tls11_server_hello() {
  std::string hello = {'\x16', '\x03', '\x02', '\x00', '\x2a',  // record: handshake, 42 bytes
                       '\x02', '\x00', '\x00', '\x26',          // server hello, 38 bytes
                       '\x03', '\x02'};
  hello.append(32, '\x5a');                   // random
  hello += {'\x00', '\xc0', '\x13', '\x00'};  // no session id, the suite, no compression
  return hello;
}

}  // namespace

LenientOpenSslConfig::LenientOpenSslConfig() {
  // The machine's configuration is loaded first, once, as any first use of OpenSSL does; this one
  // then takes its place.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  char name[] = "/tmp/tallyglass-lenient-openssl-XXXXXX";
  const int fd = ::mkstemp(name);
  ::close(fd);
  path_ = name;
  std::ofstream(path_) << kLenient;
  if (CONF_modules_load_file(path_.c_str(), nullptr, 0) <= 0) {
    std::fprintf(stderr, "the lenient OpenSSL configuration does not load\n");
    std::abort();
  }
}

LenientOpenSslConfig::~LenientOpenSslConfig() {
  CONF_modules_finish();
  CONF_modules_load_file(nullptr, nullptr, CONF_MFLAGS_IGNORE_MISSING_FILE);
  std::remove(path_.c_str());
}

LegacyHelloPeer::LegacyHelloPeer() {
  const auto listener = quillmore_common::testing::listen_on_loopback(8);
  if (listener.fd < 0) {
    std::perror("the legacy hello peer cannot listen");
    std::abort();
  }
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

LegacyHelloPeer::~LegacyHelloPeer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void LegacyHelloPeer::serve() {
  const std::string hello = tls11_server_hello();
  while (!stopping_) {
    if (!readable(listener_, 50)) continue;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    char hello_in[16384];
    if (readable(fd, 5000) && ::recv(fd, hello_in, sizeof hello_in, 0) > 0) {
      ++answered_;  // before the hello leaves: the client may be done with it at once
      ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
      readable(fd, 5000);  // until the client has given up
    }
    ::close(fd);
  }
}

}  // namespace tallyglass_test
