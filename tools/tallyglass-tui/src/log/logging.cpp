/*
 * Wires the process's log file into the shared logger registry. One lazily made LogWriteFailures
 * is shared by the sink and by the hold and release functions here, so both see the same count.
 */
#include "log/logging.hpp"

#include <cstdlib>
#include <cstring>

#include "log/log_file_sink.hpp"
#include "quillmore_common/log.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {

namespace {

// The process's one record of failed writes, shared by the sink, which may outlive this file's
// statics in the loggers' registry.
const std::shared_ptr<LogWriteFailures>& write_failures() {
  static const auto failures = std::make_shared<LogWriteFailures>();
  return failures;
}

}  // namespace

bool log_colour_enabled(const char* no_color) {
  // A missing or empty NO_COLOR leaves colour on. NO_COLOR="1" is valid UTF-8 and turns it off,
  // while a value with invalid bytes leaves colour on.
  if (no_color == nullptr || *no_color == '\0') return true;
  return !quillmore_common::utf8::is_valid(std::string_view(no_color, std::strlen(no_color)));
}

std::shared_ptr<spdlog::sinks::sink> install_log_file(const std::string& path, bool colour) {
  auto sink = LogFileSink::open(path, colour, write_failures());
  // If the file does not open, every logger is silenced rather than left writing nowhere, and no
  // sink is returned.
  if (!sink) {
    quillmore_common::log::set_level(spdlog::level::off);
    return nullptr;
  }
  quillmore_common::log::set_level(spdlog::level::info);
  quillmore_common::log::sinks()->add_sink(sink);
  return sink;
}

void init_logging(const std::string& path) {
  install_log_file(path, log_colour_enabled(std::getenv("NO_COLOR")));
}

void hold_log_write_failure_reports() {
  write_failures()->hold();
}

std::optional<std::string> held_log_write_failure_report() {
  return write_failures()->release();
}

}  // namespace tallyglass_tui
