// Texts measured in characters (Unicode scalar values), not bytes and not display columns: the
// table's widths and cuts count characters, so a wide letter counts once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyglass_tui {

// Counts the bytes that start a character; a stray continuation byte counts as part of the
// character before it.
std::size_t char_count(std::string_view text);

// The text up to its n-th character, or the whole text when it is shorter.
std::string_view first_chars(std::string_view text, std::size_t n);

// The first n characters followed by "..." (the dots are added even to a shorter text).
std::string ellipsize(std::string_view text, std::size_t n);

// Minimum widths never cut: a longer text is appended whole.
void append_left(std::string& out, std::string_view text, std::size_t width);
void append_right(std::string& out, std::string_view text, std::size_t width);

}  // namespace tallyglass_tui
