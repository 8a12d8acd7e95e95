/*
 * Picks a uniformly random index from 0 to n - 1, drawn from a generator that each thread seeds
 * once from random_device.
 */
#include "quillmore_common/async/select.hpp"

#include <random>

namespace quillmore_common::async::detail {

std::size_t random_start(std::size_t n) {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace quillmore_common::async::detail
