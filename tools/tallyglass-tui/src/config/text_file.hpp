// Reads a whole file as UTF-8 text with a plain blocking read, after making sure that the read
// ends: only a regular file of at most a given size is read, and the open itself never waits (a
// FIFO or a device at the path is refused, not opened for good).
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tallyglass_tui {

// The file's bytes, or the description of why they could not be had: the operating system's
// text for a failed open or read (a directory reads as "Is a directory"), a note that the path
// names no regular file or that the file holds more than `max_bytes`, or a note that the bytes
// are not valid UTF-8.
std::expected<std::string, std::string> read_text_file(const std::string& path,
                                                       std::size_t max_bytes);

}  // namespace tallyglass_tui
