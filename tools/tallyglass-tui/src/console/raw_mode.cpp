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
// settings are written while the state is Off and read only after the state has been seen to
// leave it. Busy: one thread or handler is changing the terminal's settings; everyone else waits
// or, in a handler that cannot wait, leaves the terminal alone.
enum State : int { kOff, kRaw, kGivenBack, kBusy };
struct Console {
  std::atomic<int> state{kOff};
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

// A frame cut short by a stop or an end leaves its colour on; the shell's text after it should not
// take it.
constexpr char kColourReset[] = "\033[0m";

// The handlers that change the state while a thread may be changing it: held off in that thread,
// so that none of them interrupts the change on its own thread and then waits for it. SIGTTOU is
// not held off: held, it would let a process in the background set the terminal's settings.
class HoldStopSignals {
 public:
  HoldStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGTTIN);
    sigaddset(&set, SIGCONT);
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~HoldStopSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HoldStopSignals(const HoldStopSignals&) = delete;
  HoldStopSignals& operator=(const HoldStopSignals&) = delete;

 private:
  sigset_t before_;
};

// Takes the state from one that `accept` takes to Busy, waiting while another holds it; gives
// the state it was taken from, or the refused one.
template <class Accept>
int take_busy(Accept accept) noexcept {
  for (;;) {
    int s = console.state.load(std::memory_order_acquire);
    if (s == kBusy) {
      ::sched_yield();
      continue;
    }
    if (!accept(s)) return s;
    if (console.state.compare_exchange_weak(s, kBusy, std::memory_order_acq_rel)) return s;
  }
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

}  // namespace

std::expected<int, std::string> console_fd() {
  if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
  static const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  static const int open_error = tty < 0 ? errno : 0;
  if (tty < 0) return std::unexpected(os_error_text(open_error));
  return tty;
}

std::expected<void, std::string> enable_raw_mode(int fd) {
  const HoldStopSignals hold;
  std::lock_guard lock(saved().mutex);
  termios original{};
  if (::tcgetattr(fd, &original) != 0) return std::unexpected(os_error_text(errno));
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
  // The first terminal: published for the signal handlers before it is raw, withdrawn if it does
  // not get so.
  int off = kOff;
  const bool first =
      !saved().original.contains(fd) && console.state.load(std::memory_order_relaxed) == kOff;
  if (first) {
    console.fd = fd;
    console.original = original;
    console.raw = raw;
    if (console.reset_fd >= 0) ::close(console.reset_fd);
    console.reset_fd = open_for_reset(fd);
    if (!console.state.compare_exchange_strong(off, kBusy, std::memory_order_acq_rel)) {
      return std::unexpected(os_error_text(EBUSY));
    }
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    if (first) console.state.store(kOff, std::memory_order_release);
    return std::unexpected(os_error_text(error));
  }
  if (first) console.state.store(kRaw, std::memory_order_release);
  saved().original.try_emplace(fd, original);
  return {};
}

std::expected<void, std::string> disable_raw_mode(int fd) {
  const HoldStopSignals hold;
  std::lock_guard lock(saved().mutex);
  auto it = saved().original.find(fd);
  if (it == saved().original.end()) return {};
  int from = kRaw;
  const bool is_console = console.state.load(std::memory_order_acquire) != kOff && console.fd == fd;
  if (is_console) from = take_busy([](int s) { return s != kOff; });
  if (from == kRaw && ::tcsetattr(fd, TCSANOW, &it->second) != 0) {
    const int error = errno;
    if (is_console) console.state.store(from, std::memory_order_release);
    return std::unexpected(os_error_text(error));
  }
  saved().original.erase(it);
  if (is_console) console.state.store(kOff, std::memory_order_release);
  return {};
}

void leave_raw_mode_in_signal_handler() noexcept {
  // For good: a change half done elsewhere is overtaken, as the process ends.
  const int s = console.state.load(std::memory_order_acquire);
  if (s == kRaw || s == kBusy) restore_console();
}

void hand_console_back_in_signal_handler(bool may_wait) noexcept {
  int s = console.state.load(std::memory_order_acquire);
  if (s == kBusy && !may_wait) return;
  s = take_busy([](int state) { return state == kRaw; });
  if (s != kRaw) return;
  restore_console();
  console.state.store(kGivenBack, std::memory_order_release);
}

bool console_given_back() noexcept {
  return console.state.load(std::memory_order_acquire) == kGivenBack;
}

bool in_background(int fd) noexcept {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground > 0 && foreground != ::getpgrp();
}

Retake take_console_again() {
  const HoldStopSignals hold;
  const int from = take_busy([](int s) { return s == kRaw || s == kGivenBack; });
  if (from != kRaw && from != kGivenBack) return Retake::Off;
  if (in_background(console.fd)) {
    // Another group's terminal: given back as it stands, its settings are the shell's now.
    console.state.store(kGivenBack, std::memory_order_release);
    return Retake::Background;
  }
  if (::tcsetattr(console.fd, TCSANOW, &console.raw) != 0) {
    console.state.store(from, std::memory_order_release);
    return Retake::Off;
  }
  console.state.store(kRaw, std::memory_order_release);
  return Retake::Taken;
}

std::expected<void, std::string> enable_raw_mode() {
  auto fd = console_fd();
  if (!fd) return std::unexpected(fd.error());
  return enable_raw_mode(*fd);
}

std::expected<void, std::string> disable_raw_mode() {
  auto fd = console_fd();
  if (!fd) return std::unexpected(fd.error());
  return disable_raw_mode(*fd);
}

}  // namespace tallyglass_tui
