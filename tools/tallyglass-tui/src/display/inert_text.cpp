/*
 * Copies outside text with each unsafe character replaced by one '?', appending whole the safe
 * runs that find_unsafe finds between the unsafe characters.
 */
#include "display/inert_text.hpp"

#include "quillmore_common/escaped_text.hpp"

namespace tallyglass_tui {

void append_inert(std::string& out, std::string_view text, bool keep_tabs) {
  // Runs without an unsafe character, the usual case, are appended whole.
  for (;;) {
    const std::size_t at = quillmore_common::find_unsafe(text);
    out.append(text.data(), at);
    if (at == text.size()) return;
    // The unsafe character's whole byte length is skipped, so a multi-byte one still yields a
    // single replacement.
    const std::size_t n = quillmore_common::unsafe_at(text.substr(at)).length;
    if (keep_tabs && text[at] == '\t') {
      out += '\t';
    } else {
      out += kUnsafeReplacement;
    }
    text.remove_prefix(at + n);
  }
}

std::string inert(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_inert(out, text);
  return out;
}

char32_t inert(char32_t code) {
  return quillmore_common::is_unsafe(code) ? char32_t{kUnsafeReplacement} : code;
}

}  // namespace tallyglass_tui
