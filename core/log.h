#pragma once
// The process logger: one spdlog logger per process, installed once, never replaced.
#include <memory>
#include <string>
#include <utility>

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

// While one lives, the lines this thread logs reach the log file at their level but not the
// console. For conditions that are expected and need nothing from the person (a document
// without a colour profile, no settings file yet), so the console keeps to what concerns the
// result: a grid left out, a file refused, a write that failed.
class file_only_lines {
public:
    file_only_lines();
    ~file_only_lines();
    file_only_lines(const file_only_lines&) = delete;
    file_only_lines& operator=(const file_only_lines&) = delete;

private:
    bool m_outer;
};

// One line for the log file only (see file_only_lines).
template <typename... Args>
void log_to_file(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
    const file_only_lines scope;
    get_logger()->log(level, format, std::forward<Args>(args)...);
}

} // namespace fenk::core::utils
