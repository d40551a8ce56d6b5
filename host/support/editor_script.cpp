/*
 * Serves a script text and its output calls through a table of plain function pointers, m_procs.
 * Those pointers cannot carry an object, so the constructor stores itself in g_script, and each
 * callback forwards to the matching member of that one object. For this reason only one
 * editor_script may exist at a time, and the destructor clears the pointer. The members write to
 * the given out and err streams, add a script line to the call log, and count failures.
 */
#include "host/support/editor_script.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/support/image_io.h"

namespace huevane::host {

namespace {

// Set only while an editor_script is alive; the callbacks dereference it without a check.
editor_script* g_script = nullptr;

SPErr cb_get_script(const char** text, int32* length) { return g_script->get_script(text, length); }
SPErr cb_print(const char* name, const char* value) { return g_script->print(name, value); }
SPErr cb_fail(int32 line, const char* message) { return g_script->fail(line, message); }
SPErr cb_write_png(const char* path, int32 width, int32 height, const uint8* rgba) {
    return g_script->write_png(path, width, height, rgba);
}

} // namespace

editor_script::editor_script(std::string text, call_log& log, std::FILE* out, std::FILE* err)
    : m_text(std::move(text)), m_log(log), m_out(out), m_err(err) {
    if (g_script) throw std::logic_error("only one editor_script may exist at a time");
    g_script = this;
    m_procs = {cb_get_script, cb_print, cb_fail, cb_write_png};
}

editor_script::~editor_script() { g_script = nullptr; }

SPErr editor_script::get_script(const char** text, int32* length) const {
    // The length goes out as int32, so a text longer than int32's maximum is refused rather than
    // truncated. The pointer stays valid while this object and m_text are unchanged.
    if (!text || !length || m_text.size() > std::size_t(std::numeric_limits<int32>::max()))
        return kSPBadParameterError;
    *text = m_text.data();
    *length = static_cast<int32>(m_text.size());
    return 0;
}

SPErr editor_script::print(const char* name, const char* value) {
    if (!name || !value) return kSPBadParameterError;
    std::fprintf(m_out, "%s %s\n", name, value);
    std::fflush(m_out);
    m_log.write("script", {{"op", "print"}, {"name", name}, {"value", value}});
    return 0;
}

SPErr editor_script::fail(int32 line, const char* message) {
    if (!message) return kSPBadParameterError;
    // The failure is counted, but the call itself succeeds and returns 0.
    ++m_failures;
    // A line of 0 or less is taken to mean that no line applies, and the message is printed
    // without one.
    if (line > 0) std::fprintf(m_err, "huevane-host: editor script line %d: %s\n", line, message);
    else std::fprintf(m_err, "huevane-host: editor script: %s\n", message);
    std::fflush(m_err);
    m_log.write("script", {{"op", "fail"}, {"line", std::to_string(line)}, {"message", message}});
    return 0;
}

SPErr editor_script::write_png(const char* path, int32 width, int32 height, const uint8* rgba) {
    if (!path || !rgba || width <= 0 || height <= 0) return kSPBadParameterError;
    auto img = make_image(width, height, 4, 8);
    std::string error;
    bool ok = img.has_value();
    if (ok) {
        // Copies as many bytes as the new image's pixel buffer holds, so the caller's rgba must
        // hold at least that many.
        std::memcpy(img->pixels.data(), rgba, img->pixels.size());
        ok = write_image(path, *img, &error);
    } else {
        error = std::string(path) + ": no image of " + std::to_string(width) + " x " + std::to_string(height);
    }
    // The log line is written on success and on failure alike, before any message goes to err.
    m_log.write("script", {{"op", "screenshot"}, {"path", path}, {"result", ok ? "0" : "failed"}});
    if (!ok) {
        ++m_failures;
        std::fprintf(m_err, "huevane-host: editor script: %s\n", error.c_str());
        std::fflush(m_err);
        return kSPBadParameterError;
    }
    return 0;
}

} // namespace huevane::host
