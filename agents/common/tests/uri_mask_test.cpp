#include "quillmore_common/rabbitmq/uri_mask.hpp"

#include <gtest/gtest.h>

namespace quillmore_common::rabbitmq {
namespace {

TEST(UriMask, HidesOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"amqp://guest:guest@127.0.0.1:5672/%2f", "amqp://guest:***@127.0.0.1:5672/%2f"},
      {"amqps://desk:p%40ss@broker.example:5671/alerts",
       "amqps://desk:***@broker.example:5671/alerts"},
      {"amqp://user:@host", "amqp://user:***@host"},
      {"amqp://user@host:5672/vh", "amqp://user@host:5672/vh"},
      {"amqp://host:5672", "amqp://host:5672"},
      {"amqp://localhost", "amqp://localhost"},
      // Not URIs (a raw '/' and a space in the password): masked all the same.
      {"amqp://user:pa/ss@host:5672/", "amqp://user:***@host:5672/"},
      {"amqp://user:pa ss@host", "amqp://user:***@host"},
      {"", ""},
      // Raw '@' and ':' in the password: masked through the authority's last '@'.
      {"amqp://tgat:p@ss:Wd9931@host/", "amqp://tgat:***@host/"},
      {"amqp://u:a@b@c@host:5672/vh", "amqp://u:***@host:5672/vh"},
      {"amqp://u:pa:ss@host:5672/vh", "amqp://u:***@host:5672/vh"},
      {"amqp://u:p?w#d@host/", "amqp://u:***@host/"},
      // A '?' or '#' behind a raw '@' in the password: still the password's, up to the host.
      {"amqp://tgat:p@ss#Wd9931@host/", "amqp://tgat:***@host/"},
      {"amqp://u:p@ss?w@host:5672/vh", "amqp://u:***@host:5672/vh"},
      {"amqp://u:p@ss#w@host", "amqp://u:***@host"},
      // Percent-encoded, the same.
      {"amqp://u:p%40ss%3Aw@host/%2f", "amqp://u:***@host/%2f"},
      // An '@' in the query is not the authority's.
      {"amqp://u:p@host/vh?name=a@b", "amqp://u:***@host/vh?name=a@b"},
      {"amqp://u:p@host/vh#a@b", "amqp://u:***@host/vh#a@b"},
      // No password, no user, no user information.
      {"amqp://user@host/vh?name=a@b", "amqp://user@host/vh?name=a@b"},
      {"amqp://:s3cret@host/", "amqp://:***@host/"},
      {"amqp://@host:5672/", "amqp://@host:5672/"},
      {"amqp://u:p@[::1]:5672/", "amqp://u:***@[::1]:5672/"},
      {"amqp://[::1]:5672/vh", "amqp://[::1]:5672/vh"},
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(mask_uri_password(uri), shown) << uri;
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
