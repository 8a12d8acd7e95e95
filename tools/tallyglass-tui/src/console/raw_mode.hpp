// Raw mode of the console: no line input, no echo and no signal keys, so that every key (Ctrl+C
// included) reaches the program as bytes at once. The console is standard input when that is a
// terminal, else the process's controlling terminal. The settings found on entering are restored
// on leaving; entering twice keeps the first settings.
//
// The first terminal put in raw mode can also be handed back and taken again, for a stop and a
// continue: handed back (its saved settings, the colours reset), it counts as given back, and the
// program draws nothing on it and reads nothing from it, until it is taken again once the
// program's process group is the terminal's foreground group. Changes of this state never run
// half done into each other, whichever thread or handler makes them. Once a signal handler has
// given the terminal back for the end of the process, nothing takes it raw again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tallyglass_tui {

// The console's descriptor: standard input if it is a terminal, else /dev/tty (opened once, kept
// open). Fails with the system's text when there is no terminal.
std::expected<int, std::string> console_fd();

// In the background it first waits, as every program does, until the program is the terminal's
// foreground: the kernel stops it (SIGTTOU) meanwhile. From then on the calling thread holds
// SIGTTOU off, as every other thread of the program does once the console is raw, so that only
// the thread that takes the stop signals ever takes one (program/stop_signals.hpp).
std::expected<void, std::string> enable_raw_mode();
// Also when the console is given back: then the terminal is not touched (its settings are no
// longer the program's to restore). True when the console was the program's as it was left,
// false when it was given back (the terminal is the shell's, and so are its lines).
std::expected<bool, std::string> disable_raw_mode();

// Gives the terminal that raw mode was entered on first its saved settings back, from a signal
// handler, for an end of the process: async-signal-safe (one tcsetattr from settings saved on
// entry, then the colours reset). A change that another thread is making is waited for (a second
// at most), so that it cannot take raw mode again after this; from then on nothing does. Nothing
// when raw mode is off or the terminal was given back. It never waits for the terminal itself: the
// reset is left out when the terminal has no room for it (it reads nothing more).
void leave_raw_mode_in_signal_handler() noexcept;

// For a stop, on the thread that takes the stop signals: while it lives, no other change of the
// console is under way or begins (a change under way is waited for). `give_back` hands a raw
// console back (its saved settings, the colours reset), after which it counts as given back; left
// without it, the console stays as it was.
class ConsoleStop {
 public:
  ConsoleStop() noexcept;
  ~ConsoleStop();
  void give_back() noexcept;

  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

 private:
  std::uint64_t found_;
  bool given_back_ = false;
};

// True while the console is given back.
bool console_given_back() noexcept;

enum class Retake {
  Taken,       // the program's again, in raw mode
  Background,  // another process group has the terminal: given back, untouched
  Off,         // raw mode is off, the process is ending, or the terminal refused the settings
};

// In the foreground, raw mode again, also when it was never handed back (a shell may have set its
// own settings while the program was stopped); in the background the console counts as given back
// and is left alone.
Retake take_console_again();

// True when `fd` is a controlling terminal whose foreground group is another process group.
bool in_background(int fd) noexcept;

// True when `fd` is a terminal in whose background the program is, and whose background writes
// stop their writer (stty tostop). The program's threads hold SIGTTOU off, so such a write would go
// through: the program leaves it out instead.
bool in_background_with_tostop(int fd) noexcept;

// The same on a given terminal, for tests on a pseudo-terminal.
std::expected<void, std::string> enable_raw_mode(int fd);
std::expected<bool, std::string> disable_raw_mode(int fd);

}  // namespace tallyglass_tui
