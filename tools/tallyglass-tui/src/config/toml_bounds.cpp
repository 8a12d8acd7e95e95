#include "config/toml_bounds.hpp"

#include <fmt/format.h>

namespace tallyglass_tui {
namespace {

// Deeper than the reader's own limit on nested arrays and inline tables, which it refuses itself.
constexpr std::size_t kMaxContainers = 300;

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

class BoundsScan {
 public:
  explicit BoundsScan(std::string_view document) : d_(document) {}

  std::optional<TomlBoundFault> run() {
    std::size_t table_depth = 0;
    while (ok()) {
      skip_blanks();
      if (at_end()) break;
      const char c = peek();
      if (c == '\n' || c == '\r') {
        advance();
      } else if (c == '#') {
        skip_comment();
      } else if (c == '[') {
        table_depth = header();
        end_of_line();
      } else {
        key_value(table_depth, 0);
        end_of_line();
      }
    }
    return fault_;
  }

 private:
  bool ok() const { return !fault_ && !lost_; }
  bool at_end() const { return i_ >= d_.size(); }
  char peek(std::size_t ahead = 0) const { return i_ + ahead < d_.size() ? d_[i_ + ahead] : '\0'; }
  void advance() {
    const char c = d_[i_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
  }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') advance();
  }
  void skip_comment() {
    while (!at_end() && peek() != '\n') advance();
  }
  // Blanks, comments and line breaks, as they may stand between the values of an array.
  void skip_space() {
    for (;;) {
      skip_blanks();
      if (peek() == '#') {
        skip_comment();
      } else if (peek() == '\n' || peek() == '\r') {
        advance();
      } else {
        return;
      }
    }
  }
  void end_of_line() {
    if (!ok()) return;
    skip_blanks();
    if (peek() == '#') skip_comment();
    if (peek() == '\r') advance();
    if (at_end()) return;
    if (peek() == '\n') {
      advance();
    } else {
      lost_ = true;
    }
  }

  // [a.b] or [[a.b]]: every part names a table. Returns the depth of what follows.
  std::size_t header() {
    advance();
    const bool array = peek() == '[';
    if (array) advance();
    skip_blanks();
    const std::size_t parts = key(0, true);
    skip_blanks();
    if (peek() != ']') return lost(parts);
    advance();
    if (array) {
      if (peek() != ']') return lost(parts);
      advance();
    }
    return parts;
  }

  // key = value, below `depth` levels and inside `containers` arrays and inline tables.
  void key_value(std::size_t depth, std::size_t containers) {
    const std::size_t parts = key(depth, false);
    if (!ok()) return;
    skip_blanks();
    if (peek() != '=') {
      lost_ = true;
      return;
    }
    advance();
    skip_blanks();
    value(depth + parts, containers);
  }

  // A dotted key below `depth` levels; counts its parts, of which all but the last name tables
  // (all of them in a header).
  std::size_t key(std::size_t depth, bool all_name_tables) {
    std::size_t parts = 0;
    for (;;) {
      const std::uint32_t line = line_, column = column_;
      if (!key_part()) return lost(parts);
      ++parts;
      const TextSpan at{line, column, line_ == line ? column_ - column : 1};
      if (depth + parts > kMaxTomlKeyDepth) {
        fault_ = TomlBoundFault{
            fmt::format("exceeded maximum key nesting depth of {}", kMaxTomlKeyDepth), at};
        return parts;
      }
      skip_blanks();
      const bool more = peek() == '.';
      if (more || all_name_tables) {
        if (++table_names_ > kMaxTomlTableNames) {
          fault_ = TomlBoundFault{
              fmt::format("exceeded maximum of {} table names (in headers and dotted keys)",
                          kMaxTomlTableNames),
              at};
          return parts;
        }
      }
      if (!more) return parts;
      advance();
      skip_blanks();
    }
  }

  bool key_part() {
    const char c = peek();
    if (c == '"' || c == '\'') return quoted(c);
    const std::size_t start = i_;
    while (is_bare_key_char(peek())) advance();
    return i_ > start;
  }

  // A one-line string, basic (with escapes) or literal.
  bool quoted(char quote) {
    advance();
    for (;;) {
      if (at_end() || peek() == '\n') return false;
      const char c = peek();
      advance();
      if (c == quote) return true;
      if (c == '\\' && quote == '"' && !at_end()) advance();
    }
  }

  // A multi-line string: up to three quotes in a row, with up to two more that belong to the text.
  bool multi_line(char quote) {
    advance();
    advance();
    advance();
    for (;;) {
      if (at_end()) return false;
      if (peek() == quote && peek(1) == quote && peek(2) == quote) {
        advance();
        advance();
        advance();
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) advance();
        return true;
      }
      const char c = peek();
      advance();
      if (c == '\\' && quote == '"' && !at_end()) advance();
    }
  }

  void value(std::size_t depth, std::size_t containers) {
    const char c = peek();
    if (c == '"' || c == '\'') {
      const bool done = peek(1) == c && peek(2) == c ? multi_line(c) : quoted(c);
      if (!done) lost_ = true;
    } else if (c == '[' || c == '{') {
      if (containers >= kMaxContainers) {
        lost_ = true;
      } else if (c == '[') {
        entries(']', [&] { value(depth, containers + 1); });
      } else {
        entries('}', [&] { key_value(depth, containers + 1); });
      }
    } else {
      // A number, boolean or date: up to what ends a value.
      const std::size_t start = i_;
      while (!at_end() && peek() != ',' && peek() != ']' && peek() != '}' && peek() != '\n' &&
             peek() != '\r' && peek() != '#')
        advance();
      if (i_ == start) lost_ = true;
    }
  }

  // The entries of an array or an inline table, up to `close`, each read by `entry`.
  template <class Entry>
  void entries(char close, Entry entry) {
    advance();
    for (;;) {
      skip_space();
      if (peek() == close) {
        advance();
        return;
      }
      entry();
      if (!ok()) return;
      skip_space();
      if (peek() == ',') {
        advance();
      } else if (peek() != close) {
        lost_ = true;
        return;
      }
    }
  }

  std::size_t lost(std::size_t parts) {
    if (!fault_) lost_ = true;
    return parts;
  }

  std::string_view d_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1, column_ = 1;
  std::size_t table_names_ = 0;
  std::optional<TomlBoundFault> fault_;
  bool lost_ = false;  // text the scan does not follow: the reader will say what is wrong
};

}  // namespace

std::optional<TomlBoundFault> check_toml_bounds(std::string_view document) {
  return BoundsScan(document).run();
}

}  // namespace tallyglass_tui
