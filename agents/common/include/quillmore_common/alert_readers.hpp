// Readers of the broker-side alert records on the buffered path, for parse_evaluated_alert and
// for tests. Each returns false with one error left in the reader (without a position; the text
// reader gives it the position of the body's closing brace).
#pragma once

#include <span>

#include "quillmore_common/alert_details.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "quillmore_common/json/reader.hpp"
#include "quillmore_common/json/value.hpp"

namespace quillmore_common {

// The tagged union: the key `type` (anywhere among the keys) or the first array element names
// the variant; the rest of the value is the variant's object or positional array.
bool alert_details_from_content(json::Reader& r, const json::Value& details, AlertDetails& out);

// The tagged union straight from the text, for a well-formed object whose first key is `type`:
// true when it read the whole value; false when it met anything else, with the reader to be rewound
// and the value read the exact way (buffered, then alert_details_from_content), which finds the
// error if there is one.
bool alert_details_straight_from_json(json::Reader& r, AlertDetails& out);

// One variant, from what is left of the details value once the tag is taken out: an object of the
// other entries (the tag entry among them is skipped like any key the variant does not define) or
// an array of the elements after the tag.
bool hod_break_from_content(json::Reader& r, const json::Value& rest, HodBreak& out);
bool lod_break_from_content(json::Reader& r, const json::Value& rest, LodBreak& out);
bool volume_acceleration_from_content(json::Reader& r, const json::Value& rest,
                                      VolumeAcceleration& out);
bool top_reversal_from_content(json::Reader& r, const json::Value& rest, TopReversal& out);
bool bottom_reversal_from_content(json::Reader& r, const json::Value& rest, BottomReversal& out);

// The merged parts of an evaluated alert, from the entries its own reader did not claim.
bool enriched_alert_from_entries(json::Reader& r, std::span<const json::Member> entries,
                                 EnrichedAlert& out);
bool base_alert_from_entries(json::Reader& r, std::span<const json::Member> entries,
                             BaseAlert& out);

}  // namespace quillmore_common
