// The loggers of the whole process, one per target ("quillmore_common::rabbitmq",
// "tallyglass_core::consumer", ...). Every logger writes into one shared fan-out sink; the program
// adds its log file to it at start-up and tests add a capturing sink. Until a sink is added,
// logging goes nowhere. The level filter starts at INFO.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <memory>
#include <string_view>

namespace quillmore_common::log {

// The logger of a target; the same logger for the same name, safe from any thread.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// The sink that every logger writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

// Sets the level filter of every logger, present and future.
void set_level(spdlog::level::level_enum level);

}  // namespace quillmore_common::log
