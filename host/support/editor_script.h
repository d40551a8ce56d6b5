#pragma once
// The host side of the editor script suite: the script a scripted editor run plays, and
// where its prints, failed expectations and screenshots go.
#include <cstdio>
#include <string>

#include "host/filter_api.h"
#include "host/support/call_log.h"

namespace huevane::host {

class editor_script {
public:
    // Prints go to `out`, failures to `err`. Only one editor_script may exist at a time (the
    // callbacks are plain C functions).
    editor_script(std::string text, call_log& log, std::FILE* out = stdout, std::FILE* err = stderr);
    ~editor_script();
    editor_script(const editor_script&) = delete;
    editor_script& operator=(const editor_script&) = delete;

    const HuevaneEditorScriptProcs* procs() const { return &m_procs; }
    const std::string& text() const { return m_text; }
    // Failed expectations and screenshots that could not be written.
    int failures() const { return m_failures; }

    SPErr get_script(const char** text, int32* length) const;
    SPErr print(const char* name, const char* value);
    SPErr fail(int32 line, const char* message);
    SPErr write_png(const char* path, int32 width, int32 height, const uint8* rgba);

private:
    std::string m_text;
    call_log& m_log;
    std::FILE* m_out;
    std::FILE* m_err;
    HuevaneEditorScriptProcs m_procs{};
    int m_failures = 0;
};

} // namespace huevane::host
