#include "tallyglass_core/server_message.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "quillmore_common/json/record.hpp"
#include "tallyglass_core/json/alert_row.hpp"
#include "tallyglass_core/json/news_context.hpp"

namespace tallyglass_core {
namespace {

// The variant named by "type", in the order of the ServerMessage alternatives.
enum class Tag : std::uint8_t { Alert, NewsContext, Status, Ping };

}  // namespace
}  // namespace tallyglass_core

namespace quillmore_common::json {

template <>
struct EnumNames<tallyglass_core::Tag> {
  static constexpr std::array<std::string_view, 4> names{"Alert", "NewsContext", "Status", "Ping"};
  static constexpr std::string_view expected = "one of `Alert`, `NewsContext`, `Status`, `Ping`";
};

template <>
struct Record<tallyglass_core::StatusMessage> {
  using R = tallyglass_core::StatusMessage;
  static constexpr std::string_view expecting = "struct variant ServerMessage::Status";
  static constexpr auto fields = std::tuple{field<&R::connected>("connected")};
};

// No keys of its own: every key of the object is collected and handed to the row.
template <>
struct Record<tallyglass_core::AlertRowWrapper> {
  using R = tallyglass_core::AlertRowWrapper;
  static constexpr std::string_view expecting = "struct AlertRowWrapper";
  static constexpr auto fields = std::tuple{};
  static constexpr auto merged = json::merged<&R::row>();
};

}  // namespace quillmore_common::json

namespace tallyglass_core {
namespace {

namespace json = quillmore_common::json;
using json::Reader;
using json::Value;

constexpr std::string_view kExpecting = "adjacently tagged enum ServerMessage";
constexpr std::string_view kPingExpecting = "unit variant ServerMessage::Ping";

// The value of "type": a variant name, or an object whose one key is the name and whose value is
// null.
bool server_message_tag_from_json(Reader& r, Tag& out) {
  return json::EnumCodec<Tag>::from_text(r, out);
}

// A variant name, which must be a JSON text (the first element of the array form).
bool server_message_variant_from_json(Reader& r, Tag& out) {
  int c;
  if (!r.peek_value(c)) return false;
  if (c != '"') return r.invalid_type_here("variant identifier");
  std::string_view name;
  return r.read_string(name) && json::match_name(r, name, out, true);
}

bool ping_from_json(Reader& r) {
  int c;
  if (!r.peek_value(c)) return false;
  if (c == 'n') return r.read_null();
  return r.invalid_type_here(kPingExpecting);
}

// The payload of a known variant, straight from the text.
bool server_message_content(Reader& r, Tag tag, ServerMessage& out) {
  switch (tag) {
    case Tag::Alert:
      return json::read_text(r, out.emplace<AlertRowWrapper>());
    case Tag::NewsContext:
      return news_context_from_json(r, out.emplace<NewsContext>());
    case Tag::Status:
      return json::read_text(r, out.emplace<StatusMessage>());
    case Tag::Ping:
      out.emplace<PingMessage>();
      return ping_from_json(r);
  }
  return false;
}

bool alert_row_wrapper_from_content(Reader& r, const Value& v, AlertRowWrapper& out) {
  return json::read_value(r, v, out);
}

bool server_message_status_from_content(Reader& r, const Value& v, StatusMessage& out) {
  return json::read_value(r, v, out);
}

// The payload of a known variant, from the value buffered before the tag was read.
bool content_from_buffer(Reader& r, Tag tag, const Value& v, ServerMessage& out) {
  switch (tag) {
    case Tag::Alert:
      return alert_row_wrapper_from_content(r, v, out.emplace<AlertRowWrapper>());
    case Tag::NewsContext:
      return news_context_from_content(r, v, out.emplace<NewsContext>());
    case Tag::Status:
      return server_message_status_from_content(r, v, out.emplace<StatusMessage>());
    case Tag::Ping:
      out.emplace<PingMessage>();
      return v.kind == json::Kind::null || r.fail(json::invalid_type(v, kPingExpecting));
  }
  return false;
}

// The object form, after its opening brace; stops before the closing brace.
class ObjectForm {
 public:
  explicit ObjectForm(Reader& r) : r_(r) {}

  bool read(ServerMessage& out) {
    Key k;
    if (!next(k)) return false;
    if (k == Key::end) return r_.fail(json::missing_field("type"));
    Tag tag;
    if (k == Key::type) {
      if (!r_.object_colon() || !server_message_tag_from_json(r_, tag) || !next(k)) return false;
      if (k == Key::end) {
        if (tag != Tag::Ping) return r_.fail(json::missing_field("data"));
        out.emplace<PingMessage>();
        return true;
      }
      if (k == Key::type) return r_.fail(json::duplicate_field("type"));
      if (!r_.object_colon() || !server_message_content(r_, tag, out)) return false;
    } else {
      // What the payload is becomes known only with the tag: hold it until then.
      Value content;
      if (!r_.object_colon() || !r_.buffer_value(content) || !next(k)) return false;
      if (k == Key::end) return r_.fail(json::missing_field("type"));
      if (k == Key::data) return r_.fail(json::duplicate_field("data"));
      if (!r_.object_colon() || !server_message_tag_from_json(r_, tag) ||
          !content_from_buffer(r_, tag, content, out)) {
        return false;
      }
    }
    if (!next(k)) return false;
    if (k == Key::type) return r_.fail(json::duplicate_field("type"));
    if (k == Key::data) return r_.fail(json::duplicate_field("data"));
    return true;
  }

 private:
  enum class Key : std::uint8_t { type, data, end };

  // The next "type" or "data" key, reading over every other entry; end at the closing brace.
  bool next(Key& k) {
    for (;;) {
      std::string_view key;
      bool has;
      if (!r_.next_key(first_, key, has)) return false;
      if (!has) {
        k = Key::end;
        return true;
      }
      if (key == "type") {
        k = Key::type;
        return true;
      }
      if (key == "data") {
        k = Key::data;
        return true;
      }
      if (!r_.object_colon() || !r_.skip_value()) return false;
    }
  }

  Reader& r_;
  bool first_ = true;
};

// The array form, after its opening bracket: the tag, then the payload; stops before the bracket.
bool array_form(Reader& r, ServerMessage& out) {
  bool first = true, has;
  if (!r.next_element(first, has)) return false;
  if (!has) return r.fail(json::invalid_length(0, kExpecting));
  Tag tag;
  if (!server_message_variant_from_json(r, tag) || !r.next_element(first, has)) return false;
  if (!has) return r.fail(json::invalid_length(1, kExpecting));
  return server_message_content(r, tag, out);
}

// One container form, entered and closed; an error without a position gets the one the reader
// reaches while closing, and a syntax error met there does not replace it.
template <class Form>
bool container(Reader& r, char close, Form form) {
  if (!r.enter()) return false;
  if (form()) return close == '}' ? r.end_object() : r.end_array();
  if (!r.positioned()) {
    r.close_after_error(close);
    r.fix_position();
  }
  return false;
}

bool read_message(Reader& r, ServerMessage& out) {
  int c;
  if (!r.peek_value(c)) return false;
  if (c == '{') return container(r, '}', [&] { return ObjectForm(r).read(out); });
  if (c == '[') return container(r, ']', [&] { return array_form(r, out); });
  return r.invalid_type_here(kExpecting);
}

// A whole message is only ever read from the text.
struct MessageReader {
  using type = ServerMessage;
  static bool from_text(Reader& r, ServerMessage& out) { return read_message(r, out); }
};

}  // namespace

std::expected<ServerMessage, quillmore_common::ReadError> parse_server_message(
    std::string_view text) {
  return json::parse_with<MessageReader>(text, json::Input::text);
}

}  // namespace tallyglass_core
