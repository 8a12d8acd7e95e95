#include "program/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "console/console_wake.hpp"
#include "console/raw_mode.hpp"
#include "program/signal_actions.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The parent of `pid`, from /proc/PID/stat (open, read and close are async-signal-safe), or -1.
pid_t parent_of(pid_t pid) noexcept {
  char path[32] = "/proc/";
  char* at = path + 6;
  char digits[12];
  int n = 0;
  for (auto v = static_cast<unsigned>(pid); n == 0 || v != 0; v /= 10)
    digits[n++] = char('0' + v % 10);
  while (n > 0) *at++ = digits[--n];
  for (const char* tail = "/stat"; *tail != '\0';) *at++ = *tail++;
  *at = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  // "PID (NAME) STATE PARENT ...", where the name may hold any character, a ")" too.
  const char* p = nullptr;
  for (ssize_t i = got - 1; i >= 0 && p == nullptr; --i)
    if (text[i] == ')') p = text + i;
  const char* const end = text + (got > 0 ? got : 0);
  if (p == nullptr || end - p < 5 || p[1] != ' ' || p[3] != ' ') return -1;
  pid_t parent = -1;
  for (p += 4; p < end && *p >= '0' && *p <= '9'; ++p)
    parent = (parent < 0 ? 0 : parent * 10) + (*p - '0');
  return parent;
}

// Whether the program's process group is orphaned, so that no job-control shell could continue it:
// by the kernel's rule, when no member has its parent in the same session but in another group.
// The members looked at are the program and those of its ancestors in its group (the shell that
// ran it as one command of several, a wrapper script), which holds for the groups a shell or a
// terminal makes for it. When that chain cannot be read, the stop is left to the kernel.
bool orphaned() noexcept {
  const pid_t session = ::getsid(0), group = ::getpgrp();
  pid_t parent = ::getppid();
  for (int depth = 0; depth < 64 && parent > 0; ++depth) {
    const pid_t parent_session = ::getsid(parent), parent_group = ::getpgid(parent);
    if (parent_session < 0 || parent_group < 0) return false;
    if (parent_group != group) return parent_session != session;
    parent = parent_of(parent);
  }
  return false;
}

void on_stop(int signo) {
  const int saved_errno = errno;
  // In an orphaned group the kernel discards the stop: the console then stays as it is, raw.
  if (!orphaned()) {
    // SIGTTOU may come from a change of the terminal's settings that this very thread was making
    // in the background: the handler must not wait for that change to end.
    hand_console_back_in_signal_handler(/*may_wait=*/signo != SIGTTOU);
    stop_by_default_action(signo);
    // Continued, or never stopped: the console-input thread looks whose the terminal is.
    wake_console_thread_in_signal_handler();
  }
  errno = saved_errno;
}

void on_continue(int) {
  wake_console_thread_in_signal_handler();
}

}  // namespace

void listen_for_stop_signals() {
  static const bool installed = [] {
    if (console_wake_fd() < 0) {
      quillmore_common::log::logger("tallyglass_tui")
          ->error("Failed to listen for stop and continue signals: {}",
                  quillmore_common::os_error_text(errno));
      return false;
    }
    struct sigaction stop {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    for (int s : kStopSignals) sigaddset(&stop.sa_mask, s);  // never one inside the other
    stop.sa_flags = SA_RESTART;
    for (int s : kStopSignals) install_handler(s, stop, Keep::Ignored);
    struct sigaction resume {};
    resume.sa_handler = on_continue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    ::sigaction(SIGCONT, &resume, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace tallyglass_tui
