/*
 * Turns bytes from the terminal into console events. KeyDecoder keeps the bytes not yet used in
 * pending_. drain asks parse_one for one Step at a time from the front; each Step either uses
 * bytes, with or without an event, or asks for more. When final is set, each incomplete prefix is
 * resolved instead of waiting: a leading ESC becomes the Esc key and a cut-off character is
 * dropped. parse_one hands plain bytes to parse_plain and ESC [ to parse_csi, reads ESC O as a
 * letter key, and turns ESC before any other key into that key with Alt.
 */
#include "console/key_decoder.hpp"

#include <charconv>
#include <optional>

#include "quillmore_common/utf8.hpp"

namespace tallyglass_tui {
namespace {

constexpr char kEsc = '\x1b';
// A sequence longer than this without its final byte is garbage, not a key.
constexpr std::size_t kMaxSequence = 64;

// NeedMore leaves the bytes pending. Consumed with no event drops `used` bytes silently.
struct Step {
  enum class What { NeedMore, Consumed } what = What::NeedMore;
  std::size_t used = 0;
  std::optional<ConsoleEvent> event;

  static Step need_more() { return {}; }
  static Step skip(std::size_t n) { return {What::Consumed, n, std::nullopt}; }
  static Step of(std::size_t n, ConsoleEvent e) { return {What::Consumed, n, std::move(e)}; }
};

KeyEvent key(KeyCode code, KeyModifiers mods = KeyModifiers::None,
             KeyEventKind kind = KeyEventKind::Press) {
  return {code, mods, kind};
}

// One sequence parameter: numbers split by ':' ("5:3" is modifier 5, event kind 3).
struct Param {
  std::vector<unsigned> values;
  unsigned at(std::size_t i, unsigned fallback) const {
    return i < values.size() ? values[i] : fallback;
  }
};

// Loops run while start <= size, so empty text, or a trailing ';', still yields a param. An empty
// or non-numeric part reads as 0 because from_chars leaves v untouched on failure. For example,
// "1;5:3" gives [[1],[5,3]] and "5;" gives [[5],[0]].
std::vector<Param> parse_params(std::string_view text) {
  std::vector<Param> params;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    Param p;
    std::string_view part = text.substr(start, end - start);
    std::size_t s = 0;
    while (s <= part.size()) {
      std::size_t e = part.find(':', s);
      if (e == std::string_view::npos) e = part.size();
      unsigned v = 0;
      std::from_chars(part.data() + s, part.data() + e, v);
      p.values.push_back(v);
      s = e + 1;
    }
    params.push_back(std::move(p));
    start = end + 1;
  }
  return params;
}

// The xterm modifier parameter is 1 plus a bit set: Shift 1, Alt 2, Control 4, Super 8, Hyper 16,
// Meta 32.
KeyModifiers modifiers_from(unsigned param) {
  // A parameter of 0 or 1 means no modifiers. For example, 5 gives bits 4, which is Control; 6
  // gives bits 5, which is Shift and Control.
  const unsigned bits = param > 0 ? param - 1 : 0;
  KeyModifiers m = KeyModifiers::None;
  if (bits & 1) m |= KeyModifiers::Shift;
  if (bits & 2) m |= KeyModifiers::Alt;
  if (bits & 4) m |= KeyModifiers::Control;
  if (bits & 8) m |= KeyModifiers::Super;
  if (bits & 16) m |= KeyModifiers::Hyper;
  if (bits & 32) m |= KeyModifiers::Meta;
  return m;
}

// 1, and any value other than 2 or 3, counts as a press.
KeyEventKind kind_from(unsigned param) {
  switch (param) {
    case 2:
      return KeyEventKind::Repeat;
    case 3:
      return KeyEventKind::Release;
    default:
      return KeyEventKind::Press;
  }
}

// Final bytes shared by CSI and ESC O: A to D are arrows, H and F are Home and End, P to S are F1
// to F4.
std::optional<KeyCode> letter_key(char final) {
  switch (final) {
    case 'A':
      return KeyCode::named(Key::Up);
    case 'B':
      return KeyCode::named(Key::Down);
    case 'C':
      return KeyCode::named(Key::Right);
    case 'D':
      return KeyCode::named(Key::Left);
    case 'H':
      return KeyCode::named(Key::Home);
    case 'F':
      return KeyCode::named(Key::End);
    case 'P':
      return KeyCode::function(1);
    case 'Q':
      return KeyCode::function(2);
    case 'R':
      return KeyCode::function(3);
    case 'S':
      return KeyCode::function(4);
    default:
      return std::nullopt;
  }
}

// The numbering skips 16, 22, 27 and 30, hence the changing offsets. For example, 15 gives F5, 17
// gives F6, 23 gives F11 and 31 gives F17.
std::optional<KeyCode> tilde_key(unsigned n) {
  switch (n) {
    case 1:
    case 7:
      return KeyCode::named(Key::Home);
    case 2:
      return KeyCode::named(Key::Insert);
    case 3:
      return KeyCode::named(Key::Delete);
    case 4:
    case 8:
      return KeyCode::named(Key::End);
    case 5:
      return KeyCode::named(Key::PageUp);
    case 6:
      return KeyCode::named(Key::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return KeyCode::function(static_cast<std::uint8_t>(n - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return KeyCode::function(static_cast<std::uint8_t>(n - 11));
    case 23:
    case 24:
    case 25:
    case 26:
      return KeyCode::function(static_cast<std::uint8_t>(n - 12));
    case 28:
    case 29:
      return KeyCode::function(static_cast<std::uint8_t>(n - 13));
    case 31:
    case 32:
    case 33:
    case 34:
      return KeyCode::function(static_cast<std::uint8_t>(n - 14));
    default:
      return std::nullopt;
  }
}

// The keyboard protocol that reports every key as "CSI code ; modifiers u".
KeyCode unicode_key(unsigned code) {
  // Any code other than these four becomes the character with that code point.
  switch (code) {
    case 27:
      return KeyCode::named(Key::Esc);
    case 13:
      return KeyCode::named(Key::Enter);
    case 9:
      return KeyCode::named(Key::Tab);
    case 127:
      return KeyCode::named(Key::Backspace);
    default:
      return KeyCode::character(static_cast<char32_t>(code));
  }
}

// When final, an incomplete sequence uses only its ESC as the Esc key. The bytes after it are then
// parsed again as plain characters.
Step parse_csi(std::string_view buf, bool final) {
  // buf starts with ESC '['
  if (buf.size() < 3) return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : Step::need_more();
  if (buf[2] == '[') {  // the Linux console's F1..F5
    if (buf.size() < 4)
      return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : Step::need_more();
    // ESC [ [ A through E stands for F1 to F5. Any other fourth byte is dropped along with the
    // three before it.
    if (buf[3] >= 'A' && buf[3] <= 'E') {
      return Step::of(4, key(KeyCode::function(static_cast<std::uint8_t>(buf[3] - 'A' + 1))));
    }
    return Step::skip(4);
  }
  if (buf[2] == 'M') {  // X10 mouse report: three bytes follow
    // When final with fewer than six bytes, the partial mouse report is dropped whole.
    if (buf.size() < 6) return final ? Step::skip(buf.size()) : Step::need_more();
    return Step::of(6, MouseEvent{});
  }
  std::size_t i = 2;
  while (i < buf.size() && !(buf[i] >= 0x40 && buf[i] <= 0x7E)) ++i;
  if (i == buf.size()) {
    // An unterminated sequence longer than kMaxSequence is dropped whole, even when more input
    // could follow.
    if (buf.size() > kMaxSequence) return Step::skip(buf.size());
    return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : Step::need_more();
  }
  const std::size_t used = i + 1;
  const char last = buf[i];
  std::string_view body = buf.substr(2, i - 2);
  if (!body.empty() && body[0] == '<') return Step::of(used, MouseEvent{});  // SGR mouse report
  // A body led by any other non-digit marker, such as '?', is dropped.
  if (!body.empty() && (body[0] < '0' || body[0] > '9') && body[0] != ';') return Step::skip(used);
  const std::vector<Param> params = parse_params(body);
  // The second parameter carries the modifiers and then the event kind. A missing value counts as
  // 1, meaning no modifiers and a press, so ESC [ 1 ; 5 A is Ctrl+Up.
  const unsigned mods = params.size() > 1 ? params[1].at(0, 1) : 1;
  const unsigned kind = params.size() > 1 ? params[1].at(1, 1) : 1;

  if (auto code = letter_key(last)) {
    return Step::of(used, key(*code, modifiers_from(mods), kind_from(kind)));
  }
  switch (last) {
    case 'Z':
      // CSI Z ignores its parameters and is always Shift with BackTab.
      return Step::of(used, key(KeyCode::named(Key::BackTab), KeyModifiers::Shift));
    case 'I':
      return Step::of(used, FocusEvent{true});
    case 'O':
      return Step::of(used, FocusEvent{false});
    case '~':
      // params always has at least one entry, since parse_params yields one even for an empty
      // body.
      if (auto code = tilde_key(params[0].at(0, 0))) {
        return Step::of(used, key(*code, modifiers_from(mods), kind_from(kind)));
      }
      return Step::skip(used);
    case 'u':
      return Step::of(used,
                      key(unicode_key(params[0].at(0, 0)), modifiers_from(mods), kind_from(kind)));
    default:
      return Step::skip(used);
  }
}

Step parse_plain(std::string_view buf, bool final) {
  const auto b = static_cast<unsigned char>(buf[0]);
  switch (b) {
    case '\r':
      return Step::of(1, key(KeyCode::named(Key::Enter)));
    case '\t':
      return Step::of(1, key(KeyCode::named(Key::Tab)));
    case 0x7F:
      return Step::of(1, key(KeyCode::named(Key::Backspace)));
    case 0x00:
      // NUL is what Ctrl+Space sends.
      return Step::of(1, key(KeyCode::character(U' '), KeyModifiers::Control));
    default:
      break;
  }
  // Tab (0x09) and carriage return (0x0D) were taken above, so for example 0x0A becomes Ctrl+j and
  // 0x08 becomes Ctrl+h.
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl+A .. Ctrl+Z, Ctrl+J arriving as a line feed
    return Step::of(1, key(KeyCode::character(U'a' + (b - 0x01)), KeyModifiers::Control));
  }
  if (b >= 0x1C && b <= 0x1F) {
    // 0x1C through 0x1F map to Ctrl+4 through Ctrl+7.
    return Step::of(1, key(KeyCode::character(U'4' + (b - 0x1C)), KeyModifiers::Control));
  }
  const std::size_t len = quillmore_common::utf8::sequence_length(b);
  // A byte that cannot start UTF-8 is dropped alone. A character cut short waits for more, or is
  // dropped one byte at a time when final.
  if (len == 0) return Step::skip(1);
  if (buf.size() < len) return final ? Step::skip(1) : Step::need_more();
  const auto d = quillmore_common::utf8::decode(buf.substr(0, len));
  if (!d) return Step::skip(1);
  const char32_t c = d->code_point;
  // Only ASCII capitals get Shift; other characters carry no modifier.
  const KeyModifiers mods = (c >= U'A' && c <= U'Z') ? KeyModifiers::Shift : KeyModifiers::None;
  return Step::of(len, key(KeyCode::character(c), mods));
}

Step parse_one(std::string_view buf, bool final) {
  if (buf[0] != kEsc) return parse_plain(buf, final);
  if (buf.size() == 1)
    return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : Step::need_more();
  switch (buf[1]) {
    case '[':
      return parse_csi(buf, final);
    case 'O':
      if (buf.size() < 3)
        return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : Step::need_more();
      if (auto code = letter_key(buf[2])) return Step::of(3, key(*code));
      return Step::skip(3);
    case kEsc:
      // In ESC ESC only the first is taken as the Esc key; the second is parsed on the next step.
      return Step::of(1, key(KeyCode::named(Key::Esc)));
    default:
      break;
  }
  // Esc before a key is that key with Alt.
  Step inner = parse_plain(buf.substr(1), final);
  if (inner.what == Step::What::NeedMore) {
    // If the key after ESC is still incomplete when final, only the ESC is used, as the Esc key,
    // and the rest is tried again.
    return final ? Step::of(1, key(KeyCode::named(Key::Esc))) : inner;
  }
  if (inner.event) {
    if (auto* k = std::get_if<KeyEvent>(&*inner.event)) k->modifiers |= KeyModifiers::Alt;
  }
  // The ESC that meant Alt counts toward the bytes used.
  inner.used += 1;
  return inner;
}

}  // namespace

// Every step uses at least one byte, so the loop ends. When final is set, each path in parse_one
// uses bytes, so pending_ ends empty. Otherwise the bytes from the first NeedMore onward stay for
// the next feed.
void KeyDecoder::drain(bool final, std::vector<ConsoleEvent>& out) {
  std::size_t at = 0;
  while (at < pending_.size()) {
    Step step = parse_one(std::string_view(pending_).substr(at), final);
    if (step.what == Step::What::NeedMore) break;
    if (step.event) out.push_back(std::move(*step.event));
    at += step.used;
  }
  pending_.erase(0, at);
}

void KeyDecoder::feed(std::string_view bytes, std::vector<ConsoleEvent>& out) {
  pending_.append(bytes);
  drain(false, out);
}

void KeyDecoder::flush(std::vector<ConsoleEvent>& out) {
  drain(true, out);
}

// Feeding and then flushing resolves everything at once, so a trailing lone ESC comes out as the
// Esc key.
std::vector<ConsoleEvent> decode_keys(std::string_view bytes) {
  KeyDecoder d;
  std::vector<ConsoleEvent> out;
  d.feed(bytes, out);
  d.flush(out);
  return out;
}

}  // namespace tallyglass_tui
