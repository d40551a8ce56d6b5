// huevane-demo-dialog [--script FILE] [--max-frames N]
// Opens the demo dialog in the dialog host. With a script the run is played by it (see
// gl/dialog.h for the grammar): values it prints go to standard output, failures to standard
// error, screenshots to PNG files. Exit status 0 when the run went through and nothing failed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "core/utils.h"
#include "gl/dialog.h"
#include "gl/script_sinks.h"
#include "tools/demo_dialog.h"

namespace {

int usage() {
    std::cerr << "usage: huevane-demo-dialog [--script FILE] [--max-frames N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string script_path;
    int max_frames = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            script_path = argv[++i];
        } else if (arg == "--max-frames" && i + 1 < argc) {
            max_frames = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    const std::string log_path = fenk::core::utils::join_path(fenk::core::utils::product_dir(), "demo-dialog.log");
    fenk::core::utils::setup_logger(log_path, 1, false);

    fenk::gl::dialog_run_options options;
    options.max_frames = max_frames;
    fenk::gl::console_script_sink sink(std::cout, std::cerr);
    fenk::gl::script_parse_result script;
    if (!script_path.empty()) {
        std::ifstream in(script_path, std::ios::binary);
        if (!in) {
            std::cerr << "cannot read " << script_path << "\n";
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        script = fenk::gl::parse_input_script(text.str());
        if (!script.error.empty()) {
            std::cerr << script_path << ": " << script.error << "\n";
            return 2;
        }
        options.script = &script.commands;
        options.sink = &sink;
    }
    const bool ok = fenk::gl::run_dialog(std::make_shared<huevane::tools::demo_dialog>(), 0, options);
    fenk::core::utils::get_logger()->flush();
    if (!ok) {
        std::cerr << "the dialog run failed; see " << log_path << "\n";
        return 1;
    }
    return sink.failures() == 0 ? 0 : 1;
}
