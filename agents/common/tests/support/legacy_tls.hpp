// TLS of old, for the tests of the clients' protocol floor: a configuration of the process's own
// that permits TLS 1.0 and 1.1, as a lenient machine's does, and a peer that answers as a TLS 1.1
// server that predates the version list of TLS 1.3 clients.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tallyglass_test {

// While it lives, TLS contexts made in this process, the clients' and the test servers', permit
// TLS 1.0 and 1.1 at security level 0; afterwards they take the machine's configuration again.
// Make it before the servers and clients of the test, and nothing else should run TLS meanwhile.
class LenientOpenSslConfig {
 public:
  LenientOpenSslConfig();
  ~LenientOpenSslConfig();
  LenientOpenSslConfig(const LenientOpenSslConfig&) = delete;
  LenientOpenSslConfig& operator=(const LenientOpenSslConfig&) = delete;

 private:
  std::string path_;
};

// On 127.0.0.1, on a thread of its own: answers the first bytes of every connection with the
// server hello of a TLS 1.1 server, then closes it.
class LegacyHelloPeer {
 public:
  LegacyHelloPeer();
  ~LegacyHelloPeer();
  LegacyHelloPeer(const LegacyHelloPeer&) = delete;
  LegacyHelloPeer& operator=(const LegacyHelloPeer&) = delete;

  int port() const { return port_; }
  int answered() const { return answered_.load(); }

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace tallyglass_test
