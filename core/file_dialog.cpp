// The file dialogs: the suffix rule, the helper's arguments, and starting and waiting for
// the helper program that shows the chooser.
#include "core/file_dialog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/log.h"

extern char** environ;

namespace fenk::core::utils {

namespace {

struct seam {
    std::mutex mutex;
    dialog_runner runner;
    struct answer {
        std::optional<dialog_kind> kind;
        dialog_result result;
    };
    std::optional<answer> next;
};

seam& the_seam() {
    static seam s;
    return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_no_case(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    const std::size_t off = text.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(text[off + i]) != ascii_lower(suffix[i])) return false;
    }
    return true;
}

dialog_result run_dialog(dialog_kind kind, const dialog_request& request) {
    dialog_runner runner;
    {
        seam& s = the_seam();
        std::lock_guard lock(s.mutex);
        if (s.next) {
            seam::answer a = std::move(*s.next);
            s.next.reset();
            if (a.kind && *a.kind != kind) {
                get_logger()->error("file dialog: the scripted answer is for a {} dialog",
                                    *a.kind == dialog_kind::open ? "open" : "save");
                return {};
            }
            return a.result;
        }
        runner = s.runner;
    }
    if (runner) return runner(kind, request);
    const std::string helper = file_dialog_helper_path();
    if (helper.empty()) {
        get_logger()->error("file dialog: huevane-file-dialog not found beside the plug-in");
        return {};
    }
    return run_file_dialog_helper(helper, kind, request);
}

} // namespace

std::string with_filter_suffix(const std::string& path, const std::string& filter) {
    if (filter.empty()) return path;
    const std::string suffix = "." + filter;
    return ends_with_no_case(path, suffix) ? path : path + suffix;
}

std::string save_target(const std::string& path, const std::string& filter) {
    const std::string suffixed = with_filter_suffix(path, filter);
    if (suffixed == path) return path;
    // The name was given without the extension: a file already there under that name with
    // the extension in another letter case is the one meant, as on a system whose names
    // ignore case. The name as typed keeps its own case.
    namespace fs = std::filesystem;
    const fs::path given(path);
    const std::string stem = given.filename().string();
    if (stem.empty()) return suffixed;
    const std::string wanted = stem + "." + filter;
    std::error_code ec;
    if (fs::exists(suffixed, ec) && !fs::is_directory(suffixed, ec)) return suffixed;
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
    std::string found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != wanted.size() || name.compare(0, stem.size() + 1, wanted, 0, stem.size() + 1) != 0 ||
            !ends_with_no_case(name, "." + filter)) {
            continue;
        }
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) continue;
        // Several spellings of the extension: the same one every time, whatever the listing order.
        if (found.empty() || name < found) found = name;
    }
    if (found.empty()) return suffixed;
    return (given.parent_path() / found).string();
}

std::vector<std::string> file_dialog_arguments(dialog_kind kind, const dialog_request& request) {
    std::vector<std::string> args{kind == dialog_kind::open ? "open" : "save"};
    if (!request.filter.empty()) {
        args.insert(args.end(), {"--filter", request.filter});
    }
    if (!request.default_path.empty()) {
        args.insert(args.end(), {"--default", request.default_path});
    }
    if (!request.title.empty()) {
        args.insert(args.end(), {"--title", request.title});
    }
    if (request.parent != 0) {
        args.insert(args.end(), {"--parent", std::to_string(request.parent)});
    }
    return args;
}

dialog_result run_file_dialog_helper(const std::string& helper, dialog_kind kind, const dialog_request& request) {
    std::vector<std::string> args = file_dialog_arguments(kind, request);
    args.insert(args.begin(), helper);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the helper is named by its full path, never looked up.
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        get_logger()->error("file dialog: cannot start {}: {}", helper, spawned);
        return {};
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (!WIFEXITED(status)) return {};
    switch (WEXITSTATUS(status)) {
    case k_helper_chosen:
        if (out.empty()) return {};
        return {k_dialog_okay, std::move(out)};
    case k_helper_cancelled:
        return {k_dialog_cancel, {}};
    default:
        return {};
    }
}

std::string file_dialog_helper_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&file_dialog_helper_path), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    std::filesystem::path helper = self.parent_path() / "huevane-file-dialog";
    if (!std::filesystem::is_regular_file(helper, ec)) return {};
    return helper.string();
}

dialog_result run_open_dialog(const dialog_request& request) { return run_dialog(dialog_kind::open, request); }

dialog_result run_save_dialog(const dialog_request& request) { return run_dialog(dialog_kind::save, request); }

bool open_file_dialog(const std::string& filter, std::string& path, const std::string& default_path,
                      std::uintptr_t parent, const std::string& title) {
    dialog_result r = run_open_dialog({filter, default_path, parent, title});
    if (r.code != k_dialog_okay) return false;
    path = std::move(r.path);
    return true;
}

bool save_file_dialog(const std::string& filter, std::string& path, const std::string& default_path,
                      std::uintptr_t parent, const std::string& title) {
    dialog_result r = run_save_dialog({filter, default_path, parent, title});
    if (r.code != k_dialog_okay) return false;
    path = save_target(r.path, filter);
    return true;
}

void set_dialog_runner(dialog_runner runner) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    s.runner = std::move(runner);
}

dialog_runner exchange_dialog_runner(dialog_runner runner) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    std::swap(s.runner, runner);
    return runner;
}

void answer_next_dialog(std::optional<dialog_kind> kind, dialog_result result) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    s.next = seam::answer{kind, std::move(result)};
}

void clear_dialog_answer() {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    s.next.reset();
}

} // namespace fenk::core::utils
