#pragma once
// The process logger: one spdlog logger per process, installed once, never replaced.
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace fenk::core::utils {

// Installs the process logger when none is installed yet; later calls change nothing.
// level: 0 keeps spdlog's default (info), 1 selects debug, anything else trace.
void setup_logger(const std::string& path, int level, bool with_console);

// setup_logger with the console output: the form both programs call.
void init_logging(const std::string& path, int level);

// The process logger, or a fresh discarding logger when none is installed.
std::shared_ptr<spdlog::logger> get_logger();

bool has_logger();

} // namespace fenk::core::utils
