// Raw mode of the console: no line input, no echo and no signal keys, so that every key (Ctrl+C
// included) reaches the program as bytes at once. The console is standard input when that is a
// terminal, else the process's controlling terminal. The settings found on entering are restored
// on leaving; entering twice keeps the first settings.
#pragma once

#include <expected>
#include <string>

namespace tallyglass_tui {

// The console's descriptor: standard input if it is a terminal, else /dev/tty (opened once, kept
// open). Fails with the system's text when there is no terminal.
std::expected<int, std::string> console_fd();

std::expected<void, std::string> enable_raw_mode();
std::expected<void, std::string> disable_raw_mode();

// Gives the terminal that raw mode was entered on first its saved settings back, from a signal
// handler: async-signal-safe (one tcsetattr from settings saved on entry), nothing when raw mode
// is off, and the outcome is not looked at.
void leave_raw_mode_in_signal_handler() noexcept;

// The same on a given terminal, for tests on a pseudo-terminal.
std::expected<void, std::string> enable_raw_mode(int fd);
std::expected<void, std::string> disable_raw_mode(int fd);

}  // namespace tallyglass_tui
