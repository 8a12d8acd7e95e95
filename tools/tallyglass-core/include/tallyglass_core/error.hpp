// Error: the general error value above the shared library. A message over a chain of causes,
// outermost first; each layer that fails on a lower failure puts its own context text on top.
// The start-up error report prints the message and then the causes in order.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "quillmore_common/common_error.hpp"

namespace tallyglass_core {

class Error {
 public:
  explicit Error(std::string message, std::vector<std::string> causes = {})
      : message_(std::move(message)), causes_(std::move(causes)) {}

  // A CommonError becomes the message; its wrapped error, if any, the first cause.
  static Error from(const quillmore_common::CommonError& e);

  // The same failure under a new outermost text; the old message becomes the first cause.
  Error context(std::string text) && {
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(text);
    return std::move(*this);
  }
  Error context(std::string text) const& { return Error(*this).context(std::move(text)); }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace tallyglass_core
