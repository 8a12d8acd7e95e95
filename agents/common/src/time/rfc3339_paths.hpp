// The two ways parse_rfc3339 reads a text, apart: a fast path for the usual strict form and the
// general scanner for every form and every error. The fast path takes a text only when it can
// give the general scanner's very result, and gives up on anything else, which the general
// scanner then decides; a test holds the two to that promise.
#pragma once

#include <expected>
#include <string_view>

#include "quillmore_common/timestamp.hpp"

namespace quillmore_common::rfc3339 {

// "2024-05-01T13:30:00.250Z" or with "+02:00", "T" or "t" or a space between date and time, any
// number of fraction digits; true with the instant in `out`, false (out untouched) for any other
// text, valid or not.
bool parse_strict(std::string_view text, UtcTimestamp& out);

// Every form that parse_rfc3339 accepts, and its errors.
std::expected<UtcTimestamp, std::string_view> parse_general(std::string_view text);

}  // namespace quillmore_common::rfc3339
