// Waker: the one suspension point of the async pieces. One coroutine waits, any thread notifies.
// A notification that arrives while nobody waits is kept (once), so a notify between a poll and the
// following wait is never lost. Waiting takes nothing from anyone: cancelling it loses nothing.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillmore_common::async {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  static std::shared_ptr<Waker> create() { return std::make_shared<Waker>(); }

  // Wakes the waiter, or lets the next wait end at once. Safe from any thread.
  void notify();

  // Ends on a notification (no error) or on cancellation (operation_aborted). One waiter at a time.
  boost::asio::awaitable<boost::system::error_code> wait();

 private:
  struct Pending {
    boost::asio::any_io_executor executor;  // the waiter's: where it resumes
    std::move_only_function<void(boost::system::error_code)> resume;
  };
  template <class Handler>
  void start(Handler handler);
  void cancel(std::uint64_t generation);
  static void complete(Pending pending, boost::system::error_code ec);

  std::mutex mutex_;
  bool notified_ = false;
  std::optional<Pending> pending_;
  // Tells a late cancellation of an earlier wait from the current one.
  std::uint64_t generation_ = 0;
};

// The wakers registered with one source; the source guards it with its own mutex.
class WakerList {
 public:
  void add(std::shared_ptr<Waker> w) { wakers_.push_back(std::move(w)); }
  void remove(const Waker& w) {
    std::erase_if(wakers_, [&](const std::shared_ptr<Waker>& p) { return p.get() == &w; });
  }
  void notify_all() const {
    for (const auto& w : wakers_) w->notify();
  }

 private:
  std::vector<std::shared_ptr<Waker>> wakers_;
};

}  // namespace quillmore_common::async
