// Why a URL cannot be used, said so that whoever wrote it can mend it: the character that cannot
// stand where it stands, with its position and the part of the URL it is in, or a host name that
// is not ASCII, with its ASCII (punycode) form when there is one. Never more of the URL than that
// character or the host name: the API key travels in the query.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallyglass_core::ws {

// The text for the byte at `pos` of `url`, which cannot stand there: a host name that is not
// ASCII when the byte is in the host name and the host name holds one beyond ASCII, else the
// character, its position (from 1, in characters) and its part of the URL.
std::string problem_at(std::string_view url, std::size_t pos);

// Where the first byte is that can stand nowhere in a URL (a space, a quote, a control character,
// any byte beyond ASCII); url.size() when there is none.
std::size_t find_foreign_byte(std::string_view url);

// The text for a host name that is not ASCII.
std::string non_ascii_host(std::string_view host);

constexpr bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace tallyglass_core::ws
