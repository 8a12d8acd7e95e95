// AlertDetails: five variant tables and the tag dispatch.
#include "quillmore_common/alert_details.hpp"

#include <utility>

#include "quillmore_common/alert_readers.hpp"
#include "quillmore_common/json/alert_enums.hpp"
#include "quillmore_common/json/record.hpp"
#include "quillmore_common/json/straight.hpp"

namespace quillmore_common {
namespace json {

// The tuple order is also the positional order: for the array form, alert_details_from_content
// passes the items after the tag, so the first of them fills previous_hod, the second
// percent_above_hod, and so on.
template <>
struct Record<HodBreak> {
  static constexpr std::string_view expecting = "struct variant AlertDetails::HodBreak";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&HodBreak::previous_hod>("previous_hod"),
      field<&HodBreak::percent_above_hod>("percent_above_hod"),
      field<&HodBreak::break_count>("break_count"),
      field<&HodBreak::bar_timestamp>("bar_timestamp", optional),
      field<&HodBreak::first_break_ts>("first_break_ts", defaulted),
      field<&HodBreak::acceleration_ratio>("acceleration_ratio", defaulted),
  };
};

template <>
struct Record<LodBreak> {
  static constexpr std::string_view expecting = "struct variant AlertDetails::LodBreak";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&LodBreak::previous_lod>("previous_lod"),
      field<&LodBreak::percent_below_lod>("percent_below_lod"),
      field<&LodBreak::break_count>("break_count"),
      field<&LodBreak::bar_timestamp>("bar_timestamp", optional),
      field<&LodBreak::first_break_ts>("first_break_ts", defaulted),
  };
};

template <>
struct Record<VolumeAcceleration> {
  static constexpr std::string_view expecting = "struct variant AlertDetails::VolumeAcceleration";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&VolumeAcceleration::acceleration_ratio>("acceleration_ratio"),
      field<&VolumeAcceleration::early_volume_avg>("early_volume_avg"),
      field<&VolumeAcceleration::recent_volume_avg>("recent_volume_avg"),
      field<&VolumeAcceleration::recent_volume_total>("recent_volume_total"),
      field<&VolumeAcceleration::window_seconds>("window_seconds"),
      field<&VolumeAcceleration::price_change_pct>("price_change_pct", optional),
      field<&VolumeAcceleration::bar_timestamp>("bar_timestamp", optional),
  };
};

template <>
struct Record<TopReversal> {
  static constexpr std::string_view expecting = "struct variant AlertDetails::TopReversal";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&TopReversal::tier>("tier"),
      field<&TopReversal::gain_from_recent_low_pct>("gain_from_recent_low_pct"),
      field<&TopReversal::hod>("hod"),
      field<&TopReversal::hod_breaks, Usize>("hod_breaks"),
      field<&TopReversal::signals>("signals"),
      field<&TopReversal::rsi>("rsi", optional),
      field<&TopReversal::message>("message"),
  };
};

template <>
struct Record<BottomReversal> {
  static constexpr std::string_view expecting = "struct variant AlertDetails::BottomReversal";
  static constexpr Shape shape = Shape::keyed_or_positional;
  static constexpr auto fields = std::tuple{
      field<&BottomReversal::tier>("tier"),
      field<&BottomReversal::decline_from_recent_high_pct>("decline_from_recent_high_pct"),
      field<&BottomReversal::lod>("lod"),
      field<&BottomReversal::lod_breaks, Usize>("lod_breaks"),
      field<&BottomReversal::signals>("signals"),
      field<&BottomReversal::rsi>("rsi", optional),
      field<&BottomReversal::message>("message"),
  };
};

namespace {

// The static_assert stops compilation if this path is used for a variant whose fields do not all
// read alike. emplace replaces whatever out held with a default-constructed Variant before any
// field is read.
template <class Variant>
bool details_variant_straight(Reader& r, AlertDetails& out) {
  static_assert(detail::Straight<Variant>::all_read_alike);
  // A second "type" is the exact read's duplicate error: give up there too.
  return detail::Straight<Variant>::read(r, out.emplace<Variant>(), "type", false);
}

}  // namespace

}  // namespace json

// Reads the details object straight from the text only when "type" is its first key and that key's
// value is a string. For example, {"type":"HodBreak",...} is read here, but
// {"previous_hod":1,"type":"HodBreak"} or a numeric tag returns false. Returning false only asks
// the caller to rewind and take the buffered path, which produces the actual error.
bool alert_details_straight_from_json(json::Reader& r, AlertDetails& out) {
  bool first = true;
  // Requiring '"' leaves numeric variant indexes to alert_details_tag_from_content on the buffered
  // path.
  if (!r.enter() || !r.next_key_is(first, "type") || !r.object_colon() || r.peek() != '"') {
    return false;
  }
  std::string_view name;
  if (!r.read_string(name)) return false;
  auto tag = json::enum_from_name<AlertType>(name);
  // An unknown name also returns false here; the buffered re-read reports it.
  if (!tag) return false;
  bool ok = false;
  // ok stays false for an AlertType that no case names, so such a tag falls back like any other
  // failure.
  switch (*tag) {
    case AlertType::HodBreak:
      ok = json::details_variant_straight<HodBreak>(r, out);
      break;
    case AlertType::LodBreak:
      ok = json::details_variant_straight<LodBreak>(r, out);
      break;
    case AlertType::VolumeAcceleration:
      ok = json::details_variant_straight<VolumeAcceleration>(r, out);
      break;
    case AlertType::TopReversal:
      ok = json::details_variant_straight<TopReversal>(r, out);
      break;
    case AlertType::BottomReversal:
      ok = json::details_variant_straight<BottomReversal>(r, out);
      break;
  }
  // The variant reader consumed the remaining members; end_object must still see the closing
  // brace.
  return ok && r.end_object();
}

namespace {

using json::Kind;
using json::Member;
using json::Value;

// The variant of the tag's index, read from the rest of the details value.
bool read_variant(json::Reader& r, AlertType tag, const Value& rest, AlertDetails& out) {
  switch (tag) {
    case AlertType::HodBreak:
      return hod_break_from_content(r, rest, out.emplace<HodBreak>());
    case AlertType::LodBreak:
      return lod_break_from_content(r, rest, out.emplace<LodBreak>());
    case AlertType::VolumeAcceleration:
      return volume_acceleration_from_content(r, rest, out.emplace<VolumeAcceleration>());
    case AlertType::TopReversal:
      return top_reversal_from_content(r, rest, out.emplace<TopReversal>());
    case AlertType::BottomReversal:
      return bottom_reversal_from_content(r, rest, out.emplace<BottomReversal>());
  }
  // Reached only for a tag value outside the listed cases; no message is set.
  return false;
}

}  // namespace

// Each reader gets a freshly emplaced variant, so fields left out keep their default values.
bool hod_break_from_content(json::Reader& r, const Value& rest, HodBreak& out) {
  return json::read_value(r, rest, out);
}
bool lod_break_from_content(json::Reader& r, const Value& rest, LodBreak& out) {
  return json::read_value(r, rest, out);
}
bool volume_acceleration_from_content(json::Reader& r, const Value& rest, VolumeAcceleration& out) {
  return json::read_value(r, rest, out);
}
bool top_reversal_from_content(json::Reader& r, const Value& rest, TopReversal& out) {
  return json::read_value(r, rest, out);
}
bool bottom_reversal_from_content(json::Reader& r, const Value& rest, BottomReversal& out) {
  return json::read_value(r, rest, out);
}

// Accepts two layouts. In an object, "type" may be at any position and is located by a full scan.
// In an array, the tag must come first and the remaining items are read positionally, e.g.
// ["LodBreak", 9.5, 1.2, 2] → LodBreak from [9.5, 1.2, 2]. Any other JSON kind fails with
// invalid_type.
bool alert_details_from_content(json::Reader& r, const Value& details, AlertDetails& out) {
  AlertType tag{};
  if (details.kind == Kind::object) {
    const Member* tag_entry = nullptr;
    for (const Member& m : details.entries()) {
      if (m.key != "type") continue;
      // The duplicate check runs before the second value is parsed, so a repeated "type" always
      // reports the duplicate, even when its value is malformed.
      if (tag_entry != nullptr) return r.fail(json::duplicate_field("type"));
      tag_entry = &m;
      // Each tag value is checked as soon as it is found; a bad first tag fails before the rest of
      // the scan.
      if (!json::alert_details_tag_from_content(r, m.value, tag)) return false;
    }
    if (tag_entry == nullptr) return r.fail(json::missing_field("type"));
    // The variants have no key `type`, so they skip the tag entry like any unknown key.
    return read_variant(r, tag, details, out);
  }
  if (details.kind == Kind::array) {
    // [] has no tag at all, so it is reported as the missing "type" field rather than as a wrong
    // type.
    if (details.size == 0) return r.fail(json::missing_field("type"));
    if (!json::alert_details_tag_from_content(r, details.items[0], tag)) return false;
    // rest is a shallow view: only the items pointer and size are moved past the tag; the items
    // themselves stay where details holds them.
    Value rest = details;
    rest.items = details.items + 1;
    rest.size = details.size - 1;
    return read_variant(r, tag, rest, out);
  }
  return r.fail(json::invalid_type(details, "internally tagged enum AlertDetails"));
}

}  // namespace quillmore_common
