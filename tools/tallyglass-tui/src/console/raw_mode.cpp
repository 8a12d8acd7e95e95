#include "console/raw_mode.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

using quillmore_common::os_error_text;

struct Saved {
  std::mutex mutex;
  std::map<int, termios> original;  // by descriptor, while raw mode is on
};

Saved& saved() {
  static Saved s;
  return s;
}

// The first terminal in raw mode, where a signal handler can use it without a lock. `fd` and the
// settings are written by whoever holds the state Busy after taking it from Off, and read only
// after the state has been seen to leave Off. Busy: one thread is changing the terminal's
// settings, and `owner` names it; everyone else waits for it. Ended: a handler gave the terminal
// back for the end of the process, and nothing takes it again.
enum State : int { kOff, kRaw, kGivenBack, kBusy, kEnded };
struct Console {
  std::atomic<int> state{kOff};
  std::atomic<pid_t> owner{0};
  int fd = -1;
  termios original{};
  termios raw{};
  // The same terminal opened anew, non-blocking, for the colour reset from a handler: a terminal
  // that reads nothing more (a stalled link, a frozen window) must not hold a handler up. -1 when
  // it could not be opened.
  int reset_fd = -1;
};
Console console;
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// A frame cut short by a stop or an end leaves its colour on; the shell's text after it should not
// take it.
constexpr char kColourReset[] = "\033[0m";

// Takes the state from one that `accept` takes to Busy, waiting while another thread holds it;
// gives the state it was taken from, or the refused one. Async-signal-safe.
template <class Accept>
int take_busy(Accept accept) noexcept {
  for (;;) {
    int s = console.state.load(std::memory_order_acquire);
    if (s == kBusy) {
      ::sched_yield();
      continue;
    }
    if (!accept(s)) return s;
    if (console.state.compare_exchange_weak(s, kBusy, std::memory_order_acq_rel)) {
      console.owner.store(::gettid(), std::memory_order_relaxed);
      return s;
    }
  }
}

void release_busy(int to) noexcept {
  console.owner.store(0, std::memory_order_relaxed);
  console.state.store(to, std::memory_order_release);
}

// Its own open file, so that the flag changes nothing for the program's descriptor or the shell's.
int open_for_reset(int fd) noexcept {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Never waits: the settings take effect at once, and the reset is left out when the terminal has
// no room for it or another write is under way.
void restore_console() noexcept {
  ::tcsetattr(console.fd, TCSANOW, &console.original);
  if (console.reset_fd < 0) return;
  [[maybe_unused]] const ssize_t ignored =
      ::write(console.reset_fd, kColourReset, sizeof kColourReset - 1);
}

void set_ttou(int how) noexcept {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(how, &ttou, nullptr);
}

// Returns once the program is in the terminal's foreground, stopped meanwhile as the kernel stops
// any program that changes a terminal's settings from the background. The question asked changes
// nothing: restarting output that was never suspended. EIO: in the background of a group that no
// shell could continue, which the kernel refuses instead.
std::expected<void, std::string> wait_for_foreground(int fd) {
  set_ttou(SIG_UNBLOCK);
  int result;
  do {
    result = ::tcflow(fd, TCOON);
  } while (result != 0 && errno == EINTR);
  const int error = errno;
  set_ttou(SIG_BLOCK);
  if (result != 0) return std::unexpected(os_error_text(error));
  return {};
}

}  // namespace

std::expected<int, std::string> console_fd() {
  if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
  static const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  static const int open_error = tty < 0 ? errno : 0;
  if (tty < 0) return std::unexpected(os_error_text(open_error));
  return tty;
}

std::expected<void, std::string> enable_raw_mode(int fd) {
  std::lock_guard lock(saved().mutex);
  const bool known = saved().original.contains(fd);
  // The first terminal is made the console, and so is the program's only in the foreground: asked
  // there, then claimed, then asked again, since a stop may come between the two.
  int from = kRaw;
  if (!known) {
    for (;;) {
      if (auto foreground = wait_for_foreground(fd); !foreground) return foreground;
      from = take_busy([](int s) { return s == kOff; });
      if (from != kOff || !in_background(fd)) break;
      release_busy(from);
    }
    if (from == kEnded) return std::unexpected(os_error_text(EINTR));
  }
  const bool first = !known && from == kOff;
  termios original{};
  if (::tcgetattr(fd, &original) != 0) {
    const int error = errno;
    if (first) release_busy(kOff);
    return std::unexpected(os_error_text(error));
  }
  termios raw = original;
  // Input: no CR-to-NL mapping (Enter arrives as CR), no flow-control keys, no stripping.
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Local: no line input, no echo, no signal keys, no extended input processing.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Output processing stays on: the table is written as plain text with line breaks.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (first) {
    console.fd = fd;
    console.original = original;
    console.raw = raw;
    if (console.reset_fd >= 0) ::close(console.reset_fd);
    console.reset_fd = open_for_reset(fd);
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    if (first) release_busy(kOff);
    return std::unexpected(os_error_text(error));
  }
  if (first) release_busy(kRaw);
  saved().original.try_emplace(fd, original);
  return {};
}

std::expected<bool, std::string> disable_raw_mode(int fd) {
  std::lock_guard lock(saved().mutex);
  auto it = saved().original.find(fd);
  if (it == saved().original.end()) return true;
  int from = kRaw;
  const bool is_console = console.state.load(std::memory_order_acquire) != kOff && console.fd == fd;
  if (is_console) from = take_busy([](int s) { return s != kOff; });
  if (from == kRaw && ::tcsetattr(fd, TCSANOW, &it->second) != 0) {
    const int error = errno;
    if (is_console) release_busy(from);
    return std::unexpected(os_error_text(error));
  }
  saved().original.erase(it);
  if (is_console) release_busy(kOff);
  return from == kRaw;
}

void leave_raw_mode_in_signal_handler() noexcept {
  const pid_t self = ::gettid();
  for (;;) {
    int s = console.state.load(std::memory_order_acquire);
    if (s == kEnded) return;
    if (s == kBusy) {
      // This very thread's change, interrupted: overtaken, as the process ends.
      if (console.owner.load(std::memory_order_relaxed) == self) {
        if (console.fd >= 0) restore_console();
        return;
      }
      ::sched_yield();
      continue;
    }
    if (console.state.compare_exchange_weak(s, kEnded, std::memory_order_acq_rel)) {
      if (s == kRaw) restore_console();
      return;
    }
  }
}

ConsoleStop::ConsoleStop() noexcept : found_(take_busy([](int) { return true; })) {}

ConsoleStop::~ConsoleStop() {
  release_busy(given_back_ ? kGivenBack : found_);
}

void ConsoleStop::give_back() noexcept {
  if (found_ != kRaw || given_back_) return;
  restore_console();
  given_back_ = true;
}

bool console_given_back() noexcept {
  return console.state.load(std::memory_order_acquire) == kGivenBack;
}

bool in_background(int fd) noexcept {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp();
}

bool write_would_stop(int fd) noexcept {
  termios t{};
  return in_background(fd) && ::tcgetattr(fd, &t) == 0 && (t.c_lflag & TOSTOP) != 0;
}

Retake take_console_again() {
  const int from = take_busy([](int s) { return s == kRaw || s == kGivenBack; });
  if (from != kRaw && from != kGivenBack) return Retake::Off;
  if (in_background(console.fd)) {
    // Another group's terminal: given back as it stands, its settings are the shell's now.
    release_busy(kGivenBack);
    return Retake::Background;
  }
  if (::tcsetattr(console.fd, TCSANOW, &console.raw) != 0) {
    release_busy(from);
    return Retake::Off;
  }
  release_busy(kRaw);
  return Retake::Taken;
}

std::expected<void, std::string> enable_raw_mode() {
  auto fd = console_fd();
  if (!fd) return std::unexpected(fd.error());
  return enable_raw_mode(*fd);
}

std::expected<bool, std::string> disable_raw_mode() {
  auto fd = console_fd();
  if (!fd) return std::unexpected(fd.error());
  return disable_raw_mode(*fd);
}

}  // namespace tallyglass_tui
