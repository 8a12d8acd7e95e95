// RwLock: a fair asynchronous reader-writer lock for coroutines. Any number of readers hold it at
// once; a writer holds it alone. Waiters are served strictly in arrival order, so a waiting writer
// holds back every reader that comes after it, and a stream of readers cannot starve a writer.
// A waiting task is suspended, never its thread; a guard may be released on any thread, also after
// its holder awaited other operations. The lock must outlive its guards and its waiters.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillmore_common::async {

class RwLock {
 public:
  // Releases its hold when destroyed or on release(); movable, not copyable.
  class ReadGuard {
   public:
    ReadGuard() = default;
    ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&& other) noexcept;
    ~ReadGuard() { release(); }
    void release();
    bool holds() const { return lock_ != nullptr; }

   private:
    friend class RwLock;
    explicit ReadGuard(RwLock* lock) : lock_(lock) {}
    RwLock* lock_ = nullptr;
  };

  class WriteGuard {
   public:
    WriteGuard() = default;
    WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    WriteGuard& operator=(WriteGuard&& other) noexcept;
    ~WriteGuard() { release(); }
    void release();
    bool holds() const { return lock_ != nullptr; }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock* lock) : lock_(lock) {}
    RwLock* lock_ = nullptr;
  };

  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Waits until the lock can be shared with the current readers and no earlier waiter is left.
  boost::asio::awaitable<ReadGuard> read();
  // Waits until nobody holds the lock and no earlier waiter is left.
  boost::asio::awaitable<WriteGuard> write();

 private:
  struct Waiter {
    bool writer;
    std::move_only_function<void()> resume;  // posts the waiting coroutine to its executor
  };

  // Takes the lock at once when nobody waits and it is free for this kind; the caller holds mutex_.
  bool try_take_locked(bool writer);
  void enqueue(bool writer, std::move_only_function<void()> resume);
  void unlock(bool writer);

  std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quillmore_common::async
