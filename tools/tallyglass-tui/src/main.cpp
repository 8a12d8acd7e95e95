#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "program.hpp"

// Background threads of tasks that the runtime's shutdown left behind (the broker client's I/O
// thread among them) may still run: the process ends without static destruction under them.
int main(int argc, char** argv) {
  // A reader of the table that goes away makes writes fail, which the program takes quietly;
  // the signal would end it with the console left raw.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = tallyglass_tui::run_program(argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
