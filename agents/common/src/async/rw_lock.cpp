#include "quillmore_common/async/rw_lock.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>
#include <vector>

namespace quillmore_common::async {
namespace asio = boost::asio;

namespace {

// Waits until `enqueue` hands the waiter its turn; the lock is already taken for it then.
template <class Enqueue>
asio::awaitable<void> wait_turn(Enqueue enqueue) {
  // Named: g++ 12 destroys a lambda with a capture that has a destructor twice when the lambda is
  // made inside a statement that awaits.
  auto initiation = [enqueue = std::move(enqueue)](auto handler) mutable {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    enqueue([handler = std::move(handler), work = std::move(work)]() mutable {
      auto ex = work.get_executor();
      asio::post(ex, std::move(handler));
    });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                        asio::use_awaitable);
}

}  // namespace

RwLock::ReadGuard& RwLock::ReadGuard::operator=(ReadGuard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void RwLock::ReadGuard::release() {
  if (lock_) std::exchange(lock_, nullptr)->unlock(false);
}

RwLock::WriteGuard& RwLock::WriteGuard::operator=(WriteGuard&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

void RwLock::WriteGuard::release() {
  if (lock_) std::exchange(lock_, nullptr)->unlock(true);
}

bool RwLock::try_take_locked(bool writer) {
  if (!waiters_.empty() || writer_) return false;
  if (writer) {
    if (readers_ != 0) return false;
    writer_ = true;
  } else {
    ++readers_;
  }
  return true;
}

void RwLock::enqueue(bool writer, std::move_only_function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    // The lock may have come free between the caller's first look and now.
    if (!try_take_locked(writer)) {
      waiters_.push_back({writer, std::move(resume)});
      return;
    }
  }
  resume();
}

asio::awaitable<RwLock::ReadGuard> RwLock::read() {
  bool taken;
  {
    std::lock_guard lock(mutex_);
    taken = try_take_locked(false);
  }
  if (!taken) {
    auto enqueue_reader = [this](auto resume) { enqueue(false, std::move(resume)); };
    co_await wait_turn(std::move(enqueue_reader));
  }
  co_return ReadGuard(this);
}

asio::awaitable<RwLock::WriteGuard> RwLock::write() {
  bool taken;
  {
    std::lock_guard lock(mutex_);
    taken = try_take_locked(true);
  }
  if (!taken) {
    auto enqueue_writer = [this](auto resume) { enqueue(true, std::move(resume)); };
    co_await wait_turn(std::move(enqueue_writer));
  }
  co_return WriteGuard(this);
}

void RwLock::unlock(bool writer) {
  std::vector<std::move_only_function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    if (writer) {
      writer_ = false;
    } else {
      --readers_;
    }
    // Hand the lock on in arrival order: one writer, or every reader up to the next writer.
    while (!waiters_.empty() && !writer_) {
      Waiter& w = waiters_.front();
      if (w.writer) {
        if (readers_ != 0) break;
        writer_ = true;
      } else {
        ++readers_;
      }
      ready.push_back(std::move(w.resume));
      waiters_.pop_front();
    }
  }
  for (auto& resume : ready) resume();
}

}  // namespace quillmore_common::async
