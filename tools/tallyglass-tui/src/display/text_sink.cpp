#include "display/text_sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace tallyglass_tui {

// One write(2) per call, beneath the C stream's buffer: a terminal's stdout is line-buffered with
// a small buffer, which would cut one redraw of the table into several writes, and each write to
// a terminal is a hand-off to the kernel's terminal worker. What the stream still holds goes
// first, so the bytes keep their order.
void FileSink::write(std::string_view text) {
  if (text.empty()) return;
  std::fflush(file_);
  const int fd = ::fileno(file_);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader that went away: the display takes it quietly
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileSink::flush() {
  std::fflush(file_);
}

}  // namespace tallyglass_tui
