// huevane-host: a command-line filter host. It reads a plug-in's property list, checks that
// the filter applies to the document, loads the plug-in and calls its selectors the way a
// host application would, on an image file. What a host application keeps in memory between
// runs (the parameter and data handles, the descriptor registry, recorded actions) is kept in
// a state folder, so that separate invocations chain like runs in one session.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "core/file_read.h"
#include "core/utils.h"
#include "host/resource_format.h"
#include "host/sanitizer_pin.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "host/support/image_io.h"
#include "host/support/plugin_module.h"
#include "host/support/state_store.h"

namespace {

using namespace huevane::host;

constexpr int k_exit_ok = 0;
constexpr int k_exit_usage = 1;
constexpr int k_exit_refused = 2;
constexpr int k_exit_filter_error = 3;
constexpr int k_exit_io = 4;
constexpr int k_exit_script_failed = 5;
// Its own status, so that a caller tells a cancel from a failure without reading words.
constexpr int k_exit_cancelled = 6;

const char* k_usage =
    "usage: huevane-host [options] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  run    PLUGIN IMAGE       a new run of the filter: selectors 1, 2, 3, 4..., 5\n"
    "  repeat PLUGIN IMAGE       repeat the last filter: 2, 3, 4..., 5 with the last parameters\n"
    "  replay PLUGIN IMAGE ACTION  play the recorded action ACTION (\"last\": the last run),\n"
    "                         or the action file ACTION (a path ending in .desc or holding a /)\n"
    "  about  PLUGIN             show the plug-in's about box\n"
    "  info   PLUGIN             print the plug-in's property list and terminology\n"
    "  state  [--clear]          list (or clear) the state folder\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     write the filtered document (.png, .tif, .tiff); default:\n"
    "                        NAME-graded.EXT beside IMAGE\n"
    "  --state DIR           state folder (HUEVANE_HOST_STATE; default\n"
    "                        $XDG_DATA_HOME/Huevane/huevane-host)\n"
    "  --call-log FILE       append the machine-readable call log (HUEVANE_HOST_CALL_LOG)\n"
    "  --rect T,L,B,R        filter rectangle (default: the mask's bounds, else the image)\n"
    "  --mask FILE           selection mask: a gray image of the document's size\n"
    "  --icc FILE            document colour profile (default: the one embedded in IMAGE)\n"
    "  --tile WxH            the host's tile size (default 512x512)\n"
    "  --row-pad N           extra bytes after every delivered row (default 0)\n"
    "  --max-space N         maxSpace offered to the plug-in (default 1073741824)\n"
    "  --image-mode NAME     report another image mode (RGBMode, IndexedMode, ...)\n"
    "  --record NAME         also record the run's descriptor as action NAME\n"
    "  --dialog              replay with the plug-in's dialog (default: without)\n"
    "  --editor-script FILE  play FILE in the plug-in's editor instead of waiting for a\n"
    "                        person (prints go to standard output)\n"
    "  --fault SPEC          inject a fault (repeatable; also HUEVANE_HOST_FAULTS, comma-separated)\n"
    "  --progress            always draw the progress bar on standard error\n"
    "  --quiet               never draw it (default: on a terminal, after a second)\n"
    "  --write-on-error      write the output even when the filter fails\n"
    "\n"
    "exit status: 0 done, 1 usage, 2 plug-in refused or not loadable, 3 the filter\n"
    "returned an error (an editor without an X display, or that lost it, included), 4 a\n"
    "file or the state folder could not be read or written (or memory for the image could\n"
    "not be had; the graded image is written even when the state folder cannot keep the\n"
    "run), 5 an expectation of the editor script failed, 6 cancelled (the editor's Cancel,\n"
    "its window closed or destroyed, or a Ctrl-C that stopped the plug-in or the write)\n"
    "\n"
    "Ctrl-C asks the plug-in to stop (while the output is written: keeps the old file);\n"
    "a second Ctrl-C (or SIGTERM) ends the host at once.\n";

struct cli {
    std::string command;
    std::vector<std::string> args;
    std::string output;
    std::string state_dir;
    std::string call_log_path;
    std::string mask_path;
    std::string icc_path;
    std::string record_name;
    std::string editor_script_path;
    bool dialog = false;
    bool clear = false;
    bool write_on_error = false;
    host_options options;
};

volatile std::sig_atomic_t g_interrupts = 0;
// 1 while the output is written, 2 once written: a Ctrl-C then stops the write, not the plug-in.
volatile std::sig_atomic_t g_writing = 0;

void write_stderr(const char* text) {
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// The first Ctrl-C raises the abort flag the plug-in may poll, or while the output is written
// keeps the old file in its place; a second one, or SIGTERM or SIGHUP, ends the process at once
// (a plug-in that never polls cannot hold it).
extern "C" void on_signal(int sig) {
    if (sig == SIGINT && g_interrupts == 0) {
        g_interrupts = 1;
        if (g_writing != 0) {
            // What came of it (in time or too late) is said once the write is over.
            request_write_stop();
            return;
        }
        request_abort();
        write_stderr("\nhuevane-host: asking the plug-in to stop (Ctrl-C again quits at once)\n");
        return;
    }
    remove_pending_output();
    write_stderr(sig == SIGINT ? "\nhuevane-host: interrupted, quitting\n" : "\nhuevane-host: terminated, quitting\n");
    ::_exit(128 + sig);
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    // Past a file-size limit the write then fails with EFBIG, which removes the temporary file
    // and reports the error, instead of the signal ending the host with the file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

template <typename T>
bool parse_number(const std::string& s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// A file the person names, whole; nothing with the reason in *why when it is not a regular
// file, cannot be read or is larger than `max_bytes` (refused before a byte is read).
std::optional<std::string> read_file_text(const std::string& path, std::uint64_t max_bytes, std::string* why) {
    std::string text;
    if (fenk::core::utils::read_regular_file(path, text, why, max_bytes) != fenk::core::utils::read_status::ok)
        return std::nullopt;
    return text;
}

// An editor script is lines of events; a colour profile is at most a few megabytes.
constexpr std::uint64_t k_max_editor_script_bytes = 16u << 20;
constexpr std::uint64_t k_max_profile_bytes = 64u << 20;

// What the filter's result means, in words; the code itself is in the call log.
std::string filter_failure(int16 result) {
    switch (result) {
        case memFullErr: return "it ran out of memory";
        case kExceptionErr: return "an error inside the filter (its log says which)";
        case filterBadParameters: return "its parameters could not be used";
        case errPlugInHostInsufficient: return "this host lacks a service the filter needs";
        case errMissingParameter: return "a part of its recorded action is missing";
        case errAEWrongDataType: return "a part of its recorded action has the wrong type";
        default: return "it failed with error code " + std::to_string(result);
    }
}

bool parse_rect(const std::string& s, VRect& r) {
    int32 v[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        auto comma = s.find(',', pos);
        if ((i < 3) != (comma != std::string::npos)) return false;
        if (!parse_number(s.substr(pos, comma - pos), v[i])) return false;
        pos = comma + 1;
    }
    r = {v[0], v[1], v[2], v[3]};
    return true;
}

bool parse_tile(const std::string& s, int& w, int& h) {
    auto x = s.find('x');
    if (x == std::string::npos) return false;
    return parse_number(s.substr(0, x), w) && parse_number(s.substr(x + 1), h) && w >= 1 && h >= 1 && w <= 32767 &&
           h <= 32767;
}

int usage_error(const std::string& why) {
    std::fprintf(stderr, "huevane-host: %s\n\n%s", why.c_str(), k_usage);
    return k_exit_usage;
}

// Empty when there is no data folder to put it in.
std::string default_state_dir() {
    if (const char* v = std::getenv("HUEVANE_HOST_STATE"); v && *v) return v;
    std::string base = data_home();
    return base.empty() ? base : base + "/Huevane/huevane-host";
}

// Where a run writes without -o: NAME-graded.EXT beside the image, in the image's own format
// when its extension does not name one.
std::string default_output(const std::string& image_path, const image& doc) {
    namespace fs = std::filesystem;
    const fs::path p(image_path);
    std::string ext = p.extension().string();
    if (!output_format(image_path)) ext = doc.depth == 32 ? ".tif" : ".png";
    return (p.parent_path() / (p.stem().string() + "-graded" + ext)).string();
}

// An ACTION argument that names a file rather than a recorded action.
bool names_action_file(const std::string& arg) {
    return arg.find('/') != std::string::npos ||
           (arg.size() > 5 && arg.compare(arg.size() - 5, 5, ".desc") == 0);
}

// Returns an exit status when the command line is not usable.
int parse_cli(int argc, char** argv, cli& c) {
    std::string error;
    if (const char* env = std::getenv("HUEVANE_HOST_FAULTS"); env && *env)
        if (!add_fault_list(env, c.options.faults, &error)) return usage_error("HUEVANE_HOST_FAULTS: " + error);
    if (const char* env = std::getenv("HUEVANE_HOST_CALL_LOG"); env) c.call_log_path = env;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(k_usage, stdout);
            std::printf("\nfaults for --fault NAME[=VALUE]:\n%s", fault_help());
            return k_exit_ok;
        } else if (a == "-o" || a == "--output") {
            if (!value(c.output)) return usage_error(a + " needs a file");
        } else if (a == "--state") {
            if (!value(c.state_dir)) return usage_error("--state needs a folder");
        } else if (a == "--call-log") {
            if (!value(c.call_log_path)) return usage_error("--call-log needs a file");
        } else if (a == "--mask") {
            if (!value(c.mask_path)) return usage_error("--mask needs a file");
        } else if (a == "--icc") {
            if (!value(c.icc_path)) return usage_error("--icc needs a file");
        } else if (a == "--record") {
            if (!value(c.record_name) || c.record_name.empty()) return usage_error("--record needs a name");
        } else if (a == "--rect") {
            VRect r{};
            if (!value(v) || !parse_rect(v, r)) return usage_error("--rect needs top,left,bottom,right");
            c.options.filter_rect = r;
        } else if (a == "--tile") {
            if (!value(v) || !parse_tile(v, c.options.tile_width, c.options.tile_height))
                return usage_error("--tile needs WIDTHxHEIGHT (1 to 32767 each)");
        } else if (a == "--row-pad") {
            if (!value(v) || !parse_number(v, c.options.row_pad) || c.options.row_pad < 0 || c.options.row_pad > 4096)
                return usage_error("--row-pad needs 0 to 4096");
        } else if (a == "--max-space") {
            if (!value(v) || !parse_number(v, c.options.max_space) || c.options.max_space < 0)
                return usage_error("--max-space needs a byte count");
        } else if (a == "--image-mode") {
            if (!value(v)) return usage_error("--image-mode needs a mode name");
            auto m = image_mode_from_name(v);
            if (!m) return usage_error("unknown image mode " + v);
            c.options.image_mode = *m;
        } else if (a == "--fault") {
            if (!value(v)) return usage_error("--fault needs a fault");
            if (!add_fault(v, c.options.faults, &error)) return usage_error(error);
        } else if (a == "--editor-script") {
            if (!value(c.editor_script_path)) return usage_error("--editor-script needs a file");
        } else if (a == "--dialog") {
            c.dialog = true;
        } else if (a == "--no-dialog") {
            c.dialog = false;
        } else if (a == "--clear") {
            c.clear = true;
        } else if (a == "--progress") {
            c.options.progress = progress_display::always;
        } else if (a == "--quiet") {
            c.options.progress = progress_display::off;
        } else if (a == "--write-on-error") {
            c.write_on_error = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (c.command.empty()) {
            c.command = a;
        } else {
            c.args.push_back(a);
        }
    }
    if (c.state_dir.empty()) c.state_dir = default_state_dir();
    if (c.state_dir.empty()) return usage_error("no data folder for the state (set HOME or give --state)");
    return -1;
}

void print_info(const plugin_module& m) {
    const auto& i = m.info;
    std::printf("file: %s\n", m.path.c_str());
    std::printf("properties: %zu\n", m.pipl.properties.size());
    if (i.kind) std::printf("kind: %s\n", fourcc_text(*i.kind).c_str());
    if (i.menu_name) std::printf("name: %s\n", i.menu_name->c_str());
    if (i.category) std::printf("category: %s\n", i.category->c_str());
    if (i.interface_version) std::printf("interface version: 0x%08X\n", *i.interface_version);
    if (i.component_version)
        std::printf("component: 0x%08X %s\n", *i.component_version, i.component_name ? i.component_name->c_str() : "");
    if (i.entry_point) std::printf("entry point: %s\n", i.entry_point->c_str());
    if (i.mode_flags) {
        std::printf("modes:");
        for (int16 mode = plugInModeBitmap; mode <= plugInModeGray32; ++mode)
            if (*i.mode_flags & huevane::resources::mode_flag_bit(mode)) std::printf(" %s", image_mode_name(mode).c_str());
        std::printf("\n");
    }
    if (i.enable_rule) std::printf("enable rule: %s\n", i.enable_rule->c_str());
    if (i.terminology_id)
        std::printf("terminology: class %s event %s id %d unique id %s\n", fourcc_text(*i.terminology_class).c_str(),
                    fourcc_text(*i.terminology_event).c_str(), *i.terminology_id,
                    i.unique_id ? i.unique_id->c_str() : "");
    if (i.max_width) std::printf("maximum size: %d x %d\n", *i.max_width, *i.max_height);
    if (i.filter_layer_flags) std::printf("filter layers: 0x%X\n", *i.filter_layer_flags);
    for (const auto& fc : i.filter_cases)
        std::printf("filter case: %u %u 0x%02X 0x%02X\n", fc.input_handling, fc.output_handling, fc.flags1, fc.flags2);
    if (!m.aete) return;
    for (const auto& s : m.aete->suites) {
        std::printf("suite: %s (%s)\n", s.name.c_str(), fourcc_text(s.code).c_str());
        for (const auto& e : s.events) {
            std::printf("event: %s - %s, %zu parameters\n", e.name.c_str(), e.description.c_str(), e.parameters.size());
            for (const auto& p : e.parameters)
                std::printf("  parameter: %s %s %s 0x%04X\n", p.name.c_str(), fourcc_text(p.key).c_str(),
                            fourcc_text(p.type).c_str(), unsigned(uint16(p.flags)));
        }
        for (const auto& en : s.enumerations) {
            std::printf("enumeration: %s\n", fourcc_text(en.type).c_str());
            for (const auto& item : en.enumerators)
                std::printf("  enumerator: %s %s\n", item.name.c_str(), fourcc_text(item.code).c_str());
        }
    }
}

int command_state(const cli& c) {
    state_store store(c.state_dir);
    std::string error;
    if (c.clear) {
        if (!store.clear(&error)) {
            std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
            return k_exit_io;
        }
        return k_exit_ok;
    }
    std::printf("state folder: %s\n", c.state_dir.c_str());
    std::map<std::string, descriptor> registry;
    std::vector<std::string> left_out;
    store.load_registry(registry, &error, &left_out);
    for (const auto& line : left_out) std::fprintf(stderr, "huevane-host: %s\n", line.c_str());
    for (const auto& [key, d] : registry) std::printf("registry: %s (%zu keys)\n", key.c_str(), d.items.size());
    for (const auto& name : store.action_names()) std::printf("action: %s\n", name.c_str());
    return k_exit_ok;
}

// Why the action `name` cannot have a file in the state folder: a name longer than the file
// system takes with the file's ending and the temporary name it is written under first.
std::optional<std::string> action_name_problem(const state_store& store, const std::string& name) {
    namespace fs = std::filesystem;
    // ".NAME.desc.XXXXXXXX.part", the write's temporary file, is the longest of the names.
    constexpr long k_endings = 20;
    fs::path at = fs::path(store.root()) / "actions";
    std::error_code ec;
    while (!fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
    long limit = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (limit <= k_endings) limit = 255;
    const std::size_t taken = encode_state_name(name).size();
    if (taken <= static_cast<std::size_t>(limit - k_endings)) return std::nullopt;
    return "the action " + fenk::core::utils::short_quote(name) + " cannot be recorded: its name takes " +
           std::to_string(taken) + " bytes in a file name, and at most " + std::to_string(limit - k_endings) +
           " fit (the file system's limit of " + std::to_string(limit) + " bytes, less the file's endings)";
}

// The host's log: standard output when it is no terminal (the scripts send it to
// huevane-host.log), else huevane-host.log in the product folder, which is named back. Empty
// when the line went to standard output or nowhere.
std::string to_host_log(const std::string& line) {
    if (::isatty(STDOUT_FILENO) == 0) {
        std::printf("huevane-host: %s\n", line.c_str());
        std::fflush(stdout);
        return {};
    }
    const std::string home = data_home();
    if (home.empty()) return {};
    const std::string folder = home + "/Huevane";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string path = folder + "/huevane-host.log";
    const fenk::core::utils::unique_fd fd(fenk::core::utils::open_regular_file_for_writing(path, O_APPEND, 0644));
    if (!fd) return {};
    const std::string text = "huevane-host: " + line + "\n";
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return path;
}

// An exception from a callback that the plug-in let through. Its text may name functions of
// ours or of the standard library: it goes to the logs, and the person reads one plain line.
int stopped_on_exception(const std::exception& e, call_log* log) {
    if (log) log->write("exception", {{"what", e.what()}});
    const std::string logged = to_host_log(std::string("the run stopped on an exception: ") + e.what());
    std::fprintf(stderr, "huevane-host: the run stopped on an error inside the host; no graded image was written%s\n",
                 logged.empty() ? "" : ("; the details are in " + logged).c_str());
    return k_exit_filter_error;
}

int run_filter_command(const cli& c, call_log& log);

int run_command(const cli& c) {
    const bool filtering = c.command == "run" || c.command == "repeat" || c.command == "replay";
    const std::size_t want_args = c.command == "replay" ? 3 : filtering ? 2 : 1;
    if (c.args.size() != want_args) return usage_error(c.command + ": wrong number of arguments");

    // A log that cannot be used is left alone and the run goes on without it.
    call_log log(c.call_log_path);
    if (!log.ok())
        std::fprintf(stderr, "huevane-host: %s: cannot write the call log (%s); left as it is, and the run goes on "
                             "without it\n",
                     c.call_log_path.c_str(), log.error().c_str());
    try {
        return run_filter_command(c, log);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return stopped_on_exception(e, &log);
    }
}

int run_filter_command(const cli& c, call_log& log) {
    auto finish = [&](int exit_code, int16 result) {
        log.write("end", {{"result", std::to_string(result)}, {"exit", std::to_string(exit_code)}});
        return exit_code;
    };

    std::string error;
    auto module = inspect_plugin(c.args[0], &error);
    log.write("session", {{"command", c.command},
                          {"plugin", std::filesystem::path(c.args[0]).filename().string()}});
    if (!module) {
        std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
        log.write("check", {{"result", "refused"}, {"reason", error}});
        return finish(k_exit_refused, 0);
    }
    if (c.command == "info") {
        print_info(*module);
        return finish(k_exit_ok, 0);
    }

    host_options options = c.options;
    if (!c.editor_script_path.empty()) {
        std::string why;
        auto text = read_file_text(c.editor_script_path, k_max_editor_script_bytes, &why);
        if (!text) {
            std::fprintf(stderr, "huevane-host: %s: cannot read the editor script (%s)\n",
                         c.editor_script_path.c_str(), why.c_str());
            return finish(k_exit_io, 0);
        }
        options.editor_script = std::move(*text);
    }

    state_store store(c.state_dir);
    filter_host host(options, log);
    // A handle that cannot be used is named once and left out: the plug-in starts afresh, as
    // after a new session of a host application.
    auto load_handle = [&](const char* name, std::optional<std::vector<std::uint8_t>>& out) {
        std::string left_out;
        out = store.load_handle(module->file_name, name, &left_out);
        if (left_out.empty()) return;
        std::fprintf(stderr, "huevane-host: %s; the run goes on without it\n", left_out.c_str());
        log.write("state", {{"op", "load"}, {"left-out", left_out}});
    };
    std::optional<std::vector<std::uint8_t>> parameters, data;
    load_handle("parameters", parameters);
    load_handle("data", data);
    host.set_parameters(parameters);
    host.set_data(data);

    if (c.command == "about") {
        if (!load_plugin(*module, &error)) {
            std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
            return finish(k_exit_refused, 0);
        }
        int16 r = host.about(module->entry);
        return finish(r == noErr ? k_exit_ok : k_exit_filter_error, r);
    }

    // The plug-in loads while the document is read: loading it and the libraries it pulls in
    // takes tens of milliseconds. Its result is taken where the run needs it, so failures are
    // reported in the same order as before; a plug-in refused for the document has then been
    // loaded and never called.
    std::string load_error;
    std::future<bool> loading;
    std::function<void()> before_load;
    if (const std::string swap = c.options.faults.swap_plugin; !swap.empty())
        before_load = [swap, path = module->path] { std::rename(swap.c_str(), path.c_str()); };
    auto load = [&module, &load_error, before_load] { return load_plugin(*module, &load_error, before_load); };
    try {
        loading = std::async(std::launch::async, load);
    } catch (const std::system_error&) {
        loading = std::async(std::launch::deferred, load);
    }

    // The document.
    set_sample_buffer_limit(static_cast<std::size_t>(c.options.faults.image_memory));
    // Filtered whole and without a mask, a 16-bit document is worked on as the file's samples:
    // the host's are never made.
    read_options how_read;
    how_read.file_samples_only = c.mask_path.empty() && !c.options.filter_rect;
    std::string read_detail;
    how_read.detail = &read_detail;
    auto doc = read_image(c.args[1], &error, how_read);
    if (!doc) {
        std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
        if (!read_detail.empty()) log.write("read", {{"path", c.args[1]}, {"detail", read_detail}});
        return finish(k_exit_io, 0);
    }
    if (doc->file_pages > 1)
        std::fprintf(stderr, "huevane-host: %s: the file holds %d pages; only page 1 is graded\n", c.args[1].c_str(),
                     doc->file_pages);
    bool profile_from_option = false;
    if (!c.icc_path.empty()) {
        std::string why;
        auto profile = read_file_text(c.icc_path, k_max_profile_bytes, &why);
        if (!profile) {
            std::fprintf(stderr, "huevane-host: %s: cannot read the profile (%s)\n", c.icc_path.c_str(), why.c_str());
            return finish(k_exit_io, 0);
        }
        // An empty profile would drop the image's own one without a word.
        if (profile->empty()) {
            std::fprintf(stderr, "huevane-host: %s: the profile file is empty; give a colour profile, or leave out "
                                 "--icc to keep the image's own\n",
                         c.icc_path.c_str());
            return finish(k_exit_io, 0);
        }
        doc->icc_profile.assign(profile->begin(), profile->end());
        profile_from_option = true;
    }
    // Whatever cannot be written fails here, before the plug-in runs and any state is saved.
    const std::string output = c.output.empty() ? default_output(c.args[1], *doc) : c.output;
    if (!check_output(output, doc->channels, doc->depth, &error)) {
        std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
        return finish(k_exit_io, 0);
    }
    if (!c.record_name.empty()) {
        if (auto why = action_name_problem(store, c.record_name)) {
            std::fprintf(stderr, "huevane-host: %s\n", why->c_str());
            return finish(k_exit_usage, 0);
        }
    }
    // A profile asked for with --icc that the output asked for with -o should not hold is a
    // mistake to report now. A default PNG output is written without it (with a warning), like
    // a profile that came with the input; a TIFF file would take it whatever it is, so it is
    // refused for a default TIFF output as well.
    const auto format = output_format(output);
    if (profile_from_option && (!c.output.empty() || format == image_format::tiff)) {
        const auto why = format == image_format::png
                             ? png_profile_problem(doc->channels, doc->depth, doc->icc_profile)
                             : output_profile_problem(doc->channels, doc->icc_profile);
        if (why) {
            std::fprintf(stderr, "huevane-host: %s: the profile cannot be stored in %s: %s\n", c.icc_path.c_str(),
                         output.c_str(), why->c_str());
            return finish(k_exit_io, 0);
        }
    }
    std::optional<image> mask;
    if (!c.mask_path.empty()) {
        mask = read_image(c.mask_path, &error);
        if (!mask) {
            std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
            return finish(k_exit_io, 0);
        }
    }
    const int width = doc->width, height = doc->height, depth = doc->depth;
    if (!host.set_document(std::move(*doc), std::move(mask), &error)) {
        std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
        return finish(k_exit_usage, 0);
    }

    // The checks a host makes before it offers the filter.
    const bool loaded = loading.get();
    enable_context ctx{host.image_mode(), depth};
    if (!plugin_accepts(*module, ctx, width, height, &error)) {
        std::fprintf(stderr, "huevane-host: %s: %s\n", module->file_name.c_str(), error.c_str());
        log.write("check", {{"result", "refused"}, {"mode", image_mode_name(ctx.image_mode)},
                            {"depth", std::to_string(depth)}, {"reason", error}});
        return finish(k_exit_refused, 0);
    }
    if (!loaded) {
        error = load_error;
        std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
        log.write("check", {{"result", "refused"}, {"reason", error}});
        return finish(k_exit_refused, 0);
    }
    log.write("check", {{"result", "ok"},
                        {"kind", code_text(*module->info.kind)},
                        {"entry", *module->info.entry_point},
                        {"mode", image_mode_name(ctx.image_mode)},
                        {"depth", std::to_string(depth)},
                        {"filter", rect_text(host.filter_rect())},
                        {"samples", host.works_on_file_samples() ? "file" : "original and result"}});

    // An entry that cannot be read is named once and left out: the run may never ask for it.
    std::map<std::string, descriptor> registry;
    std::vector<std::string> left_out;
    store.load_registry(registry, &error, &left_out);
    for (const auto& line : left_out) {
        std::fprintf(stderr, "huevane-host: %s; the run goes on without it\n", line.c_str());
        log.write("registry", {{"op", "load"}, {"left-out", line}});
    }
    host.registry() = std::move(registry);

    bool with_parameters = true;
    if (c.command == "run") {
        host.set_descriptor(std::nullopt, plugInDialogDisplay);
    } else if (c.command == "repeat") {
        // The last run's recorded descriptor, when it recorded one.
        std::optional<descriptor> last;
        auto names = store.action_names();
        if (std::find(names.begin(), names.end(), "last") != names.end()) {
            last = store.load_action("last", &error);
            if (!last) {
                std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
                return finish(k_exit_io, 0);
            }
        }
        host.set_descriptor(last, plugInDialogDontDisplay);
        with_parameters = !parameters.has_value();
    } else {
        const std::string& name = c.args[2];
        bool missing = false;
        auto action = names_action_file(name) ? load_descriptor_file(name, &error)
                                              : store.load_action(name, &error, &missing);
        if (!action) {
            std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
            return finish(missing ? k_exit_usage : k_exit_io, 0);
        }
        // The filter is handed only the infinity such a float reads as; its written words are
        // the host's to name.
        for (const auto& item : action->items)
            if (item.type == typeFloat && !item.text.empty())
                std::fprintf(stderr, "huevane-host: the action writes '%s' as %s, past the range of a double; the "
                                     "filter is given %s\n",
                             code_text(item.key).c_str(), item.text.c_str(), item.number > 0 ? "inf" : "-inf");
        // The filter meets each key once, with its last value: which lines gave one twice is
        // the host's to say.
        for (const auto& line : repeated_key_lines(*action)) {
            std::fprintf(stderr, "huevane-host: %s\n", line.c_str());
            log.write("action", {{"op", "read"}, {"note", line}});
        }
        host.set_descriptor(action, c.dialog ? plugInDialogDisplay : plugInDialogDontDisplay);
        with_parameters = !parameters.has_value();
    }
    error.clear();

    int16 result = host.run(module->entry, with_parameters);

    // The image first: it is what the person asked for, and it must not wait on (or lose its
    // room to) the state folder.
    bool image_failed = false;
    bool written = false;
    bool write_cancelled = false;
    if (result == noErr || c.write_on_error) {
        std::vector<std::string> warnings;
        std::string detail;
        write_options how;
        how.fail_at_row = c.options.faults.write_fail_row;
        how.warnings = &warnings;
        how.detail = &detail;
        how.cancelled = &write_cancelled;
        using interrupt_at = fault_plan::interrupt_at;
        if (c.options.faults.interrupt == interrupt_at::write) how.before_commit = [] { std::raise(SIGINT); };
        g_writing = 1;
        written = write_image(output, host.take_result(), &error, how);
        g_writing = 2;
        if (written && c.options.faults.interrupt == interrupt_at::written) std::raise(SIGINT);
        for (const auto& w : warnings) std::fprintf(stderr, "huevane-host: %s\n", w.c_str());
        if (!detail.empty()) log.write("write", {{"path", output}, {"detail", detail}});
        if (written) {
            std::printf("wrote %s\n", output.c_str());
            if (write_stop_requested())
                std::fprintf(stderr, "huevane-host: the Ctrl-C came too late: %s was written already\n",
                             output.c_str());
        } else if (write_cancelled) {
            log.write("write", {{"path", output}, {"result", "cancelled"}});
        } else {
            std::fprintf(stderr, "huevane-host: %s\n", error.c_str());
            image_failed = true;
        }
    }

    // Carry the session on, whatever the result: the plug-in's blocks and registry entries
    // are what a host application would still hold. What cannot be kept is said once; the
    // image is written already.
    error.clear();
    bool state_kept = store.save_handle(module->file_name, "parameters", host.parameters(), &error) &&
                      store.save_handle(module->file_name, "data", host.data(), &error) &&
                      store.save_registry(host.registry(), &error);
    // The action the person named is theirs alone: its failure says so, not that the state is lost.
    bool named_recorded = true;
    if (state_kept && result == noErr && !write_cancelled) {
        if (auto recorded = host.current_descriptor()) {
            state_kept = store.save_action("last", *recorded, &error);
            std::string named_error;
            if (state_kept && !c.record_name.empty()) {
                named_recorded = store.save_action(c.record_name, *recorded, &named_error);
                if (!named_recorded)
                    std::fprintf(stderr, "huevane-host: the action %s was not recorded: %s\n",
                                 fenk::core::utils::short_quote(c.record_name).c_str(), named_error.c_str());
            }
            log.write("action", {{"op", "record"},
                                 {"name", c.record_name.empty() ? "last" : c.record_name},
                                 {"items", std::to_string(recorded->items.size())},
                                 {"result", state_kept && named_recorded ? "0" : "failed"}});
        }
    }
    if (!state_kept)
        std::fprintf(stderr, "huevane-host: this run's state was not kept for the next run: %s\n", error.c_str());
    auto leaks = host.leaks();
    log.write("leaks", {{"handles", std::to_string(leaks.handles)},
                        {"buffers", std::to_string(leaks.buffers)},
                        {"descriptors", std::to_string(leaks.descriptors)},
                        {"tokens", std::to_string(leaks.tokens)},
                        {"suites", std::to_string(leaks.suites)}});
    if (image_failed) return finish(k_exit_io, result);

    if (host.stalled()) {
        std::fprintf(stderr,
                     "huevane-host: the plug-in asked for the same rectangles %d times without progress; stopped it\n",
                     filter_host::max_same_requests());
        return finish(k_exit_filter_error, result);
    }
    // One plain line; a cancel is the person's own choice and says only what became of the
    // output. Callers tell it by the exit status alone.
    if (result == userCanceledErr || write_cancelled) {
        std::fprintf(stderr, written ? "huevane-host: %s was written as the filter left it (cancelled)\n"
                                     : "huevane-host: nothing was written to %s (cancelled)\n",
                     output.c_str());
    } else if (result != noErr) {
        // A positive result: the plug-in has said why on the line before.
        const std::string why = result > 0 ? " (it said why above)" : ": " + filter_failure(result);
        std::fprintf(stderr, "huevane-host: the filter failed%s; %s\n", why.c_str(),
                     written ? (output + " was written as the filter left it").c_str()
                             : ("nothing was written to " + output).c_str());
    }
    // A failed expectation outweighs the filter's result: the script's author asked for it.
    if (host.editor_script_failures() > 0) {
        std::fprintf(stderr, "huevane-host: %d editor script failure(s)\n", host.editor_script_failures());
        return finish(k_exit_script_failed, result);
    }
    if (result == userCanceledErr || write_cancelled) return finish(k_exit_cancelled, result);
    if (result != noErr) return finish(k_exit_filter_error, result);
    if (!state_kept || !named_recorded) return finish(k_exit_io, result);
    return finish(k_exit_ok, result);
}

} // namespace

int main(int argc, char** argv) {
    huevane::pin_gl_driver(huevane::gl_pin::always);
    cli c;
    int early = parse_cli(argc, argv, c);
    if (early >= 0) return early;
    if (c.command.empty()) return usage_error("no command");
    if (c.command == "state") {
        if (!c.args.empty()) return usage_error("state takes no arguments");
        return command_state(c);
    }
    if (c.command != "run" && c.command != "repeat" && c.command != "replay" && c.command != "about" &&
        c.command != "info")
        return usage_error("unknown command " + c.command);
    install_signal_handlers();
    try {
        return run_command(c);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "huevane-host: not enough memory for the document's buffers\n");
        return k_exit_io;
    } catch (const std::exception& e) {
        return stopped_on_exception(e, nullptr);
    }
}
