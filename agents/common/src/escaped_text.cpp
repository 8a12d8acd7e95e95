#include "quillmore_common/escaped_text.hpp"

#include <fmt/format.h>

namespace quillmore_common {
namespace {

// The code point of the control character of `length` bytes at the front of `text`.
unsigned control_code(std::string_view text, std::size_t length) {
  return length == 1 ? static_cast<unsigned char>(text[0])
                     : static_cast<unsigned char>(text[1]);  // C2 80..9F is U+0080..U+009F
}

void append_control(std::string& out, unsigned code) {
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
      out += fmt::format("\\u{{{:x}}}", code);
  }
}

// Appends `text` escaped; with `quoting`, also a backslash before every '"' and '\'.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t n = control_length(rest)) {
      append_control(out, control_code(rest, n));
      i += n;
      continue;
    }
    if (quoting && (text[i] == '"' || text[i] == '\\')) out += '\\';
    out += text[i++];
  }
}

}  // namespace

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (control_length(text.substr(i)) != 0) return true;
  }
  return false;
}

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
