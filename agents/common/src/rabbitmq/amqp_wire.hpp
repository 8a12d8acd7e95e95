// The bytes of one AMQP connection on its socket, with TLS as a filter between the frames and the
// socket. Frames are appended to sink(); flush() seals them into wire bytes (encrypted under TLS)
// and writes what the socket takes; read() takes what the socket has and leaves the plaintext in
// input(). Nothing here waits: a socket that is full or empty says so, and the caller waits for
// its readiness.
//
// Every wire byte written is counted, so that a sender can wait for its own: a waiter registered
// with the mark of its last byte is handed back by take_written() once that many bytes are out,
// in whatever order the waiters registered.
//
// Not thread-safe: until the connection is open only the opening uses it, on the connection's
// strand; from then on the connection's lock guards it, and whoever holds the lock may call it, on
// any thread. The socket stays the caller's: the wire only reads and writes its descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rabbitmq/amqp_buffer.hpp"
#include "rabbitmq/amqp_completion.hpp"
#include "rabbitmq/amqp_tls.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

class Wire {
 public:
  // The connected socket's descriptor, non-blocking use only.
  void attach(int fd) { fd_ = fd; }
  // From now on frames travel encrypted; the session's own handshake comes first (tls_handshake).
  void use_tls(std::unique_ptr<TlsSession> tls) { tls_ = std::move(tls); }

  // Where frames are appended.
  std::string& sink() { return tls_ ? encoded_ : out_; }
  // Plaintext from the peer, not yet taken as frames.
  ByteBuffer& input() { return input_; }

  // Advances the TLS handshake; what it must send waits for flush(). On Failed, `error` holds the
  // text of the failure.
  TlsSession::Step tls_handshake(std::string& error);

  // Turns what was appended into wire bytes (TLS encrypts them); false when TLS fails.
  bool seal();
  // Seals, then writes what the socket takes: AMQP_STATUS_OK (`blocked` then says whether the
  // socket is full and bytes wait), or the failure's amqp_status_enum value.
  int flush(bool& blocked);
  // What a status given by flush() or read() means: for a failed send or recv the system's own
  // text ("Connection reset by peer", "Broken pipe"), else rabbitmq-c's.
  std::string status_text(int status) const;
  // Wire bytes the socket has not taken yet.
  bool pending() const { return out_at_ < out_.size(); }
  bool has_output() const { return pending() || !encoded_.empty(); }
  std::uint64_t written() const { return written_; }
  // The mark a sender waits for: every byte sealed so far.
  std::uint64_t queued() const { return written_ + (out_.size() - out_at_); }

  struct Read {
    int status = 0;         // AMQP_STATUS_OK, or why the input ended (after what came before it)
    std::size_t bytes = 0;  // wire bytes taken from the socket
    bool drained = false;   // the socket has nothing more right now
  };
  // Takes one read's worth from the socket. During the TLS handshake the bytes go to it; after,
  // every byte they complete is decrypted into input(), also when the peer's TLS end follows.
  Read read();

  // Registers a sender waiting for `mark` wire bytes to be out.
  void add_waiter(std::uint64_t mark, Completion<void> done);
  // The waiters whose bytes are out, in the order of their marks: to be completed outside the lock.
  std::vector<Completion<void>> take_written();
  // Every waiter, on failure.
  std::vector<Completion<void>> take_waiters();

 private:
  int fd_ = -1;
  int os_error_ = 0;  // errno of the last send or recv that failed
  std::unique_ptr<TlsSession> tls_;
  bool tls_open_ = false;
  ByteBuffer input_;
  std::string encoded_;  // frames for TLS to encrypt
  std::string out_;      // wire bytes the socket has not taken yet, from out_at_
  std::size_t out_at_ = 0;
  std::uint64_t written_ = 0;
  std::deque<std::pair<std::uint64_t, Completion<void>>> waiters_;  // sorted by mark
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
