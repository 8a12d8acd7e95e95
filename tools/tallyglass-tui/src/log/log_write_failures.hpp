// LogWriteFailures: what becomes of the log lines that could not be written. The table is redrawn
// in place and relies on nothing else writing to the terminal while it is up, so a failure is
// reported on the standard error stream at once only until `hold`; from then on each dropped line
// is counted, with the reason of the last failure, and `release` gives the one report of them
// once the table is gone. Safe to call from any thread; not from a signal handler.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tallyglass_tui {

class LogWriteFailures {
 public:
  // One line dropped; `error` is the error number of the write that failed.
  void dropped(int error);
  // From now on failures wait for `release`.
  void hold();
  // The one report of the lines dropped since `hold` ("Failed to write 22 lines to the log file:
  // No space left on device\n"), none when none were; failures are reported at once again after.
  std::optional<std::string> release();

 private:
  std::mutex mutex_;
  bool held_ = false;
  std::uint64_t held_count_ = 0;
  int last_error_ = 0;
};

}  // namespace tallyglass_tui
