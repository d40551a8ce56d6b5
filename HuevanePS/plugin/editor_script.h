#pragma once
// A scripted editor run: the script huevane-host offers through its editor script suite,
// and a sink that keeps what the run reports until it can go back on the host's thread.
// Without the suite the editor is for a person.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gl/dialog.h"
#include "host/filter_api.h"

namespace huevane::ps {

// The editor's own script words: "apply" and "cancel" click its "Apply changes" and
// "Cancel changes" buttons. Every other line stays as it is, so line numbers hold.
std::string ExpandEditorScriptWords(std::string_view text);

// What a scripted run reports, kept in order. The editor's thread adds to it while the
// host's thread waits; the host's thread hands it over afterwards.
class QueuedScriptSink final : public fenk::gl::script_sink {
public:
    void print(const std::string& name, const std::string& value) override;
    void fail(int line, const std::string& message) override;
    // Kept to be written later; the host reports a screenshot it cannot write.
    bool write_image(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) override;

    // Hands everything to the host's suite and forgets it.
    void deliver(const HuevaneEditorScriptProcs& procs);

private:
    struct entry {
        enum class kind { print, fail, image } what = kind::print;
        int line = 0;
        int width = 0;
        int height = 0;
        std::string name;
        std::string value;
        std::vector<std::uint8_t> rgba;
    };
    std::mutex m_mutex;
    std::vector<entry> m_entries;
};

// The host's editor script suite for one editor run, released at the end of its scope.
class EditorScript {
public:
    explicit EditorScript(SPBasicSuite* basic);
    ~EditorScript();
    EditorScript(const EditorScript&) = delete;
    EditorScript& operator=(const EditorScript&) = delete;

    // The host offers a script: the run is scripted.
    bool present() const { return m_procs != nullptr; }
    // Reads and parses the script; false (reported to the host) when it cannot be played.
    bool load();
    // The run's options: the parsed script and the sink.
    fenk::gl::dialog_run_options options();
    // Hands what the run reported to the host; on the host's thread, after the run.
    void deliver();
    // A failure of the run itself, reported with what the script reported.
    void fail(const std::string& message);

private:
    SPBasicSuite* m_basic = nullptr;
    const HuevaneEditorScriptProcs* m_procs = nullptr;
    std::vector<fenk::gl::script_command> m_commands;
    QueuedScriptSink m_sink;
};

} // namespace huevane::ps
