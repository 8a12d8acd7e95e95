// Strict UTF-8 validation for text that comes from outside: files, arguments, the environment.
#pragma once

#include <string_view>

namespace tallyglass_tui {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tallyglass_tui
