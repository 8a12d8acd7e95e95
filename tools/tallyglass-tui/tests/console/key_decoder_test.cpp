/*
 * Tests for the byte-to-key decoder: `decode_keys` turns a whole byte string into events in one
 * call, while a `KeyDecoder` is fed piece by piece, holds what might still be the start of a
 * longer sequence, and gives it up as keys when `flush` is called at a pause.
 */
#include "console/key_decoder.hpp"

#include <gtest/gtest.h>

namespace tallyglass_tui {
namespace {

constexpr auto None = KeyModifiers::None;
constexpr auto Shift = KeyModifiers::Shift;
constexpr auto Ctrl = KeyModifiers::Control;
constexpr auto Alt = KeyModifiers::Alt;

// Builds a key event that defaults to no modifiers and a Press, so most cases name only the key.
ConsoleEvent k(KeyCode code, KeyModifiers mods = None, KeyEventKind kind = KeyEventKind::Press) {
  return KeyEvent{code, mods, kind};
}
KeyCode ch(char32_t c) {
  return KeyCode::character(c);
}
KeyCode named(Key key) {
  return KeyCode::named(key);
}

// Each case decodes its bytes in a single call. Modifier parameters follow the xterm rule of value
// minus one as a bit set: 2 is Shift, 5 is Ctrl (4), and 7 is Ctrl plus Alt (4 + 2). A colon
// suffix gives the kind: 2 is Repeat and 3 is Release. In the `u` form the first number is the
// key's code point: 99 is 'c' and 27 is Esc. Mouse reports are compared only as a default
// `MouseEvent{}`.
TEST(KeyDecoder, BytesToKeys) {
  struct Case {
    std::string bytes;
    std::vector<ConsoleEvent> events;
  };
  const Case cases[] = {
      {"q", {k(ch(U'q'))}},
      {"Q", {k(ch(U'Q'), Shift)}},
      {"\xC3\xA9", {k(ch(U'\u00E9'))}},
      {"\xE2\x82\xAC", {k(ch(U'\u20AC'))}},
      {"\x03", {k(ch(U'c'), Ctrl)}},
      {"\x01\x1A", {k(ch(U'a'), Ctrl), k(ch(U'z'), Ctrl)}},
      {std::string(1, '\0'), {k(ch(U' '), Ctrl)}},
      {"\x1C\x1F", {k(ch(U'4'), Ctrl), k(ch(U'7'), Ctrl)}},
      {"\r", {k(named(Key::Enter))}},
      {"\n", {k(ch(U'j'), Ctrl)}},
      {"\t", {k(named(Key::Tab))}},
      {"\x7F", {k(named(Key::Backspace))}},
      {"\x1b", {k(named(Key::Esc))}},
      {"\x1b\x1b", {k(named(Key::Esc)), k(named(Key::Esc))}},
      {"\x1bq", {k(ch(U'q'), Alt)}},
      {"\x1b\x03", {k(ch(U'c'), Ctrl | Alt)}},
      {"\x1b\xC3\xA9", {k(ch(U'\u00E9'), Alt)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {k(named(Key::Up)), k(named(Key::Down)), k(named(Key::Right)), k(named(Key::Left))}},
      {"\x1bOA\x1bOH\x1bOF", {k(named(Key::Up)), k(named(Key::Home)), k(named(Key::End))}},
      {"\x1b[1;5A", {k(named(Key::Up), Ctrl)}},
      {"\x1b[1;2D", {k(named(Key::Left), Shift)}},
      {"\x1b[1;7C", {k(named(Key::Right), Ctrl | Alt)}},
      {"\x1b[1;1:3A", {k(named(Key::Up), None, KeyEventKind::Release)}},
      {"\x1b[1;1:2B", {k(named(Key::Down), None, KeyEventKind::Repeat)}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS",
       {k(KeyCode::function(1)), k(KeyCode::function(2)), k(KeyCode::function(3)),
        k(KeyCode::function(4))}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~",
       {k(KeyCode::function(5)), k(KeyCode::function(6)), k(KeyCode::function(10)),
        k(KeyCode::function(11)), k(KeyCode::function(12))}},
      {"\x1b[[A\x1b[[E", {k(KeyCode::function(1)), k(KeyCode::function(5))}},
      {"\x1b[1;5P", {k(KeyCode::function(1), Ctrl)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
       {k(named(Key::Insert)), k(named(Key::Delete)), k(named(Key::PageUp)),
        k(named(Key::PageDown)), k(named(Key::Home)), k(named(Key::End))}},
      {"\x1b[3;5~", {k(named(Key::Delete), Ctrl)}},
      {"\x1b[Z", {k(named(Key::BackTab), Shift)}},
      {"\x1b[99;5u\x1b[27u\x1b[113;1:3u",
       {k(ch(U'c'), Ctrl), k(named(Key::Esc)), k(ch(U'q'), None, KeyEventKind::Release)}},
      {"\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
      {"\x1b[<0;10;5M", {MouseEvent{}}},
      {"\x1b[M !!", {MouseEvent{}}},
      // Unknown sequences and broken bytes are dropped, and what follows still decodes.
      {"\x1b[99~q", {k(ch(U'q'))}},
      {"\x1b[?1;2cq", {k(ch(U'q'))}},
      {"\xFFq\xC3", {k(ch(U'q'))}},
  };
  for (const Case& c : cases) {
    // Prints the case's bytes, so a failure shows which row broke.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_keys(c.bytes), c.events);
  }
}

// A CSI sequence and a multi-byte UTF-8 character are both split across feeds. Each must come out
// whole once its last piece arrives, and nothing may be left pending afterwards.
TEST(KeyDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
  KeyDecoder d;
  std::vector<ConsoleEvent> out;
  for (std::string_view piece : {"\x1b", "[", "1;5", "A", "\xE2", "\x82", "\xAC"})
    d.feed(piece, out);
  EXPECT_EQ(out, (std::vector<ConsoleEvent>{k(named(Key::Up), Ctrl), k(ch(U'\u20AC'))}));
  EXPECT_FALSE(d.has_pending());

  // A lone Esc is held until the reader says nothing more follows.
  out.clear();
  // Esc alone could still start a sequence, so `feed` emits nothing. Only `flush` turns it into
  // the Esc key.
  d.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(d.has_pending());
  d.flush(out);
  EXPECT_EQ(out, std::vector<ConsoleEvent>{k(named(Key::Esc))});
  EXPECT_FALSE(d.has_pending());

  // An unfinished sequence at a pause is Esc followed by the keys typed.
  out.clear();
  // Flushed unfinished, "\x1b[" becomes Esc and then '[' as two keys, not Alt+'['.
  d.feed("\x1b[", out);
  d.flush(out);
  EXPECT_EQ(out, (std::vector<ConsoleEvent>{k(named(Key::Esc)), k(ch(U'['))}));
}

// One hundred parameter digits with no final byte are given up rather than held forever, so the
// 'q' that follows still decodes on its own.
TEST(KeyDecoder, EndlessSequenceIsDropped) {
  KeyDecoder d;
  std::vector<ConsoleEvent> out;
  d.feed("\x1b[" + std::string(100, '1'), out);
  d.feed("q", out);
  EXPECT_EQ(out, std::vector<ConsoleEvent>{k(ch(U'q'))});
}

}  // namespace
}  // namespace tallyglass_tui
