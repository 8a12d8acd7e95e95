#include "log/log_file_sink.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tallyglass_tui {

namespace {

// The file lives in a folder that anyone may write to. A link planted there must not redirect the
// log into some other file, a FIFO must not hold the start in `open` or hand the log to whoever
// reads it, and a file that someone else made must not receive the user's lines.
constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int open_own_log(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      // Made just now: 0600 whatever the umask took away or left.
      if (::fchmod(fd, 0600) == 0) return fd;
      ::close(fd);
      return -1;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path, kFlags);
    if (fd >= 0) return fd;
    if (errno != ENOENT) return -1;  // removed between the two opens: try again
  }
  return -1;
}

bool is_own_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::shared_ptr<LogFileSink> LogFileSink::open(const std::string& path, bool colour) {
  const int fd = open_own_log(path.c_str());
  if (fd < 0) return nullptr;
  if (!is_own_regular_file(fd)) {
    ::close(fd);
    return nullptr;
  }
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
