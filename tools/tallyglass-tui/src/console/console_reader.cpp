#include "console/console_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "console/key_decoder.hpp"
#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {
namespace {

// How long a lone Esc waits for the rest of an escape sequence. Terminals send a sequence in one
// write, so the rest normally arrives together; the pause covers slow links.
constexpr int kEscapePauseMs = 30;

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
  KeyDecoder decoder;
  std::vector<ConsoleEvent> events;
  const auto hand_on = [&] {
    for (auto& e : events) deliver(std::move(e));
    events.clear();
  };
  char buffer[1024];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, decoder.has_pending() ? kEscapePauseMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      deliver(std::unexpected(os_error_text(errno)));
      break;
    }
    if (fds[1].revents != 0) break;
    if (ready == 0) {
      decoder.flush(events);
      hand_on();
      continue;
    }
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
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
