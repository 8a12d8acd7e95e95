// Captures every log line of the process while it lives (all targets, all levels from DEBUG),
// for tests that compare log lines whole.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace tallyglass_test {

struct LogLine {
  std::string target;
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<LogLine> lines_of(const std::string& target) const;
  std::size_t count(const std::string& target, const std::string& text) const;
  // Waits until pred holds for the lines so far, up to `limit`; whether it did.
  bool wait_for(const std::function<bool(const std::vector<LogLine>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

// Shown by GoogleTest in failure messages.
void PrintTo(const LogLine& line, std::ostream* os);

}  // namespace tallyglass_test
