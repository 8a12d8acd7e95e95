// A loopback relay in front of the test broker that the test can turn into a broker gone bad:
// silent (connections stay open, nothing passes), gone (connections closed) with its address
// then taken by a listener that accepts TCP and never speaks, or a network that resets the
// connections under way. Optionally each connection stalls
// at the client's first exchange.declare: from there on nothing more reaches the broker, like a
// broker that stops answering in the middle of a queue set-up. One thread, bounded by poll
// timeouts; the destructor ends it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tallyglass_test {

class BrokerRelay {
 public:
  explicit BrokerRelay(int broker_port, bool stall_at_declare = false);
  ~BrokerRelay();
  BrokerRelay(const BrokerRelay&) = delete;
  BrokerRelay& operator=(const BrokerRelay&) = delete;

  int port() const { return port_; }
  // Connections accepted so far, relayed or held silent.
  int accepted() const { return accepted_; }
  // Whether a connection has reached its stall.
  bool stalled() const { return stalled_; }

  // From now on nothing passes either way; every connection, old or new, is held open.
  void go_silent() { silent_ = true; }
  // The broker goes away: the connections close; new ones are accepted and held silent.
  void drop() { drop_ = true; }
  // The connections under way end with a TCP reset (SO_LINGER 0) towards the client; new ones
  // are relayed as before.
  void reset() { reset_ = true; }

 private:
  struct Link {
    int client = -1;
    int broker = -1;      // -1: held silent
    std::string pending;  // from the client, not yet passed on
    bool header_seen = false;
    bool stalled = false;
  };

  void run();
  void accept_one();
  // Whole frames of `link.pending` that may pass the stall rule.
  std::size_t passable(Link& link);
  bool pump(Link& link, short client_events, short broker_events);

  int broker_port_;
  bool stall_at_declare_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<Link> links_;  // the relay's thread alone
  std::atomic<int> accepted_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> drop_{false};
  std::atomic<bool> reset_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tallyglass_test
