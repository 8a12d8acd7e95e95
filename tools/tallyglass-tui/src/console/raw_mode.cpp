#include "console/raw_mode.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// The settings of the first terminal in raw mode once more, where a signal handler can read them
// without a lock: `fd` is published after `original` is written and withdrawn on leaving.
struct ForSignalHandler {
  std::atomic<int> fd{-1};
  termios original{};
};
ForSignalHandler for_signal_handler;
static_assert(std::atomic<int>::is_always_lock_free);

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
  // Published for a signal handler before the terminal is raw, withdrawn if it does not get so.
  const bool for_handler =
      !saved().original.contains(fd) && for_signal_handler.fd.load(std::memory_order_relaxed) < 0;
  if (for_handler) {
    for_signal_handler.original = original;
    for_signal_handler.fd.store(fd, std::memory_order_release);
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    if (for_handler) for_signal_handler.fd.store(-1);
    return std::unexpected(os_error_text(error));
  }
  saved().original.try_emplace(fd, original);
  return {};
}

std::expected<void, std::string> disable_raw_mode(int fd) {
  std::lock_guard lock(saved().mutex);
  auto it = saved().original.find(fd);
  if (it == saved().original.end()) return {};
  if (::tcsetattr(fd, TCSANOW, &it->second) != 0) return std::unexpected(os_error_text(errno));
  saved().original.erase(it);
  if (for_signal_handler.fd.load(std::memory_order_relaxed) == fd) for_signal_handler.fd.store(-1);
  return {};
}

void leave_raw_mode_in_signal_handler() noexcept {
  const int fd = for_signal_handler.fd.load(std::memory_order_acquire);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &for_signal_handler.original);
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
