#include "console/console_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console/console_wake.hpp"
#include "console/key_decoder.hpp"
#include "console/raw_mode.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

// How long a lone Esc waits for the rest of an escape sequence. Terminals send a sequence in one
// write, so the rest normally arrives together; the pause covers slow links.
constexpr int kEscapePauseMs = 30;

// While the console is given back: how often the thread looks whether the program is in the
// foreground again, for a shell that hands the terminal over without a continue signal.
constexpr int kAwayLookMs = 200;

}  // namespace

using quillmore_common::os_error_text;

std::expected<std::unique_ptr<ConsoleReader>, std::string> ConsoleReader::start(
    int fd, std::function<void(ConsoleInput)> deliver, std::function<void()> finish) {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  std::unique_ptr<ConsoleReader> reader(new ConsoleReader(fd, stop[0], stop[1]));
  reader->thread_ =
      std::thread(&ConsoleReader::run, reader.get(), std::move(deliver), std::move(finish));
  return reader;
}

ConsoleReader::ConsoleReader(int fd, int stop_read, int stop_write)
    : fd_(fd), stop_read_(stop_read), stop_write_(stop_write) {}

ConsoleReader::~ConsoleReader() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
  ::close(stop_read_);
  ::close(stop_write_);
}

void ConsoleReader::run(std::function<void(ConsoleInput)> deliver, std::function<void()> finish) {
  // A read from the background would stop the process (SIGTTIN). Held off in this thread, such a
  // read fails instead, and the thread waits until the console is the program's again.
  sigset_t no_ttin;
  sigemptyset(&no_ttin);
  sigaddset(&no_ttin, SIGTTIN);
  ::pthread_sigmask(SIG_BLOCK, &no_ttin, nullptr);
  const int wake = console_wake_fd();
  KeyDecoder decoder;
  std::vector<ConsoleEvent> events;
  const auto hand_on = [&] {
    for (auto& e : events) deliver(std::move(e));
    events.clear();
  };
  // After a continue, or while away: raw mode again once in the foreground, and the display told.
  const auto take_again = [&] {
    if (take_console_again() == Retake::Taken) deliver(ConsoleEvent{ResumedEvent{}});
  };
  char buffer[1024];
  for (;;) {
    // Given back, the console is not read: its input is the shell's.
    const bool away = console_given_back();
    pollfd fds[3] = {{away ? -1 : fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}, {wake, POLLIN, 0}};
    const int timeout = away ? kAwayLookMs : decoder.has_pending() ? kEscapePauseMs : -1;
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      deliver(std::unexpected(os_error_text(errno)));
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[2].revents != 0) {
      drain_console_wake();
      take_again();
      continue;
    }
    if (ready == 0) {
      decoder.flush(events);
      hand_on();
      if (away) take_again();
      continue;
    }
    if (console_given_back()) continue;  // given back while the thread waited
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Another process group has the terminal (stopped by a signal no handler sees, continued in
      // the background): waited out as when it was given back.
      if (errno == EIO && in_background(fd_) && take_console_again() == Retake::Background) {
        continue;
      }
      deliver(std::unexpected(os_error_text(errno)));
      break;
    }
    if (got == 0) {
      decoder.flush(events);
      hand_on();
      break;
    }
    decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got)), events);
    hand_on();
  }
  finish();
}

}  // namespace tallyglass_tui
