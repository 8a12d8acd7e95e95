#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "program/program.hpp"
#include "program/standard_streams.hpp"

// The runtime's shutdown leaves the tasks still suspended on the workers, and their io_context,
// alive and never destroyed; a host-name lookup of theirs may still run on the resolver's own
// thread, which only that context's destruction would join. Static destruction would take down
// what these reach (Asio's statics, its thread-local keys among them) under that thread, so the
// process ends without it; stdio is flushed first, since _Exit does not.
int main(int argc, char** argv) {
  // Before anything opens a file: no file may take the number of a closed standard stream.
  tallyglass_tui::open_closed_standard_streams();
  // A reader of the table that goes away makes writes fail, which the program takes quietly;
  // the signal would end it with the console left raw.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit (ulimit -f) would end the program at the first log line past it, the
  // console left raw: ignored, the write fails instead and its line is dropped.
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = tallyglass_tui::run_program(argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
