// init_logging: installs the process's log file once, at start-up. Every logger of the process
// (quillmore_common::log) then writes INFO and above to it; the target is not written. When the
// file cannot be opened, or what stands at the path is not the user's own regular file, logging is
// switched off entirely and nothing is said about it. A line that cannot be written is reported on
// the standard error stream at once until the terminal's table is up; from then on the reports
// wait, and the table's end gives one for all of them.
#pragma once

#include <spdlog/sinks/sink.h>

#include <memory>
#include <optional>
#include <string>

namespace tallyglass_tui {

inline constexpr const char* kLogFilePath = "/tmp/tallyglass.log";

// Colour is off only when NO_COLOR holds a non-empty, valid text.
bool log_colour_enabled(const char* no_color);

// Reads NO_COLOR, opens the file and installs it; cannot fail.
void init_logging(const std::string& path = kLogFilePath);

// From now until held_log_write_failure_report, failed writes of the log file are counted, not
// reported: the table is on the terminal.
void hold_log_write_failure_reports();
// The one report of the lines dropped since the hold, a whole line ("Failed to write 22 lines to
// the log file: No space left on device\n", with the reason of the last failure), or none; every
// failure after it is reported at once again.
std::optional<std::string> held_log_write_failure_report();

// The work of init_logging with the colour decided by the caller: adds the file to the shared
// sink and sets the INFO filter, or switches logging off. Returns the file's sink, if it opened,
// so that tests can take it out again.
std::shared_ptr<spdlog::sinks::sink> install_log_file(const std::string& path, bool colour);

}  // namespace tallyglass_tui
