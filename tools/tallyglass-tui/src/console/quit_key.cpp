/*
 * Decides whether one console event ends the program, looking only at key presses and their key
 * code and character.
 */
#include "console/quit_key.hpp"

namespace tallyglass_tui {

bool is_quit_key(const ConsoleEvent& event) {
  const auto* key = std::get_if<KeyEvent>(&event);
  if (!key || key->kind != KeyEventKind::Press) return false;
  if (key->code.key == Key::Esc) return true;
  if (key->code.key != Key::Char) return false;
  switch (key->code.ch) {
    case U'q':
    case U'Q':
      return true;
    case U'c':
      // Lower-case c quits only when the modifiers include Control, as has reports.
      return has(key->modifiers, KeyModifiers::Control);
    default:
      return false;
  }
}

}  // namespace tallyglass_tui
