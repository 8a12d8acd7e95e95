#include "log_file_sink.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallyglass_tui {

std::shared_ptr<LogFileSink> LogFileSink::open(const std::string& path, bool colour) {
  // The file lives in a folder that anyone may write to: a link planted there must not redirect
  // the log into some other file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  return std::make_shared<LogFileSink>(fd, colour);
}

LogFileSink::~LogFileSink() {
  ::close(fd_);
}

void LogFileSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_.format(msg, line);
  std::lock_guard lock(mutex_);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const std::string report = fmt::format("Failed to write to the log file: {}\n",
                                             std::strerror(written < 0 ? errno : EIO));
      [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace tallyglass_tui
