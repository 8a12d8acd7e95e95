// The logger of the broker module.
#pragma once

#include <spdlog/logger.h>

#include <memory>

#include "quillmore_common/log.hpp"

namespace quillmore_common::rabbitmq::detail {

inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = quillmore_common::log::logger("quillmore_common::rabbitmq");
  return logger;
}

}  // namespace quillmore_common::rabbitmq::detail
