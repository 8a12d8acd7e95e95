#include <cstdio>
#include <cstdlib>

#include "program.hpp"

// Background threads of tasks that the runtime's shutdown left behind (the broker client's I/O
// thread among them) may still run: the process ends without static destruction under them.
int main(int argc, char** argv) {
  const int status = tallyglass_tui::run_program(argc, argv);
  std::fflush(nullptr);
  std::_Exit(status);
}
