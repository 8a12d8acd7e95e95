#include "log_capture.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include "quillmore_common/log.hpp"

namespace tallyglass_test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  mutable std::mutex lines_mutex;
  std::condition_variable changed;
  std::vector<LogLine> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    LogLine line{std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                 std::string(msg.payload.data(), msg.payload.size())};
    {
      std::lock_guard lock(lines_mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  quillmore_common::log::set_level(spdlog::level::debug);
  quillmore_common::log::sinks()->add_sink(sink_);
}

LogCapture::~LogCapture() {
  quillmore_common::log::sinks()->remove_sink(sink_);
  quillmore_common::log::set_level(spdlog::level::info);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

std::vector<LogLine> LogCapture::lines_of(const std::string& target) const {
  std::vector<LogLine> out;
  for (auto& l : lines())
    if (l.target == target) out.push_back(l);
  return out;
}

std::size_t LogCapture::count(const std::string& target, const std::string& text) const {
  const auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogLine& l) {
    return l.target == target && l.text == text;
  }));
}

bool LogCapture::wait_for(const std::function<bool(const std::vector<LogLine>&)>& pred,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(sink_->lines_mutex);
  return sink_->changed.wait_for(lock, limit, [&] { return pred(sink_->lines); });
}

void PrintTo(const LogLine& line, std::ostream* os) {
  *os << fmt::format("[{} {}] {}", line.target, spdlog::level::to_string_view(line.level),
                     line.text);
}

}  // namespace tallyglass_test
