// Coverage feedback for libFuzzer from g++'s instrumentation. g++ calls __sanitizer_cov_trace_pc
// at the start of every basic block; libFuzzer learns from 8-bit counters. Each call bumps the
// counter of the edge from the previous block to this one (hashed return addresses, as AFL does).
// The comparison hooks g++ emits come straight from libFuzzer, except the floating-point ones,
// which it does not know.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kCounters];
thread_local std::uintptr_t previous_block = 0;

struct Registration {
  Registration() { __sanitizer_cov_8bit_counters_init(counters, counters + kCounters); }
} registration;

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = ((pc ^ (pc >> 17)) * 0x9E3779B97F4A7C15ull) >> 48;
  ++counters[(block ^ previous_block) & (kCounters - 1)];
  previous_block = block >> 1;  // so that A->B and B->A count apart
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
