// What the console delivers: key events (key code, modifier flags, press/repeat/release) and the
// other events a terminal may report (resize, mouse, focus, paste), which the program ignores; and
// the console taken again after a stop, on which the table is drawn anew.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tallyglass_tui {

enum class Key : std::uint8_t {
  Char,      // a character; KeyCode::ch holds it
  Function,  // F1, F2, ...; KeyCode::number holds the number
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  Delete,
  Insert,
  Esc,
};

struct KeyCode {
  Key key = Key::Char;
  char32_t ch = 0;
  std::uint8_t number = 0;

  static constexpr KeyCode character(char32_t c) { return {Key::Char, c, 0}; }
  static constexpr KeyCode function(std::uint8_t n) { return {Key::Function, 0, n}; }
  static constexpr KeyCode named(Key k) { return {k, 0, 0}; }
  friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

enum class KeyModifiers : std::uint8_t {
  None = 0,
  Shift = 1,
  Control = 2,
  Alt = 4,
  Super = 8,
  Hyper = 16,
  Meta = 32,
};

constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
  return static_cast<KeyModifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr KeyModifiers& operator|=(KeyModifiers& a, KeyModifiers b) {
  return a = a | b;
}
constexpr bool has(KeyModifiers set, KeyModifiers flag) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) != 0;
}

enum class KeyEventKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  KeyModifiers modifiers = KeyModifiers::None;
  KeyEventKind kind = KeyEventKind::Press;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct MouseEvent {
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct FocusEvent {
  bool gained = false;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

// The console is the program's again, in raw mode, after it was given back for a stop (or a
// shell may have changed its settings meanwhile): what it showed may be gone.
struct ResumedEvent {
  friend bool operator==(const ResumedEvent&, const ResumedEvent&) = default;
};

using ConsoleEvent =
    std::variant<KeyEvent, ResizeEvent, MouseEvent, FocusEvent, PasteEvent, ResumedEvent>;

}  // namespace tallyglass_tui
