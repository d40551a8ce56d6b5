#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "core/utils.h"

namespace fenk::core::utils {
namespace {

constexpr std::size_t k_max_file_size = 52'428'800;
constexpr std::size_t k_max_files = 5;

// Set by file_only_lines; the logger is synchronous, so its sinks run on the logging thread.
thread_local bool t_file_only = false;

// The console: ordinary lines go to standard output (a caller may send them to a file), warnings
// and errors to standard error as one short line each, so a person sees them. The logger's
// pattern applies to standard output only.
class console_sink final : public spdlog::sinks::sink {
public:
    console_sink()
        : m_out(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic)),
          m_err(std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic)) {
        m_err->set_pattern("%^%l%$: %v");
    }
    void log(const spdlog::details::log_msg& msg) override {
        if (t_file_only) return;
        (msg.level >= spdlog::level::warn ? m_err : m_out)->log(msg);
    }
    void flush() override {
        m_out->flush();
        m_err->flush();
    }
    void set_pattern(const std::string& pattern) override { m_out->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        m_out->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::sink> m_out;
    std::shared_ptr<spdlog::sinks::sink> m_err;
};

std::mutex g_setup_mutex;
// Written once under the set-up mutex, read without it: the pointer is published through
// the atomic flag so readers never see a half-built logger.
std::shared_ptr<spdlog::logger> g_logger;
std::atomic<bool> g_installed{false};

void apply_level(spdlog::logger& logger, int level) {
    if (level == 0) return;
    auto lvl = level == 1 ? spdlog::level::debug : spdlog::level::trace;
    spdlog::set_level(lvl);
    logger.set_level(lvl);
}

} // namespace

void setup_logger(const std::string& path, int level, bool with_console) {
    if (g_installed.load(std::memory_order_acquire)) return;

    auto folder = parent_path(path);
    if (!folder.empty() && !file_exists(folder)) create_directories(folder);

    std::lock_guard lock(g_setup_mutex);
    if (g_installed.load(std::memory_order_relaxed)) return;

    std::shared_ptr<spdlog::logger> logger;
    if (with_console) logger = spdlog::get("console");
    if (!logger) {
        std::shared_ptr<spdlog::sinks::sink> file_sink;
        try {
            file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, k_max_file_size,
                                                                              k_max_files, false);
        } catch (const std::exception& e) {
            // An unwritable folder must not make every later call fail: go on without the file.
            std::fprintf(stderr, "Huevane: cannot open the log file %s (%s); logging to the console only\n",
                         path.c_str(), e.what());
            if (!with_console) file_sink = std::make_shared<spdlog::sinks::null_sink_mt>();
        }
        if (with_console) {
            auto filter = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(std::chrono::seconds(5));
            filter->add_sink(std::make_shared<console_sink>());
            if (file_sink) filter->add_sink(file_sink);
            logger = std::make_shared<spdlog::logger>("console", filter);
        } else {
            logger = std::make_shared<spdlog::logger>("courier_file", file_sink);
        }
        logger->set_pattern("[%H:%M:%S.%e] [%t] %v");
        apply_level(*logger, level);
        // Every line reaches the file as it is written: a crash or a kill keeps the lines that
        // would explain it. (spdlog's periodic flush runs a thread that made the sanitizer
        // builds' leak check crash at the exit of whole host runs.)
        logger->flush_on(spdlog::level::trace);
    }
    g_logger = std::move(logger);
    g_installed.store(true, std::memory_order_release);
}

void init_logging(const std::string& path, int level) { setup_logger(path, level, true); }

std::shared_ptr<spdlog::logger> get_logger() {
    if (g_installed.load(std::memory_order_acquire)) return g_logger;
    return std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_mt>());
}

file_only_lines::file_only_lines() : m_outer(t_file_only) { t_file_only = true; }

file_only_lines::~file_only_lines() { t_file_only = m_outer; }

bool has_logger() { return g_installed.load(std::memory_order_acquire); }

} // namespace fenk::core::utils
