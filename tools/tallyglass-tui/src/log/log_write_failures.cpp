/*
 * Reports log lines the file sink could not write: straight to the standard error stream while not
 * held, otherwise counted under the mutex with the latest error number kept, so that `release` can
 * give one summary. `hold` and `release` flip the same flag, and `release` also resets the count.
 */
#include "log/log_write_failures.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <utility>

#include "quillmore_common/os_error.hpp"

namespace tallyglass_tui {

void LogWriteFailures::dropped(int error) {
  std::lock_guard lock(mutex_);
  // While held, only the count and the latest error change, so the reason of every earlier failure
  // is overwritten.
  if (held_) {
    ++held_count_;
    last_error_ = error;
    return;
  }
  const std::string report = fmt::format("Failed to write to the log file: {}\n",
                                         quillmore_common::os_error_description(error));
  // The result of this write is dropped: a failure to report a failure has nowhere left to go.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
}

void LogWriteFailures::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

std::optional<std::string> LogWriteFailures::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  // Released with nothing dropped: no report, and `last_error_` is left as it was.
  if (held_count_ == 0) return std::nullopt;
  const std::uint64_t count = std::exchange(held_count_, 0);
  return fmt::format("Failed to write {} line{} to the log file: {}\n", count,
                     count == 1 ? "" : "s", quillmore_common::os_error_description(last_error_));
}

}  // namespace tallyglass_tui
