/*
 * Moves the bytes of one connection. flush seals frames through TLS into out_ and sends from
 * out_at_ without blocking, counting each accepted byte in written_. read takes one chunk from the
 * socket and routes it by state: straight into input_ without TLS, into the handshake before TLS
 * is open, else decrypted into input_. The waiter deque, sorted by mark, is emptied against
 * written_. The errno of a failed send or recv is kept for status_text.
 */
#include "rabbitmq/amqp_wire.hpp"

#include <amqp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/system/error_code.hpp>
#include <cerrno>

namespace quillmore_common::rabbitmq::amqp::detail {
namespace {

constexpr std::size_t kReadChunk = 65536;
// Written bytes are dropped from the front of the buffer once this many have gone out.
constexpr std::size_t kCompactAt = 1 << 20;

}  // namespace

// tls_open_ flips only on Done; from then on read() decrypts instead of feeding the handshake.
TlsSession::Step Wire::tls_handshake(std::string& error) {
  const auto step = tls_->handshake(out_, error);
  if (step == TlsSession::Step::Done) tls_open_ = true;
  return step;
}

bool Wire::seal() {
  // Without TLS, sink() is out_ itself, so there is nothing to seal. encoded_ is cleared below
  // even when encryption fails.
  if (!tls_ || encoded_.empty()) return true;
  const bool ok = tls_->encrypt(encoded_.data(), encoded_.size(), out_);
  encoded_.clear();
  return ok;
}

int Wire::flush(bool& blocked) {
  blocked = false;
  if (!seal()) return AMQP_STATUS_SSL_ERROR;
  while (out_at_ < out_.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t n =
        ::send(fd_, out_.data() + out_at_, out_.size() - out_at_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_at_ += static_cast<std::size_t>(n);
      written_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      blocked = true;
      break;
    }
    // A send that returns 0 without an errno is reported as EIO.
    os_error_ = n < 0 ? errno : EIO;
    return AMQP_STATUS_SOCKET_ERROR;
  }
  // Erasing sent bytes from the front is deferred until 1 MiB has gone, bounding the copying. For
  // example, with 300 KiB of 2 MiB sent, the offset just stays.
  if (out_at_ == out_.size()) {
    out_.clear();
    out_at_ = 0;
  } else if (out_at_ >= kCompactAt) {
    out_.erase(0, out_at_);
    out_at_ = 0;
  }
  return AMQP_STATUS_OK;
}

std::string Wire::status_text(int status) const {
  if (status == AMQP_STATUS_SOCKET_ERROR)
    return boost::system::error_code(os_error_, boost::system::system_category()).message();
  return amqp_error_string2(status);
}

Wire::Read Wire::read() {
  Read result;
  char raw[16384];
  // Under TLS the ciphertext lands in a 16 KiB stack buffer, because it must pass through OpenSSL.
  // Without TLS it goes straight into 64 KiB reserved in input_.
  char* to = tls_ ? raw : input_.reserve(kReadChunk);
  const std::size_t room = tls_ ? sizeof raw : input_.room();
  ssize_t n;
  while ((n = ::recv(fd_, to, room, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  // recv returning 0 is the peer's orderly shutdown.
  if (n == 0) {
    result.status = AMQP_STATUS_CONNECTION_CLOSED;
    return result;
  }
  if (n < 0) {
    result.drained = errno == EAGAIN || errno == EWOULDBLOCK;
    if (!result.drained) {
      os_error_ = errno;
      result.status = AMQP_STATUS_SOCKET_ERROR;
    }
    return result;
  }
  result.bytes = static_cast<std::size_t>(n);
  // A short read drained the socket: asking again would only hear EAGAIN.
  result.drained = result.bytes < room;
  if (!tls_) {
    input_.commit(result.bytes);
  } else if (!tls_open_) {
    if (!tls_->feed(raw, result.bytes)) result.status = AMQP_STATUS_SSL_CONNECTION_FAILED;
  } else {
    // decrypt may append answers to out_, which the next flush sends.
    switch (tls_->decrypt(raw, result.bytes, input_, out_)) {
      case TlsSession::Input::Ok:
        break;
      case TlsSession::Input::Closed:
        result.status = AMQP_STATUS_CONNECTION_CLOSED;
        break;
      case TlsSession::Input::Failed:
        result.status = AMQP_STATUS_SSL_ERROR;
        break;
    }
  }
  return result;
}

void Wire::add_waiter(std::uint64_t mark, Completion<void> done) {
  // Senders register after they have dropped the lock, so marks can come out of order; kept
  // sorted, each waiter is handed back as soon as its bytes are out.
  auto at = std::upper_bound(waiters_.begin(), waiters_.end(), mark,
                             [](std::uint64_t m, const auto& waiter) { return m < waiter.first; });
  waiters_.emplace(at, mark, std::move(done));
}

std::vector<Completion<void>> Wire::take_written() {
  std::vector<Completion<void>> done;
  // For example, with marks 100 and 250 and written_ at 200, only the first waiter comes back.
  while (!waiters_.empty() && waiters_.front().first <= written_) {
    done.push_back(std::move(waiters_.front().second));
    waiters_.pop_front();
  }
  return done;
}

std::vector<Completion<void>> Wire::take_waiters() {
  std::vector<Completion<void>> all;
  for (auto& [mark, done] : waiters_) all.push_back(std::move(done));
  waiters_.clear();
  return all;
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
