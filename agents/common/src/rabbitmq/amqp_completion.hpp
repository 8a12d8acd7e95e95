// The completion of an operation of the AMQP client on the caller's executor: fired exactly once,
// on whichever thread, it resumes the awaiting coroutine on its own executor.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "quillmore_common/rabbitmq/amqp.hpp"

namespace quillmore_common::rabbitmq::amqp::detail {

// Completes an operation exactly once. A completion dropped unfired reports an error, so that no
// awaiting coroutine can be left hanging.
template <class T>
class Completion {
 public:
  Completion() = default;
  explicit Completion(std::move_only_function<void(Result<T>)> fn) : fn_(std::move(fn)) {}
  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&& other) noexcept {
    if (this != &other) {
      abandon();
      fn_ = std::move(other.fn_);
    }
    return *this;
  }
  ~Completion() { abandon(); }

  void operator()(Result<T> result) {
    if (!fn_) return;
    auto fn = std::move(fn_);
    fn_ = nullptr;
    fn(std::move(result));
  }

 private:
  void abandon() {
    if (fn_) (*this)(std::unexpected(AmqpError{"the AMQP client dropped the operation"}));
  }
  std::move_only_function<void(Result<T>)> fn_;
};

// Starts `start(Completion<T>)` and suspends the caller until the completion fires; the caller is
// resumed on its own executor, whichever thread fires it, and never inside start(). A `start` that
// also takes a cancellation slot gets the caller's, and may connect it to end the operation early;
// the slot is cleared on the caller's executor before the caller resumes.
//
// Once resumed, the caller may tear its executor down at any moment, so the firing thread must be
// done with that executor by then: the resumption passes `gate`, which the firing thread holds
// until post() has returned (post wakes a worker after queueing, so the resumption could otherwise
// run first), and the work guard travels with the resumption and ends on the caller's executor.
template <class Start, class T>
inline constexpr bool kTakesSlot =
    std::is_invocable_v<Start&, Completion<T>, boost::asio::cancellation_slot>;

template <class T, class Start>
boost::asio::awaitable<Result<T>> async_op(Start start) {
  namespace asio = boost::asio;
  // Named: g++ 12 destroys a lambda with a capture that has a destructor twice when the lambda is
  // made inside a statement that awaits.
  auto initiation = [start = std::move(start)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    auto slot = asio::get_associated_cancellation_slot(handler);
    Completion<T> done(
        [handler = std::move(handler), work = std::move(work), slot](Result<T> result) mutable {
          auto gate = std::make_shared<std::mutex>();
          std::lock_guard firing(*gate);
          auto ex = work.get_executor();
          asio::post(ex, [gate, handler = std::move(handler), work = std::move(work), slot,
                          result = std::move(result)]() mutable {
            { std::lock_guard resuming(*gate); }
            if (kTakesSlot<Start, T> && slot.is_connected()) slot.clear();
            std::move(handler)(std::move(result));
          });
        });
    if constexpr (kTakesSlot<Start, T>) {
      start(std::move(done), slot);
    } else {
      start(std::move(done));
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace quillmore_common::rabbitmq::amqp::detail
