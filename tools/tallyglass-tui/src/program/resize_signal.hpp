// The terminal's height, for the table to fit it. A terminal sends SIGWINCH on every resize; the
// handler only counts it, in a lock-free atomic. The height is read from the terminal (TIOCGWINSZ)
// at the first look and at the first look after a counted resize, so that a redraw makes no
// system call of its own. A resize while the program is stopped sends it no signal (the signal
// goes to the terminal's foreground), so a continue notes a possible one. A descriptor that is no
// terminal, or a terminal that has no size set, has no height: the table is then drawn whole.
#pragma once

#include <cstdint>
#include <optional>

namespace tallyglass_tui {

// Installs the SIGWINCH handler, once per process. Where it cannot be installed, the height stays
// the one read at the first look.
void listen_for_resizes();

// Counts a resize that may have come unsignalled: the next look reads the height again.
void note_possible_resize();

// The height of the terminal on one descriptor, as one reader (the display, on its one thread)
// looks at it.
class TerminalRows {
 public:
  explicit TerminalRows(int fd) : fd_(fd) {}
  // Its rows, or none when they can't be read.
  std::optional<std::uint64_t> operator()();

 private:
  int fd_;
  bool read_ = false;
  std::uint32_t resizes_seen_ = 0;
  std::optional<std::uint64_t> rows_;
};

}  // namespace tallyglass_tui
