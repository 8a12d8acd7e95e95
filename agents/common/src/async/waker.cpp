#include "quillmore_common/async/waker.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace quillmore_common::async {

namespace asio = boost::asio;
using boost::system::error_code;

void Waker::notify() {
  std::unique_lock lock(mutex_);
  if (!pending_) {
    notified_ = true;
    return;
  }
  Pending p = std::move(*pending_);
  pending_.reset();
  lock.unlock();
  complete(std::move(p), {});
}

asio::awaitable<error_code> Waker::wait() {
  // The initiation holds no reference of its own: g++ 12 destroys the initiation that as_tuple
  // wraps once too often, and a captured shared_ptr would lose a count on every wait. The waiter
  // keeps the waker alive, and the initiation runs before this coroutine suspends.
  auto initiation = [this](auto handler) { start(std::move(handler)); };
  auto [ec] = co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                                            void(error_code)>(std::move(initiation),
                                                              asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template <class Handler>
void Waker::start(Handler handler) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  Pending p{asio::get_associated_executor(handler),
            [h = std::move(handler)](error_code ec) mutable { std::move(h)(ec); }};
  std::unique_lock lock(mutex_);
  if (notified_) {
    notified_ = false;
    lock.unlock();
    complete(std::move(p), {});
    return;
  }
  const std::uint64_t generation = ++generation_;
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), generation](asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel(generation);
    });
  }
  pending_ = std::move(p);
}

void Waker::cancel(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  if (!pending_ || generation != generation_) return;
  Pending p = std::move(*pending_);
  pending_.reset();
  lock.unlock();
  complete(std::move(p), asio::error::operation_aborted);
}

// Never inline: the waiter resumes on its own executor, never inside notify() or cancel().
void Waker::complete(Pending p, error_code ec) {
  asio::post(p.executor, [resume = std::move(p.resume), ec]() mutable { resume(ec); });
}

}  // namespace quillmore_common::async
