// Virtual time for timer tests. VirtualClock stands still until a test moves it, and VirtualTimer
// is an Asio timer on it whose waits take no real time: whenever Asio asks how long to wait for
// the earliest timer, the clock jumps to that timer's expiry instead. A test thus sees each timer
// complete exactly at its deadline, however loaded the machine. One clock per process: a test
// sets it before use.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>

namespace quillmore_common::testing {

struct VirtualClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<VirtualClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept { return current; }
  static void advance(duration d) noexcept { current += d; }

  static inline time_point current{std::chrono::hours(1)};
};

struct VirtualWaitTraits {
  static VirtualClock::duration to_wait_duration(const VirtualClock::duration& d) {
    if (d > VirtualClock::duration::zero()) VirtualClock::advance(d);
    return VirtualClock::duration::zero();
  }
  static VirtualClock::duration to_wait_duration(const VirtualClock::time_point& t) {
    return to_wait_duration(t - VirtualClock::now());
  }
};

using VirtualTimer = boost::asio::basic_waitable_timer<VirtualClock, VirtualWaitTraits>;

}  // namespace quillmore_common::testing
