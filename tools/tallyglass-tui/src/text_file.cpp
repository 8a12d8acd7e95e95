/*
 * Opens the file close-on-exec and reads it to the end in 64 KiB chunks into one string, reading
 * again after a read that a signal interrupted; the UTF-8 check runs on the whole text only once
 * the file is closed.
 */
#include "text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quillmore_common/os_error.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {
using quillmore_common::os_error_text;

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which can change it.
      const int code = errno;
      ::close(fd);
      return std::unexpected(os_error_text(code));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!quillmore_common::utf8::is_valid(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace tallyglass_tui
