/*
 * Holds both pipe ends in lock-free atomics, so a signal handler can load the write end without
 * taking a lock. console_wake_fd makes the pipe once, and the woken thread empties it with
 * drain_console_wake.
 */
#include "console/console_wake.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace tallyglass_tui {
namespace {

std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int console_wake_fd() noexcept {
  static std::once_flag made;
  static int error = 0;
  std::call_once(made, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      error = errno;
      return;
    }
    wake_read.store(fds[0]);
    wake_write.store(fds[1]);
  });
  // Every later call after a failed creation sets errno again from the saved error.
  if (wake_read.load() < 0) errno = error;
  return wake_read.load();
}

void wake_console_thread_in_signal_handler() noexcept {
  // errno is restored on the way out because the handler's write may change it.
  const int saved_errno = errno;
  const int fd = wake_write.load();
  const char byte = 1;
  // A full pipe already holds a wake-up.
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void drain_console_wake() noexcept {
  const int fd = wake_read.load();
  char buffer[64];
  // The read end is non-blocking, so the loop ends once the pipe is empty.
  while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace tallyglass_tui
