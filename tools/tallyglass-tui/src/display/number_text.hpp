// Fixed-point number texts for the screen. Finite values are rounded exactly (ties to even on
// the binary value); NaN is written "NaN" and infinities "inf" / "-inf", which fmt alone would
// write as "nan".
#pragma once

#include <string>

namespace tallyglass_tui {

// "{:.N}" of the value, N = digits; with `plus`, "{:+.N}" (a sign on every number but NaN).
void append_fixed(std::string& out, double value, int digits, bool plus = false);

}  // namespace tallyglass_tui
