// An unbounded first-in first-out channel between tasks, safe across threads.
//
// Sending never waits: the item is queued and the receiver woken, or, once the receiver is gone,
// released at once (send says so; callers may ignore it). The receiver takes items in the order
// sent; when the last sender is gone and the queue is empty it sees the end of the channel.
// Releasing the receiver releases every queued item. The receiver is a select Source whose value
// is the next item or, as std::nullopt, the end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quillmore_common/async/select.hpp"
#include "quillmore_common/async/waker.hpp"

namespace quillmore_common::async {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver = true;
  WakerList wakers;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { release(); }

  // True when queued; false when the receiver is gone and the item was dropped.
  bool send(T item) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver) {
      lock.unlock();  // the item dies outside the lock
      return false;
    }
    state_->queue.push_back(std::move(item));
    state_->wakers.notify_all();
    return true;
  }

 private:
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->wakers.notify_all();
    // state_ itself is released by the shared_ptr after the lock is gone
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  using value_type = std::optional<T>;  // std::nullopt: the channel has ended

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    Receiver old(std::move(*this));
    state_ = std::move(o.state_);
    return *this;
  }
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver = false;
    dropped.swap(state_->queue);
  }

  // The next item, std::nullopt at the end, or operation_aborted when cancelled (nothing taken).
  boost::asio::awaitable<std::expected<std::optional<T>, boost::system::error_code>> receive() {
    auto r = co_await select(SelectOrder::Fixed, *this);
    if (!r) co_return std::unexpected(r.error());
    co_return std::move(std::get<0>(*r));
  }

  // Source interface.
  std::optional<value_type> try_take() {
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      std::optional<value_type> v(std::in_place, std::move(state_->queue.front()));
      state_->queue.pop_front();
      return v;
    }
    if (state_->senders == 0) return value_type{};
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
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace quillmore_common::async
