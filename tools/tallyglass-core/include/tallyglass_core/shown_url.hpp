// A WebSocket URL as it may be shown or logged, and the fragment that no WebSocket URL may have.
// No credential shows: a password in the user information is masked as a broker URI's is
// (quillmore_common/rabbitmq/uri_mask.hpp), and the query, where the API key travels, is cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyglass_core {

// The URL with its password masked, then cut before its first "?".
std::string loggable_url(std::string_view url);

// The fragment, from its "#" on and cut before a "?" in it as the URL is, as the masked URL
// reads it (so a "#" that the mask takes for a part of the password is never quoted); none when
// there is none.
std::optional<std::string> url_fragment(std::string_view url);

}  // namespace tallyglass_core
