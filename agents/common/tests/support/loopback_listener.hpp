// A TCP listener on 127.0.0.1 at a port the kernel picks, for tests that play a server, a broker
// or a peer that never speaks. The caller owns the descriptor.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quillmore_common::testing {

struct LoopbackListener {
  int fd = -1;  // -1 when no listener could be made; errno says why
  int port = 0;
};

// A `receive_buffer` other than 0 is set before listening, so that accepted sockets inherit it.
inline LoopbackListener listen_on_loopback(int backlog, int receive_buffer = 0) {
  LoopbackListener out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  if (receive_buffer != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return out;
  }
  out.fd = fd;
  out.port = ntohs(addr.sin_port);
  return out;
}

}  // namespace quillmore_common::testing
