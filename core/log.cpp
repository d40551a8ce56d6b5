#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "core/file_read.h"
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

// The log file and its older copies NAME.1.EXT to NAME.N.EXT (spdlog's names), rotated past a
// size. What sits at one of these names and is no regular file (a FIFO, a socket, a folder) is
// never opened, written or renamed: opening a FIFO for writing waits for a reader for ever.
// The file is then not used, said once on standard error, and the program goes on.
class rotating_log_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws std::runtime_error with the reason when the file cannot be used.
    rotating_log_sink(std::string path, std::size_t max_size, std::size_t max_files)
        : m_path(std::move(path)), m_max_size(max_size), m_max_files(max_files) {
        if (std::string why = odd_copy(); !why.empty()) throw std::runtime_error(why);
        open();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (!m_fd) return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (m_size > 0 && m_size + formatted.size() > m_max_size && !rotate()) return;
        const char* p = formatted.data();
        std::size_t left = formatted.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                give_up(std::string("it cannot be written (") + std::strerror(n < 0 ? errno : ENOSPC) + ")");
                return;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            m_size += static_cast<std::size_t>(n);
        }
    }
    // Every line goes to the file as it is written.
    void flush_() override {}

private:
    std::string copy_name(std::size_t index) const {
        return index == 0 ? m_path : spdlog::sinks::rotating_file_sink_mt::calc_filename(m_path, index);
    }

    // Why the file or one of its copies must be left alone; empty when all are regular files or
    // not there. Learnt without opening any of them.
    std::string odd_copy() const {
        for (std::size_t i = 0; i <= m_max_files; ++i) {
            const std::string name = copy_name(i);
            struct ::stat st {};
            if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                return i == 0 ? not_a_regular_file(st.st_mode)
                              : "its older copy " + name + " is " + not_a_regular_file(st.st_mode);
        }
        return {};
    }

    void open() {
        std::string why;
        m_fd.reset(open_regular_file_for_writing(m_path, O_APPEND, 0666, &why));
        if (!m_fd) throw std::runtime_error(why);
        struct ::stat st {};
        m_size = ::fstat(m_fd.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }

    // NAME.EXT becomes NAME.1.EXT, NAME.1.EXT becomes NAME.2.EXT, and so on; the oldest goes.
    bool rotate() {
        m_fd.reset();
        if (std::string why = odd_copy(); !why.empty()) {
            give_up(why);
            return false;
        }
        for (std::size_t i = m_max_files; i > 0; --i) {
            const std::string from = copy_name(i - 1);
            if (::rename(from.c_str(), copy_name(i).c_str()) != 0 && errno != ENOENT) {
                give_up("it cannot be moved to " + copy_name(i) + " (" + std::strerror(errno) + ")");
                return false;
            }
        }
        try {
            open();
        } catch (const std::exception& e) {
            give_up(e.what());
            return false;
        }
        return true;
    }

    // Said here and not through the logger, whose sinks are held while this one runs.
    void give_up(const std::string& why) {
        m_fd.reset();
        std::fprintf(stderr, "warning: the log file %s is no longer written: %s; it is left as it is\n",
                     m_path.c_str(), why.c_str());
    }

    std::string m_path;
    std::size_t m_max_size;
    std::size_t m_max_files;
    std::size_t m_size = 0;
    unique_fd m_fd;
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
            file_sink = std::make_shared<rotating_log_sink>(path, k_max_file_size, k_max_files);
        } catch (const std::exception& e) {
            // An unwritable folder, or a FIFO in the file's place, must not make every later
            // call fail or wait: go on without the file.
            std::fprintf(stderr, "warning: the log file %s is not used: %s; it is left as it is\n", path.c_str(),
                         e.what());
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
