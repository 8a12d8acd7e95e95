// Raw mode of the console: no line input, no echo and no signal keys, so that every key (Ctrl+C
// included) reaches the program as bytes at once. The console is standard input when that is a
// terminal, else the process's controlling terminal. The settings found on entering are restored
// on leaving; entering twice keeps the first settings.
//
// The first terminal put in raw mode can also be handed back and taken again, for a stop and a
// continue: handed back from a signal handler (its saved settings, the colours reset), it counts as
// given back, and the program draws nothing on it and reads nothing from it, until it is taken
// again once the program's process group is the terminal's foreground group. Changes of this
// state never run half done into each other, whichever thread or handler makes them.
#pragma once

#include <expected>
#include <string>

namespace tallyglass_tui {

// The console's descriptor: standard input if it is a terminal, else /dev/tty (opened once, kept
// open). Fails with the system's text when there is no terminal.
std::expected<int, std::string> console_fd();

std::expected<void, std::string> enable_raw_mode();
// Also when the console is given back: then the terminal is not touched (its settings are no
// longer the program's to restore).
std::expected<void, std::string> disable_raw_mode();

// Gives the terminal that raw mode was entered on first its saved settings back, from a signal
// handler, for an end of the process: async-signal-safe (one tcsetattr from settings saved on
// entry, then the colours reset), nothing when raw mode is off or the terminal was given back, and
// the outcome is not looked at. It never waits for the terminal: the reset is left out when the
// terminal has no room for it (it reads nothing more) or another write to it is under way.
void leave_raw_mode_in_signal_handler() noexcept;

// The same for a stop, from a signal handler, after which the console counts as given back. With
// `may_wait`, a change that another thread is making is waited for; without it (a handler that
// may have interrupted that change on its own thread) the terminal is then left alone.
void hand_console_back_in_signal_handler(bool may_wait) noexcept;

// True while the console is given back.
bool console_given_back() noexcept;

enum class Retake {
  Taken,       // the program's again, in raw mode
  Background,  // another process group has the terminal: given back, untouched
  Off,         // raw mode is off, or the terminal refused the settings
};

// In the foreground, raw mode again, also when it was never handed back (a shell may have set its
// own settings while the program was stopped); in the background the console counts as given back
// and is left alone.
Retake take_console_again();

// True when `fd` is a controlling terminal whose foreground group is another process group.
bool in_background(int fd) noexcept;

// The same on a given terminal, for tests on a pseudo-terminal.
std::expected<void, std::string> enable_raw_mode(int fd);
std::expected<void, std::string> disable_raw_mode(int fd);

}  // namespace tallyglass_tui
