/*
 * Connects the editor to a script the host may offer, and queues what a scripted run reports until
 * the host's thread can take it. EditorScript acquires the suite on construction and keeps it only
 * when all four of its procedures are present. load then reads and parses the script, options
 * hands the commands and the sink to the dialog run, and deliver passes the queued reports to the
 * host afterwards. The sink locks its queue on every add, since the editor's thread fills it while
 * the host's thread waits.
 */
#include "HuevanePS/plugin/editor_script.h"

#include <utility>

#include "core/log.h"

namespace huevane::ps {

using fenk::core::utils::get_logger;

// Only the trimmed line is compared, so "  apply\r" becomes the click while "apply now" is copied
// untouched. A newline is added back only where one was, so the line count never changes.
std::string ExpandEditorScriptWords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view word = line;
        while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\r')) word.remove_suffix(1);
        if (word == "apply") out += "click \"@item:Apply changes\"";
        else if (word == "cancel") out += "click \"@item:Cancel changes\"";
        else out += line;
        if (end != std::string_view::npos) out += '\n';
    }
    return out;
}

void QueuedScriptSink::print(const std::string& name, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back({entry::kind::print, 0, 0, 0, name, value, {}});
}

void QueuedScriptSink::fail(int line, const std::string& message) {
    std::lock_guard lock(m_mutex);
    m_entries.push_back({entry::kind::fail, line, 0, 0, {}, message, {}});
}

// A 2 by 3 image must come with 24 bytes; a mismatched or empty image is not queued and false goes
// back to the run.
bool QueuedScriptSink::write_image(const std::string& path, int width, int height,
                                   const std::vector<std::uint8_t>& rgba) {
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4) return false;
    std::lock_guard lock(m_mutex);
    m_entries.push_back({entry::kind::image, 0, width, height, path, {}, rgba});
    return true;
}

void QueuedScriptSink::deliver(const HuevaneEditorScriptProcs& procs) {
    std::vector<entry> entries;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock and calling the host outside it keeps the host's callbacks from
        // running while the mutex is held; reports added meanwhile wait for the next delivery.
        entries.swap(m_entries);
    }
    for (const auto& e : entries) {
        switch (e.what) {
        case entry::kind::print: procs.Print(e.name.c_str(), e.value.c_str()); break;
        case entry::kind::fail: procs.Fail(e.line, e.value.c_str()); break;
        case entry::kind::image: procs.WritePNG(e.name.c_str(), e.width, e.height, e.rgba.data()); break;
        }
    }
}

EditorScript::EditorScript(SPBasicSuite* basic) : m_basic(basic) {
    if (!m_basic || !m_basic->AcquireSuite) return;
    const void* suite = nullptr;
    if (m_basic->AcquireSuite(kHuevaneEditorScriptSuite, kHuevaneEditorScriptSuiteVersion, &suite) != 0) return;
    const auto* procs = static_cast<const HuevaneEditorScriptProcs*>(suite);
    // Without any one of the four procedures the suite is released at once, so present() is false
    // and the run is for a person.
    if (procs && procs->GetScript && procs->Print && procs->Fail && procs->WritePNG) {
        m_procs = procs;
    } else if (m_basic->ReleaseSuite) {
        m_basic->ReleaseSuite(kHuevaneEditorScriptSuite, kHuevaneEditorScriptSuiteVersion);
    }
}

EditorScript::~EditorScript() {
    if (m_procs && m_basic->ReleaseSuite)
        m_basic->ReleaseSuite(kHuevaneEditorScriptSuite, kHuevaneEditorScriptSuiteVersion);
}

bool EditorScript::load() {
    if (!m_procs) return false;
    const char* text = nullptr;
    int32 length = 0;
    // A null text with length 0 reads as an empty script; a negative length, or a null text with
    // characters, is refused.
    if (m_procs->GetScript(&text, &length) != 0 || (!text && length > 0) || length < 0) {
        fail("the host's script cannot be read");
        return false;
    }
    auto parsed = fenk::gl::parse_input_script(ExpandEditorScriptWords(std::string_view(text, std::size_t(length))));
    if (!parsed.error.empty()) {
        // The host reports the failure to the person.
        fenk::core::utils::log_to_file(spdlog::level::err, "DoUI: the editor script cannot be played: {}",
                                       parsed.error);
        fail(parsed.error);
        return false;
    }
    m_commands = std::move(parsed.commands);
    return true;
}

fenk::gl::dialog_run_options EditorScript::options() {
    fenk::gl::dialog_run_options options;
    if (m_procs) {
        // Without the suite the default options are returned, with no script and no sink.
        options.script = &m_commands;
        options.sink = &m_sink;
    }
    return options;
}

void EditorScript::deliver() {
    if (m_procs) m_sink.deliver(*m_procs);
}

void EditorScript::fail(const std::string& message) {
    if (m_procs) m_procs->Fail(0, message.c_str());
}

} // namespace huevane::ps
