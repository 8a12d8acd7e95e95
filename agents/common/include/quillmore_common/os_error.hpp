// The text of an operating-system error number, as every module shows it:
// "<the C library's description> (os error N)", for example "No such file or directory (os error
// 2)".
#pragma once

#include <string>

namespace quillmore_common {

std::string os_error_text(int code);
// The C library's description alone, for example "No space left on device".
std::string os_error_description(int code);

}  // namespace quillmore_common
