// Realistic evaluated-alert bodies for the demo, the end-to-end tests and the benchmarks: a mix of
// alert kinds, tiers and recommendations, some with breaking news.
#pragma once

#include <cstdint>
#include <string>

namespace tallyglass_test {

// The body of the n-th sample alert (deterministic in n), stamped with the given Unix time.
std::string sample_evaluated_alert(std::uint64_t n, std::int64_t unix_seconds);

// A body that no reader accepts (it must end in the dead-letter queue).
std::string malformed_body(std::uint64_t n);

}  // namespace tallyglass_test
