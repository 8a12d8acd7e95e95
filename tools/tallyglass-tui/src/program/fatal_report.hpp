// The report of a failure that ends the start-up, as one text for the standard error stream:
// "Error: " and the outermost text; then, when there are causes, an empty line, "Caused by:" and
// one cause per line, innermost last. Two or more causes are numbered from 0, the index
// right-aligned in five columns; a single cause is indented by four blanks. A cause spanning
// several lines continues indented by seven blanks (numbered) or four (single).
#pragma once

#include <string>

#include "tallyglass_core/error.hpp"

namespace tallyglass_tui {

std::string format_fatal_report(const tallyglass_core::Error& error);

}  // namespace tallyglass_tui
