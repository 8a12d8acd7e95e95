#include "quillmore_common/escaped_text.hpp"

#include <fmt/format.h>

namespace quillmore_common {
namespace {

void append_code(std::string& out, char32_t code) {
  switch (code) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
  }
}

// Appends `text` escaped; with `quoting`, a backslash before every '"' and '\' too, and of the
// unsafe characters only the control characters escaped.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  std::size_t i = 0;
  while (i < text.size()) {
    const UnsafeChar u = unsafe_at(text.substr(i));
    if (u.length != 0 && (!quoting || is_control(u.code))) {
      append_code(out, u.code);
      i += u.length;
      continue;
    }
    if (quoting && (text[i] == '"' || text[i] == '\\')) out += '\\';
    out += text[i++];
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
  append_escaped(out, text, /*quoting=*/false);
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, /*quoting=*/true);
  out += '"';
  return out;
}

}  // namespace quillmore_common
