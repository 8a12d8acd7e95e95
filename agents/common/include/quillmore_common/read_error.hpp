// The one error value of every JSON read: a message and the position where the reader met it.
#pragma once

#include <cstdint>
#include <string>

namespace quillmore_common {

struct ReadError {
  std::string message;
  // The line counts from 1; line 0 means no position is known. The column is the number of bytes
  // of that line up to and including the byte the error points at, so 0 at the very start of a
  // line (an empty document fails at line 1 column 0).
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message followed by " at line {} column {}" when a position is known.
  std::string display() const;
  // Error("message", line: L, column: C)
  std::string debug() const;
};

}  // namespace quillmore_common
