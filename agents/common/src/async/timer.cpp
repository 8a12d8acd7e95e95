#include "quillmore_common/async/timer.hpp"

#include <boost/system/error_code.hpp>

namespace quillmore_common::async {

namespace {

auto wake_on_expiry(std::shared_ptr<detail::TimerState> state) {
  return [state = std::move(state)](boost::system::error_code ec) {
    if (ec) return;  // cancelled: the timer was re-armed or released
    std::lock_guard lock(state->mutex);
    state->due = true;
    state->wakers.notify_all();
  };
}

}  // namespace

Sleep::Sleep(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration d)
    : state_(std::make_shared<detail::TimerState>()), timer_(ex, d) {
  timer_.async_wait(wake_on_expiry(state_));
}

std::optional<Tick> Sleep::try_take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->due) return std::nullopt;
  state_->due = false;
  return Tick{};
}

void Sleep::add_waker(std::shared_ptr<Waker> w) {
  std::lock_guard lock(state_->mutex);
  state_->wakers.add(std::move(w));
}

void Sleep::remove_waker(const Waker& w) {
  std::lock_guard lock(state_->mutex);
  state_->wakers.remove(w);
}

Interval::Interval(const boost::asio::any_io_executor& ex,
                   std::chrono::steady_clock::duration period)
    : state_(std::make_shared<detail::TimerState>()),
      timer_(ex),
      period_(period),
      next_(std::chrono::steady_clock::now()) {}

// The clock decides; the timer only wakes a waiting select when the next tick comes due.
std::optional<Tick> Interval::try_take() {
  if (std::chrono::steady_clock::now() >= next_) {
    next_ += period_;
    return Tick{};
  }
  arm();
  return std::nullopt;
}

void Interval::arm() {
  if (armed_for_ == next_) return;
  armed_for_ = next_;
  timer_.expires_at(next_);
  timer_.async_wait(wake_on_expiry(state_));
}

void Interval::add_waker(std::shared_ptr<Waker> w) {
  std::lock_guard lock(state_->mutex);
  state_->wakers.add(std::move(w));
}

void Interval::remove_waker(const Waker& w) {
  std::lock_guard lock(state_->mutex);
  state_->wakers.remove(w);
}

}  // namespace quillmore_common::async
