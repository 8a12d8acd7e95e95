/*
 * Builds an Error from a CommonError: its display text, plus its source as the only cause.
 */
#include "tallyglass_core/error.hpp"

namespace tallyglass_core {

Error Error::from(const quillmore_common::CommonError& e) {
  std::vector<std::string> causes;
  if (auto source = e.source()) causes.push_back(std::move(*source));
  return Error(e.display(), std::move(causes));
}

}  // namespace tallyglass_core
