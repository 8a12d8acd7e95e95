// The texts of reading errors: how a found value is described, and the message templates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quillmore_common/json/value.hpp"

namespace quillmore_common::json {

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"a\"", "sequence",
// "map".
std::string describe(const Value& found);
// A 64-bit float in the fewest digits that read back to it: decimal with at least one fraction
// digit from 1e-5 up to below 1e16, otherwise exponent notation without a plus sign; inf, -inf,
// NaN.
std::string format_float(double value);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
// "{N} elements in sequence", or "1 element in sequence".
std::string elements_in_sequence(std::size_t fields);
std::string unknown_variant(std::string_view found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace quillmore_common::json
