#include "tallyglass_core/error.hpp"

#include <gtest/gtest.h>

namespace tallyglass_core {
namespace {

using quillmore_common::CommonError;
using quillmore_common::ReadError;

TEST(Error, ContextStacksOverACommonErrorAndItsCause) {
  auto e = Error::from(CommonError::serialization(ReadError{"trailing characters", 2, 3}))
               .context("Failed to setup fanout consumer queue");
  EXPECT_EQ(e.message(), "Failed to setup fanout consumer queue");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{
                            "Serialization error: trailing characters at line 2 column 3",
                            "trailing characters at line 2 column 3"}));

  auto r = Error::from(CommonError::rabbitmq("Failed to connect: refused"))
               .context("Failed to create RabbitMQ pool")
               .context("Failed to create alert consumer");
  EXPECT_EQ(r.causes(), (std::vector<std::string>{"Failed to create RabbitMQ pool",
                                                   "RabbitMQ error: Failed to connect: refused"}));
}

}  // namespace
}  // namespace tallyglass_core
