// The liveness of a connection by heartbeats. Ticks come every half of the negotiated interval;
// a tick with nothing written since the last one and nothing waiting asks for a heartbeat, and the
// peer counts as dead after two intervals without a byte from it, or with our bytes stuck in a
// socket that never takes any. Plain bookkeeping: started by the opening on the connection's
// strand, then guarded by the connection's lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace quillmore_common::rabbitmq::amqp::detail {

class Heartbeat {
 public:
  enum class Tick { Quiet, Beat, Dead };

  // The negotiated interval in seconds; 0 for none.
  void start(int interval, std::uint64_t written) {
    interval_ = interval;
    written_at_tick_ = written;
  }
  bool enabled() const { return interval_ > 0; }
  std::chrono::seconds period() const { return std::chrono::seconds(std::max(1, interval_ / 2)); }

  // A byte came from the peer.
  void heard() { heard_ = true; }

  // `written`: the wire bytes ever written; `pending`: whether some wait for the socket.
  Tick tick(std::uint64_t written, bool pending) {
    const int period = std::max(1, interval_ / 2);
    const int limit = (2 * interval_ + period - 1) / period;
    silent_ticks_ = heard_ ? 0 : silent_ticks_ + 1;
    heard_ = false;
    const bool wrote = written != written_at_tick_;
    stalled_ticks_ = pending && !wrote ? stalled_ticks_ + 1 : 0;
    written_at_tick_ = written;
    if (silent_ticks_ >= limit || stalled_ticks_ >= limit) return Tick::Dead;
    return wrote || pending ? Tick::Quiet : Tick::Beat;
  }

 private:
  int interval_ = 0;
  bool heard_ = false;
  int silent_ticks_ = 0;
  int stalled_ticks_ = 0;
  std::uint64_t written_at_tick_ = 0;
};

}  // namespace quillmore_common::rabbitmq::amqp::detail
