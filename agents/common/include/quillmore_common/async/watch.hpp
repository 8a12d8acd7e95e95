// A watchable value with a change count, safe across threads: senders set it, receivers read it
// and wait for changes.
//
// Every set while a receiver exists stores the value and advances the change count, also when
// the value is unchanged; with no receiver left it stores nothing and says so. A receiver starts
// with the value at its creation counted as seen. Waiting for a change ends when the count differs
// from the last one this receiver saw (which then counts as seen), or with Closed when every
// sender is gone and no unseen change is left. Reading the value, or whether every sender is
// gone, never counts a change as seen.
// The receiver is a select Source whose value is that outcome.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/waker.hpp"

namespace quillmore_common::async {

enum class WatchChange { Changed, Closed };

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::size_t receivers = 1;
  WakerList wakers;
};

}  // namespace detail

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {}
  WatchSender(const WatchSender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~WatchSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->wakers.notify_all();
  }

  // True when stored; false when no receiver is left (nothing stored).
  bool send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return false;
    std::swap(state_->value, value);  // the old value dies after the lock is released
    ++state_->version;
    state_->wakers.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
class WatchReceiver {
 public:
  using value_type = WatchChange;

  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {
    seen_ = state_->version;
  }
  WatchReceiver(WatchReceiver&& o) noexcept : state_(std::move(o.state_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver&& o) noexcept {
    WatchReceiver old(std::move(*this));
    state_ = std::move(o.state_);
    seen_ = o.seen_;
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  // The current value.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // True once every sender is gone: nobody can change the value any more. Counts nothing as seen.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

  // Changed or Closed as above, or operation_aborted when cancelled (nothing counted as seen).
  boost::asio::awaitable<std::expected<WatchChange, boost::system::error_code>> changed() {
    auto r = co_await select(SelectOrder::Fixed, *this);
    if (!r) co_return std::unexpected(r.error());
    co_return std::get<0>(*r);
  }

  // Source interface.
  std::optional<WatchChange> try_take() {
    std::lock_guard lock(state_->mutex);
    if (state_->version != seen_) {
      seen_ = state_->version;
      return WatchChange::Changed;
    }
    if (state_->senders == 0) return WatchChange::Closed;
    return std::nullopt;
  }
  void add_waker(std::shared_ptr<Waker> w) {
    std::lock_guard lock(state_->mutex);
    state_->wakers.add(std::move(w));
  }
  void remove_waker(const Waker& w) {
    std::lock_guard lock(state_->mutex);
    state_->wakers.remove(w);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;  // only this receiver's coroutine touches it
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace quillmore_common::async
