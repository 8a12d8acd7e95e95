/*
 * Tests `is_quit_key`. It should accept a Press of 'q' or 'Q', of Esc, or of Ctrl with lowercase
 * 'c', whatever other modifiers come along. Every other kind of key, and every non-key event,
 * should be refused. The second test reaches it through `decode_keys`, from the bytes a terminal
 * sends.
 */
#include "console/quit_key.hpp"

#include <gtest/gtest.h>

#include "console/key_decoder.hpp"

namespace tallyglass_tui {
namespace {

ConsoleEvent key(KeyCode code, KeyModifiers mods = KeyModifiers::None,
                 KeyEventKind kind = KeyEventKind::Press) {
  return KeyEvent{code, mods, kind};
}

// Ctrl+c counts only for lowercase 'c': Ctrl+Shift+'C' does not quit. Release and Repeat never
// quit, and neither does a paste whose text is "q".
TEST(QuitKey, Table) {
  using M = KeyModifiers;
  const auto c = KeyCode::character;
  struct Case {
    ConsoleEvent event;
    bool quits;
  };
  const Case cases[] = {
      {key(c(U'q')), true},
      {key(c(U'Q'), M::Shift), true},
      {key(c(U'q'), M::Control | M::Alt), true},
      {key(KeyCode::named(Key::Esc)), true},
      {key(KeyCode::named(Key::Esc), M::Shift), true},
      {key(c(U'c'), M::Control), true},
      {key(c(U'c'), M::Control | M::Alt | M::Shift), true},
      {key(c(U'c')), false},
      {key(c(U'c'), M::Alt), false},
      {key(c(U'C'), M::Control | M::Shift), false},
      {key(c(U'C'), M::Control), false},
      {key(c(U'q'), M::None, KeyEventKind::Release), false},
      {key(c(U'q'), M::None, KeyEventKind::Repeat), false},
      {key(KeyCode::named(Key::Esc), M::None, KeyEventKind::Release), false},
      {key(c(U'c'), M::Control, KeyEventKind::Release), false},
      {key(KeyCode::named(Key::Enter)), false},
      {key(KeyCode::function(1)), false},
      {key(c(U'x')), false},
      {ResizeEvent{80, 24}, false},
      {MouseEvent{}, false},
      {FocusEvent{true}, false},
      {PasteEvent{"q"}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index names the failing row, since events have no printed form here.
    EXPECT_EQ(is_quit_key(cases[i].event), cases[i].quits) << "case " << i;
  }
}

// "\x1b" decodes to Esc and "\x1bq" to Alt+q, so both quit. "\x1b[A" is Up, so it does not.
TEST(QuitKey, WhatATerminalSends) {
  const std::pair<const char*, bool> cases[] = {
      {"q", true},  {"Q", true},  {"\x03", true}, {"\x1b", true},    {"\x1bq", true},
      {"c", false}, {"C", false}, {"\r", false},  {"\x1b[A", false},
  };
  for (const auto& [bytes, quits] : cases) {
    const auto events = decode_keys(bytes);
    // Each byte string must decode to exactly one event, or the check below would test the wrong
    // key.
    ASSERT_EQ(events.size(), 1u) << bytes;
    EXPECT_EQ(is_quit_key(events[0]), quits) << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace tallyglass_tui
