// Broker URIs as they may be shown or logged: the password of the user information is replaced by
// "***"; scheme, user name, host, port and virtual host stay readable. A URI without a password is
// returned unchanged. Text that does not read as a URI, or has a raw '@' outside its user
// information, is masked from the first ':' after "://" up to the last '@', so that no password
// can show whatever the text looks like.
#pragma once

#include <string>
#include <string_view>

namespace quillmore_common::rabbitmq {

std::string mask_uri_password(std::string_view uri);

}  // namespace quillmore_common::rabbitmq
