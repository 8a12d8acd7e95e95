#include "program/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "console/console_wake.hpp"
#include "console/raw_mode.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Made before any thread; read after by the signal thread, and by the main thread when that
// thread cannot be started.
sigset_t held;          // the stop signals left to their default action, and SIGCONT
int stops_fd = -1;      // readable while one of those stop signals is pending; never read
int continues_fd = -1;  // SIGCONT, read
int failure = 0;        // errno of what could not be made

// The parent of `pid`, from /proc/PID/stat, or -1.
pid_t parent_of(pid_t pid) noexcept {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

bool pending(int signo) noexcept {
  sigset_t now;
  return ::sigpending(&now) == 0 && sigismember(&now, signo) == 1;
}

// Blocks or unblocks `signo` alone on this thread.
void mask_one(int how, int signo) noexcept {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(how, &one, nullptr);
}

// Lets `signo` in on this thread for a moment: when it is still pending, it takes its default
// action there, the process stops, and this returns once it is continued. A continue that came
// first has withdrawn it, and this returns at once.
void let_in(int signo) noexcept {
  mask_one(SIG_UNBLOCK, signo);
  mask_one(SIG_BLOCK, signo);
}

void take_stop(int signo) {
  // In an orphaned group the kernel discards the stop: the console then stays as it is, raw.
  if (orphaned()) {
    let_in(signo);
    return;
  }
  {
    ConsoleStop stop_hold;
    if (!pending(signo)) return;  // withdrawn by a continue meanwhile
    stop_hold.give_back();
    let_in(signo);
  }
  // Continued, or never stopped: the console-input thread looks whose the terminal is.
  wake_console_thread_in_signal_handler();
}

void take_signals() {
  pollfd fds[2] = {{stops_fd, POLLIN, 0}, {continues_fd, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      signalfd_siginfo taken[8];
      while (::read(continues_fd, taken, sizeof taken) > 0) {
      }
      wake_console_thread_in_signal_handler();
    }
    if (fds[0].revents != 0) {
      for (int s : kStopSignals) {
        if (sigismember(&held, s) == 1 && pending(s)) {
          take_stop(s);
          break;
        }
      }
    }
  }
}

}  // namespace

void hold_stop_signals() noexcept {
  sigemptyset(&held);
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : kStopSignals) {
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0) continue;
    if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) continue;  // stays ignored
    sigaddset(&held, s);
    sigaddset(&stops, s);
  }
  sigset_t continues;
  sigemptyset(&continues);
  sigaddset(&continues, SIGCONT);
  sigaddset(&held, SIGCONT);
  if (console_wake_fd() < 0) {
    failure = errno;
    return;
  }
  stops_fd = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  continues_fd = stops_fd < 0 ? -1 : ::signalfd(-1, &continues, SFD_CLOEXEC | SFD_NONBLOCK);
  if (continues_fd < 0) {
    failure = errno;
    if (stops_fd >= 0) ::close(stops_fd);
    stops_fd = -1;
    return;
  }
  ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void listen_for_stop_signals() {
  static const bool started = [] {
    if (continues_fd < 0) return false;
    try {
      std::thread(take_signals).detach();
    } catch (const std::system_error& e) {
      failure = e.code().value();
      ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
      return false;
    }
    mask_one(SIG_UNBLOCK, SIGTTOU);  // until raw mode holds it off again
    return true;
  }();
  (void)started;
}

void report_stop_signal_failure() {
  if (failure == 0) return;
  quillmore_common::log::logger("tallyglass_tui")
      ->error("Failed to listen for stop and continue signals: {}",
              quillmore_common::os_error_text(failure));
}

}  // namespace tallyglass_tui
