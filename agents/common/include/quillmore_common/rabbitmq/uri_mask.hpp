// Broker URIs as they may be shown or logged: the password of the user information is replaced by
// "***"; scheme, user name, host, port and virtual host stay readable. A URI without a password is
// returned unchanged. The password runs from the first ':' after "://" through the last '@' of the
// authority, so that a raw '@' or ':' in it, or any other character a URI may not hold there,
// cannot let a part of it show.
#pragma once

#include <string>
#include <string_view>

namespace quillmore_common::rabbitmq {

std::string mask_uri_password(std::string_view uri);

}  // namespace quillmore_common::rabbitmq
