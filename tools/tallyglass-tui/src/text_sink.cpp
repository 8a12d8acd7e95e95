/*
 * Writes and flushes text through the C stdio stream held in file_, skipping empty writes.
 */
#include "text_sink.hpp"

namespace tallyglass_tui {

void FileSink::write(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), file_);
}

void FileSink::flush() {
  std::fflush(file_);
}

}  // namespace tallyglass_tui
