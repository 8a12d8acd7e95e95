#include "program.hpp"

int main(int argc, char** argv) {
  return tallyglass_tui::run_program(argc, argv);
}
