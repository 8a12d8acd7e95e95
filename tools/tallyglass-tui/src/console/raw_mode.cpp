#include "console/raw_mode.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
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
// settings, and the word names it, in the same atomic step; everyone else waits for it. Ended: a
// handler gave the terminal back for the end of the process, and nothing takes it again.
enum State : std::uint64_t { kOff, kRaw, kGivenBack, kBusy, kEnded };
constexpr int kStateBits = 3;
struct Console {
  std::atomic<std::uint64_t> word{kOff};  // the state, and above it the thread that holds Busy
  // Set by the holder of Busy once it has handed the terminal back within its change: the
  // terminal is the shell's from then on, also for a handler that interrupts that very change.
  std::atomic<bool> handed_back{false};
  int fd = -1;
  termios original{};
  termios raw{};
  // The same terminal opened anew, non-blocking, for the colour reset from a handler: a terminal
  // that reads nothing more (a stalled link, a frozen window) must not hold a handler up. -1 when
  // it could not be opened.
  int reset_fd = -1;
};
Console console;
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

std::uint64_t state_of(std::uint64_t word) noexcept {
  return word & ((1U << kStateBits) - 1);
}
pid_t owner_of(std::uint64_t word) noexcept {
  return static_cast<pid_t>(word >> kStateBits);
}
std::uint64_t busy_for(pid_t thread) noexcept {
  return kBusy | (static_cast<std::uint64_t>(thread) << kStateBits);
}

std::uint64_t load_state() noexcept {
  return state_of(console.word.load(std::memory_order_acquire));
}

// A frame cut short by a stop or an end leaves its colour on; the shell's text after it should not
// take it.
constexpr char kColourReset[] = "\033[0m";

// Takes the state from one that `accept` takes to Busy for this thread, waiting while another
// thread holds it; gives the state it was taken from, or the refused one. Async-signal-safe.
template <class Accept>
std::uint64_t take_busy(Accept accept) noexcept {
  const std::uint64_t mine = busy_for(::gettid());
  for (;;) {
    std::uint64_t word = console.word.load(std::memory_order_acquire);
    const std::uint64_t s = state_of(word);
    if (s == kBusy) {
      ::sched_yield();
      continue;
    }
    if (!accept(s)) return s;
    if (console.word.compare_exchange_weak(word, mine, std::memory_order_acq_rel)) return s;
  }
}

void release_busy(std::uint64_t to) noexcept {
  console.handed_back.store(false, std::memory_order_relaxed);
  console.word.store(to, std::memory_order_release);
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

bool ttou_ignored() noexcept {
  struct sigaction now {};
  return ::sigaction(SIGTTOU, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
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
  // there, then claimed, then asked again, since a stop may come between the two. Where SIGTTOU is
  // ignored the kernel lets a background program change the settings, and so does this.
  std::uint64_t from = kRaw;
  if (!known) {
    for (;;) {
      if (auto foreground = wait_for_foreground(fd); !foreground) return foreground;
      from = take_busy([](std::uint64_t s) { return s == kOff; });
      if (from != kOff || !in_background(fd) || ttou_ignored()) break;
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
  std::uint64_t from = kRaw;
  const bool is_console = load_state() != kOff && console.fd == fd;
  if (is_console) from = take_busy([](std::uint64_t s) { return s != kOff; });
  if (from == kRaw && ::tcsetattr(fd, TCSANOW, &it->second) != 0) {
    const int error = errno;
    if (is_console) release_busy(from);
    return std::unexpected(os_error_text(error));
  }
  if (is_console) release_busy(kOff);
  saved().original.erase(it);  // after the release: a handler may be waiting for it
  return from == kRaw;
}

void leave_raw_mode_in_signal_handler() noexcept {
  const pid_t self = ::gettid();
  // Waiting for another thread's change is bounded: no way out of an ending process may hang.
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += 1;
  for (;;) {
    std::uint64_t word = console.word.load(std::memory_order_acquire);
    const std::uint64_t s = state_of(word);
    if (s == kEnded) return;
    if (s == kBusy) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      const bool late = now.tv_sec > deadline.tv_sec ||
                        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
      // This very thread's change, interrupted, or one that does not end: overtaken, as the
      // process ends, unless the change had handed the terminal back already.
      if (owner_of(word) == self || late) {
        if (console.fd >= 0 && !console.handed_back.load(std::memory_order_relaxed))
          restore_console();
        return;
      }
      ::sched_yield();
      continue;
    }
    // Held while the settings go back, so that no stop can take the console between.
    if (!console.word.compare_exchange_weak(word, busy_for(self), std::memory_order_acq_rel))
      continue;
    if (s == kRaw) restore_console();
    console.word.store(kEnded, std::memory_order_release);
    return;
  }
}

ConsoleStop::ConsoleStop() noexcept : found_(take_busy([](std::uint64_t) { return true; })) {}

ConsoleStop::~ConsoleStop() {
  release_busy(given_back_ ? kGivenBack : found_);
}

void ConsoleStop::give_back() noexcept {
  if (found_ != kRaw || given_back_) return;
  restore_console();
  console.handed_back.store(true, std::memory_order_relaxed);
  given_back_ = true;
}

bool console_given_back() noexcept {
  return load_state() == kGivenBack;
}

bool in_background(int fd) noexcept {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp();
}

bool in_background_with_tostop(int fd) noexcept {
  termios t{};
  return in_background(fd) && ::tcgetattr(fd, &t) == 0 && (t.c_lflag & TOSTOP) != 0;
}

Retake take_console_again() {
  const std::uint64_t from =
      take_busy([](std::uint64_t s) { return s == kRaw || s == kGivenBack; });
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
