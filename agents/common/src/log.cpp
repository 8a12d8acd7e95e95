/*
 * Hands out one spdlog logger per target name, all writing into one shared distributing sink, so a
 * sink added to it reaches every logger. A registry behind a mutex caches the loggers, and the
 * level given to set_level applies both to loggers that exist and to those made later.
 */
#include "quillmore_common/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace quillmore_common::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may be used during static teardown
  return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  // A new logger takes the last level given to set_level, which is info until it is first called.
  l->set_level(r.level);
  r.loggers.emplace(std::string(target), l);
  return l;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() { return registry().sink; }

void set_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& [name, l] : r.loggers) l->set_level(level);
}

}  // namespace quillmore_common::log
