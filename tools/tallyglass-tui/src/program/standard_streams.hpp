// The standard streams before anything else opens a file. A launcher or a script may start the
// program with descriptor 0, 1 or 2 closed (`tallyglass >&-`); the next file opened would then take
// that number, and the table or the banner written to the stream would land in it (the log file,
// say). Each closed one is opened on /dev/null instead, so what goes to it goes nowhere and no file
// of the program's ever takes one of the three numbers.
#pragma once

namespace tallyglass_tui {

// Runs first in main, before any file, pipe or socket is opened. Descriptors that are open are
// left as they are. When /dev/null cannot be opened the stream stays closed.
void open_closed_standard_streams() noexcept;

}  // namespace tallyglass_tui
