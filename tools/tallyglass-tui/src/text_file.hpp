// Reads a whole file as UTF-8 text with a plain blocking read.
#pragma once

#include <expected>
#include <string>

namespace tallyglass_tui {

// The file's bytes, or the description of why they could not be had: the operating system's
// text for a failed open or read, or a note that the bytes are not valid UTF-8.
std::expected<std::string, std::string> read_text_file(const std::string& path);

}  // namespace tallyglass_tui
