#include "ws_consumer/url_diagnosis.hpp"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <memory>

#include "quillmore_common/escaped_text.hpp"
#include "quillmore_common/utf8.hpp"

namespace tallyglass_core::ws {
namespace {

namespace utf8 = quillmore_common::utf8;
constexpr auto npos = std::string_view::npos;

// The URL cut into its parts the way its reader sees them, whatever the parser made of it: the
// scheme up to the first ":" (when that comes before any "/", "?" or "#"); after "//" the
// authority up to the first "/", "?" or "#", its user information up to its last "@", the host
// name up to the port's ":" (for an address in brackets, up to the "]"); then the path, the query
// from "?" and the fragment from "#". Each bound is where the next part starts.
struct Layout {
  bool has_scheme = false;
  std::size_t scheme_end = 0;
  std::size_t host_begin = 0, host_end = 0, authority_end = 0;
  std::size_t path_end = 0, query_end = 0;
};

Layout layout_of(std::string_view url) {
  Layout l;
  const std::size_t colon = url.find(':');
  std::size_t at = 0;
  if (colon != npos && colon < url.find_first_of("/?#")) {
    l.has_scheme = true;
    l.scheme_end = colon;
    at = colon + 1;
  }
  l.host_begin = l.host_end = l.authority_end = at;
  if (url.substr(at, 2) == "//") {
    const std::size_t begin = at + 2;
    l.authority_end = std::min(url.find_first_of("/?#", begin), url.size());
    const std::string_view authority = url.substr(begin, l.authority_end - begin);
    const std::size_t user_end = authority.rfind('@');
    l.host_begin = begin + (user_end == npos ? 0 : user_end + 1);
    const std::string_view host_and_port = url.substr(l.host_begin, l.authority_end - l.host_begin);
    std::size_t host_length = host_and_port.size();
    if (host_and_port.starts_with('[')) {
      if (const auto close = host_and_port.find(']'); close != npos) host_length = close + 1;
    } else if (const auto port_colon = host_and_port.find(':'); port_colon != npos) {
      host_length = port_colon;
    }
    l.host_end = l.host_begin + host_length;
  }
  l.path_end = std::min(url.find_first_of("?#", l.authority_end), url.size());
  l.query_end = std::min(url.find('#', l.path_end), url.size());
  return l;
}

std::string_view part_name(const Layout& l, std::size_t pos) {
  if (pos < l.scheme_end) return "the scheme";
  if (pos < l.host_begin) return "the user information";
  if (pos < l.host_end) return "the host name";
  if (pos < l.authority_end) return "the port";
  if (pos < l.path_end) return "the path";
  if (pos < l.query_end) return "the query";
  return "the fragment";
}

// The position from 1, in characters: every byte that starts one counts, a malformed one too.
std::size_t character_position(std::string_view url, std::size_t pos) {
  std::size_t n = 1;
  for (std::size_t i = 0; i < pos; ++i) n += utf8::is_continuation(url[i]) ? 0 : 1;
  return n;
}

std::string character_at(std::string_view url, std::size_t pos) {
  if (const auto c = utf8::decode(url.substr(pos))) {
    return "the character " + quillmore_common::debug_quoted(url.substr(pos, c->length));
  }
  return fmt::format("the byte 0x{:02x}", static_cast<unsigned char>(url[pos]));
}

// What may stand somewhere in a URL: the unreserved and reserved characters and "%".
constexpr bool may_stand_in_a_url(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != npos;
}

}  // namespace

std::string problem_at(std::string_view url, std::size_t pos) {
  const Layout l = layout_of(url);
  if (pos >= l.host_begin && pos < l.host_end) {
    const std::string_view host = url.substr(l.host_begin, l.host_end - l.host_begin);
    if (!is_ascii(host)) return non_ascii_host(host);
  }
  if (!l.has_scheme) {
    return fmt::format("{} at position {} cannot stand there", character_at(url, pos),
                       character_position(url, pos));
  }
  return fmt::format("{} at position {}, in {}, cannot stand there", character_at(url, pos),
                     character_position(url, pos), part_name(l, pos));
}

std::size_t find_foreign_byte(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (!may_stand_in_a_url(static_cast<unsigned char>(url[i]))) return i;
  }
  return url.size();
}

std::string non_ascii_host(std::string_view host) {
  const std::string quoted = quillmore_common::debug_quoted(host);
  char* ascii = nullptr;
  const std::string name(host);
  const int rc = idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(ascii, &idn2_free);
  if (rc != IDN2_OK || ascii == nullptr) {
    return fmt::format("the host name {} is not ASCII: write it in its ASCII (punycode) form",
                       quoted);
  }
  return fmt::format("the host name {} is not ASCII: write it as {}", quoted, ascii);
}

}  // namespace tallyglass_core::ws
