#pragma once
// Helpers shared by the render-system tests: a hidden GL context and a log capture.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "core/log.h"
#include "gl/opengl_context.h"
#include "tests/support/test_support.h"

namespace huevane::test {

// Collects every log line (payload only) from the moment it is installed.
class log_capture {
public:
    log_capture() {
        fenk::core::utils::setup_logger((temp_root() / "system-test.log").string(), 2, false);
        m_sink = std::make_shared<sink>();
        fenk::core::utils::get_logger()->sinks().push_back(m_sink);
    }
    ~log_capture() {
        auto& sinks = fenk::core::utils::get_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(m_sink->lines_mutex);
        return m_sink->lines;
    }
    // Lines that contain `part`.
    std::vector<std::string> matching(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.find(part) != std::string::npos) {
                out.push_back(l);
            }
        }
        return out;
    }
    std::size_t count(const std::string& part) const { return matching(part).size(); }
    void clear() {
        std::lock_guard lock(m_sink->lines_mutex);
        m_sink->lines.clear();
    }

private:
    struct sink : spdlog::sinks::base_sink<std::mutex> {
        std::mutex lines_mutex;
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<sink> m_sink;
};

// A hidden EGL context, current on the calling thread from construction.
inline std::unique_ptr<fenk::gl::opengl_context> make_current_context() {
    auto ctx = fenk::gl::make_opengl_context();
    if (!ctx->create(nullptr)) {
        return nullptr;
    }
    return ctx;
}

} // namespace huevane::test
