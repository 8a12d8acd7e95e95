/*
 * Counts every SIGWINCH in a lock-free atomic that the handler alone bumps, and lets TerminalRows
 * ask the terminal for its height only when that count has moved since its last read.
 * note_possible_resize bumps the same count by hand.
 */
#include "program/resize_signal.hpp"

#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>

namespace tallyglass_tui {
namespace {

std::atomic<std::uint32_t> resizes{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "a signal handler must not lock");

void on_resize(int) {
  resizes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void listen_for_resizes() {
  static const bool installed = [] {
    struct sigaction resize {};
    resize.sa_handler = on_resize;
    sigemptyset(&resize.sa_mask);
    // SA_RESTART makes system calls interrupted by a resize resume rather than fail with EINTR.
    resize.sa_flags = SA_RESTART;
    return ::sigaction(SIGWINCH, &resize, nullptr) == 0;
  }();
  (void)installed;
}

void note_possible_resize() {
  resizes.fetch_add(1, std::memory_order_relaxed);
}

std::optional<std::uint64_t> TerminalRows::operator()() {
  const std::uint32_t now = resizes.load(std::memory_order_relaxed);
  if (read_ && now == resizes_seen_) return rows_;
  // Counted before the read: a resize during it is read at the next look.
  read_ = true;
  resizes_seen_ = now;
  winsize size{};
  // A failing call (no terminal) or a zero row count (no size set) leaves no height.
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows_ = size.ws_row;
  } else {
    rows_.reset();
  }
  return rows_;
}

}  // namespace tallyglass_tui
