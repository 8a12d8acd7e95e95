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
  };
  for (const auto& [uri, shown] : cases) EXPECT_EQ(mask_uri_password(uri), shown) << uri;
}

}  // namespace
}  // namespace quillmore_common::rabbitmq
