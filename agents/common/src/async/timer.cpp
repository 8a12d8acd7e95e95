/*
 * Sleep starts a steady-clock timer when it is constructed. The timer's handler shares ownership
 * of a TimerState and, on success, sets its due flag and notifies every registered waker under the
 * state's mutex. try_take consumes that flag, so the expiry yields a single Tick, and wakers are
 * added or removed under the same mutex.
 */
#include "quillmore_common/async/timer.hpp"

#include <boost/system/error_code.hpp>

namespace quillmore_common::async {

namespace detail {

void TimerState::add_waker(std::shared_ptr<Waker> w) {
  std::lock_guard lock(mutex);
  wakers.add(std::move(w));
}

void TimerState::remove_waker(const Waker& w) {
  std::lock_guard lock(mutex);
  wakers.remove(w);
}

std::function<void(boost::system::error_code)> wake_on_expiry(std::shared_ptr<TimerState> state) {
  return [state = std::move(state)](boost::system::error_code ec) {
    // A cancelled or failed wait leaves due unset and wakes no one.
    if (ec) return;
    std::lock_guard lock(state->mutex);
    state->due = true;
    state->wakers.notify_all();
  };
}

}  // namespace detail

Sleep::Sleep(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration d)
    : state_(std::make_shared<detail::TimerState>()), timer_(ex, d) {
  timer_.async_wait(detail::wake_on_expiry(state_));
}

std::optional<Tick> Sleep::try_take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->due) return std::nullopt;
  state_->due = false;
  return Tick{};
}

void Sleep::add_waker(std::shared_ptr<Waker> w) {
  state_->add_waker(std::move(w));
}

void Sleep::remove_waker(const Waker& w) {
  state_->remove_waker(w);
}

}  // namespace quillmore_common::async
