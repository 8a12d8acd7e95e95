// Timers as select sources. Sleep: one tick once its duration has passed. Interval: a tick at once,
// then one per period; ticks missed while nobody looked all come due (one per take). A tick that
// loses a race stays due. Owned and polled by one task; the timer's own wake-ups may come from
// any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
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
};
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

class Interval {
 public:
  using value_type = Tick;
  Interval(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration period);

  std::optional<Tick> try_take();
  void add_waker(std::shared_ptr<Waker> w);
  void remove_waker(const Waker& w);

 private:
  void arm();
  std::shared_ptr<detail::TimerState> state_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::time_point next_;
  std::optional<std::chrono::steady_clock::time_point> armed_for_;
};

}  // namespace quillmore_common::async
