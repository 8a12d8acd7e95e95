/*
 * Runs BrokerRelay's one thread. Each loop acts first on the drop and reset flags set from the
 * test thread. It then polls the listener and both sockets of every link for up to 20 ms, pumps
 * the ready ones and accepts at most one connection. links_ is used on this thread alone; the
 * other state shared across threads is atomic.
 */
#include "broker_relay.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "loopback_listener.hpp"

namespace tallyglass_test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The thread starts last, once listener_ and port_ are set, because run uses them at once.
BrokerRelay::BrokerRelay(int broker_port, bool stall_at_declare)
    : broker_port_(broker_port), stall_at_declare_(stall_at_declare) {
  const auto listener = quillmore_common::testing::listen_on_loopback(8);
  if (listener.fd < 0) throw std::runtime_error("no loopback listener for the broker relay");
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { run(); });
}

// The loop sees stop_ within one poll timeout. The sockets close only after the join, when the
// thread no longer uses them.
BrokerRelay::~BrokerRelay() {
  stop_ = true;
  thread_.join();
  for (auto& link : links_) {
    close_fd(link.client);
    close_fd(link.broker);
  }
  ::close(listener_);
}

// While silent, or with a drop requested, no broker socket is opened and broker stays -1, so the
// client is held open with nothing relayed. A failed connect to the broker closes the client,
// though accepted_ has already counted it.
void BrokerRelay::accept_one() {
  Link link;
  link.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (link.client < 0) return;
  ++accepted_;
  if (!silent_ && !drop_) {
    link.broker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(broker_port_);
    if (::connect(link.broker, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close_fd(link.client);
      close_fd(link.broker);
      return;
    }
  }
  links_.push_back(std::move(link));
}

// The protocol header (8 bytes) comes first; exchange.declare is class 40, method 10.
std::size_t BrokerRelay::passable(Link& link) {
  if (!stall_at_declare_) return link.pending.size();
  const std::string& pending = link.pending;
  // The 8-byte protocol header on a new link passes unexamined; frames start after it.
  std::size_t at = link.header_seen ? 0 : 8;
  if (pending.size() < at) return 0;
  link.header_seen = true;
  while (pending.size() >= at + 7) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(pending[at + i]); };
    // A frame is type (1 byte), channel (2), size (4, big-endian), the payload, then one end byte.
    // A frame with size 20 takes 28 bytes and passes only once all 28 are in pending.
    const std::size_t size =
        (std::size_t{byte(3)} << 24) | (byte(4) << 16) | (byte(5) << 8) | byte(6);
    if (pending.size() < at + 7 + size + 1) break;
    // A method frame (type 1) whose payload starts with class 40, method 10 ends the scan. It and
    // everything after it stay in pending from then on.
    if (byte(0) == 1 && size >= 4 && byte(7) == 0 && byte(8) == 40 && byte(9) == 0 &&
        byte(10) == 10) {
      link.stalled = true;
      stalled_ = true;
      break;
    }
    at += 7 + size + 1;
  }
  return at;
}

// Moves what is ready one way or the other; false once the link is done for.
bool BrokerRelay::pump(Link& link, short client_events, short broker_events) {
  char buf[65536];
  const bool silent = silent_ || link.broker < 0;
  if (broker_events != 0) {
    const ssize_t n = ::read(link.broker, buf, sizeof buf);
    if (n <= 0) return false;
    if (!silent && ::write(link.client, buf, static_cast<std::size_t>(n)) != n) return false;
  }
  if (client_events != 0) {
    const ssize_t n = ::read(link.client, buf, sizeof buf);
    if (n <= 0) return false;
    // Client bytes are still read while silent or stalled, then thrown away, so the link stays
    // open.
    if (silent || link.stalled) return true;
    link.pending.append(buf, static_cast<std::size_t>(n));
    const std::size_t pass = passable(link);
    if (pass > 0 && ::write(link.broker, link.pending.data(), pass) != static_cast<ssize_t>(pass))
      return false;
    link.pending.erase(0, pass);
  }
  return true;
}

void BrokerRelay::run() {
  while (!stop_) {
    if (drop_.exchange(false)) {
      for (auto& link : links_) {
        close_fd(link.client);
        close_fd(link.broker);
      }
      links_.clear();
      silent_ = true;
    }
    if (reset_.exchange(false)) {
      // Linger on with a zero timeout makes close send a reset instead of a normal shutdown.
      const linger abort{1, 0};
      for (auto& link : links_) {
        ::setsockopt(link.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close_fd(link.client);
        close_fd(link.broker);
      }
      links_.clear();
    }
    // Slot 0 is the listener, and link i has its client at 1+2i and its broker at 2+2i, as the
    // pump loop expects.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& link : links_) {
      fds.push_back({link.client, POLLIN, 0});
      fds.push_back({link.broker, POLLIN, 0});  // a negative descriptor is skipped
    }
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < links_.size(); ++i) {
      Link& link = links_[i];
      if (!pump(link, fds[1 + 2 * i].revents, fds[2 + 2 * i].revents)) {
        close_fd(link.client);
        close_fd(link.broker);
      }
    }
    // Closed links are removed only after the pump loop, so the slot indexes stay valid throughout
    // it.
    std::erase_if(links_, [](const Link& link) { return link.client < 0; });
    if (fds[0].revents != 0) accept_one();
  }
}

}  // namespace tallyglass_test
