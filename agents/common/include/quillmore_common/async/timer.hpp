// Timers as select sources. Sleep: one tick once its duration has passed. Interval: a tick at once,
// then one per period; ticks missed while nobody looked all come due (one per take). A tick that
// loses a race stays due. Owned and polled by one task; the timer's own wake-ups may come from
// any thread. BasicInterval takes the Asio timer type, so that a test can run it on a clock of
// its own.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "quillmore_common/async/waker.hpp"

namespace quillmore_common::async {

struct Tick {
  bool operator==(const Tick&) const = default;
};

namespace detail {
struct TimerState {
  std::mutex mutex;
  bool due = false;
  WakerList wakers;

  void add_waker(std::shared_ptr<Waker> w);
  void remove_waker(const Waker& w);
};

// The completion handler of a timer wait: marks the state due and wakes its waiters; a cancelled
// wait (the timer was re-armed or released) does nothing.
std::function<void(boost::system::error_code)> wake_on_expiry(std::shared_ptr<TimerState> state);
}  // namespace detail

class Sleep {
 public:
  using value_type = Tick;
  Sleep(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration d);

  std::optional<Tick> try_take();
  void add_waker(std::shared_ptr<Waker> w);
  void remove_waker(const Waker& w);

 private:
  std::shared_ptr<detail::TimerState> state_;
  boost::asio::steady_timer timer_;
};

template <class Timer>
class BasicInterval {
 public:
  using value_type = Tick;
  using clock = typename Timer::clock_type;

  BasicInterval(const boost::asio::any_io_executor& ex, typename clock::duration period)
      : state_(std::make_shared<detail::TimerState>()),
        timer_(ex),
        period_(period),
        next_(clock::now()) {}

  // The clock decides; the timer only wakes a waiting select when the next tick comes due.
  std::optional<Tick> try_take() {
    if (clock::now() >= next_) {
      next_ += period_;
      return Tick{};
    }
    arm();
    return std::nullopt;
  }
  void add_waker(std::shared_ptr<Waker> w) { state_->add_waker(std::move(w)); }
  void remove_waker(const Waker& w) { state_->remove_waker(w); }

 private:
  void arm() {
    if (armed_for_ == next_) return;
    armed_for_ = next_;
    timer_.expires_at(next_);
    timer_.async_wait(detail::wake_on_expiry(state_));
  }

  std::shared_ptr<detail::TimerState> state_;
  Timer timer_;
  typename clock::duration period_;
  typename clock::time_point next_;
  std::optional<typename clock::time_point> armed_for_;
};

using Interval = BasicInterval<boost::asio::steady_timer>;

}  // namespace quillmore_common::async
