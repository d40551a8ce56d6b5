// The file dialogs: the suffix rule, the helper's arguments, and starting and waiting for
// the helper program that shows the chooser.
#include "core/file_dialog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/log.h"

// The process's own environment is handed to the helper unchanged through posix_spawn below.
extern char** environ;

namespace fenk::core::utils {

namespace {

// Test state that every dialog in the process shares, guarded by `mutex`: a non-empty `runner`
// replaces the helper, and `next` is a one-shot scripted answer that is consulted before the
// runner.
struct seam {
    std::mutex mutex;
    dialog_runner runner;
    struct answer {
        std::optional<dialog_kind> kind;
        dialog_result result;
    };
    std::optional<answer> next;
};

// A function-local static, built on the first call; every caller gets the same instance.
seam& the_seam() {
    static seam s;
    return s;
}

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged, so non-ASCII letters
// are compared exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Example: "song.WAV" against ".wav" gives off = 4, and each of ".WAV" lowers to match. Text
// shorter than the suffix fails at once; an empty suffix always matches.
bool ends_with_no_case(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    const std::size_t off = text.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (ascii_lower(text[off + i]) != ascii_lower(suffix[i])) return false;
    }
    return true;
}

// The order is the scripted answer first, then the installed runner, then the helper program.
dialog_result run_dialog(dialog_kind kind, const dialog_request& request) {
    dialog_runner runner;
    {
        seam& s = the_seam();
        std::lock_guard lock(s.mutex);
        if (s.next) {
            // The answer is taken out before its kind is checked, so a mismatched answer is still
            // used up by this one dialog.
            seam::answer a = std::move(*s.next);
            s.next.reset();
            if (a.kind && *a.kind != kind) {
                get_logger()->error("file dialog: the scripted answer is for a {} dialog",
                                    *a.kind == dialog_kind::open ? "open" : "save");
                // An empty result carries the code k_dialog_error and an empty path.
                return {};
            }
            return a.result;
        }
        // The runner is copied under the lock and called after it is released, so a runner that
        // touches the seam does not deadlock on the non-recursive mutex.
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

// Example: "a/b" with filter "WAV" becomes "a/b.wav", while "a/b.Wav" is returned as it is.
std::string with_filter_suffix(const std::string& path, const std::string& filter) {
    if (filter.empty()) return path;
    const std::string suffix = "." + filter;
    if (ends_with_no_case(path, suffix)) return path;
    // A new file's extension is written as files of its kind usually are: in lower case.
    std::string lower = suffix;
    for (char& c : lower) c = ascii_lower(c);
    return path + lower;
}

std::string save_target(const std::string& path, const std::string& filter) {
    const std::string suffixed = with_filter_suffix(path, filter);
    // An equal result means the path already had the extension in some case, or the filter is
    // empty; the typed name is then kept.
    if (suffixed == path) return path;
    // The name was given without the extension: a file already there under that name with
    // the extension in another letter case is the one meant, as on a system whose names
    // ignore case. The name as typed keeps its own case.
    namespace fs = std::filesystem;
    const fs::path given(path);
    const std::string stem = given.filename().string();
    // A path ending in a separator, such as "dir/", has an empty filename, so there is nothing to
    // match.
    if (stem.empty()) return suffixed;
    const std::string wanted = stem + "." + filter;
    std::error_code ec;
    const std::string as_filter = path + "." + filter;
    // The filter's own spelling is checked before the listing, so it wins over every other
    // spelling; an error counts as not existing.
    if (fs::exists(as_filter, ec) && !fs::is_directory(as_filter, ec)) return as_filter;
    const fs::path folder = given.has_parent_path() ? given.parent_path() : fs::path(".");
    std::string found;
    // `increment(ec)` avoids exceptions; on the first error the loop stops with whatever it has
    // found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // An entry qualifies when it has the same length as `wanted`, the stem and the dot match
        // byte for byte, and the extension matches ignoring case. With stem "take" and filter
        // "wav", "take.WAV" qualifies, while "Take.wav" and "take.wave" do not.
        if (name.size() != wanted.size() || name.compare(0, stem.size() + 1, wanted, 0, stem.size() + 1) != 0 ||
            !ends_with_no_case(name, "." + filter)) {
            continue;
        }
        std::error_code kind_ec;
        if (it->is_directory(kind_ec)) continue;
        // Several spellings of the extension: the same one every time, whatever the listing order.
        if (found.empty() || name < found) found = name;
    }
    // For a bare name the parent path is empty, so the result is the found name alone, relative to
    // the current folder.
    if (!found.empty()) return (given.parent_path() / found).string();
    // A folder already holds the lower-case name: the filter's own spelling is still free.
    if (fs::is_directory(suffixed, ec) && !fs::exists(as_filter, ec)) return as_filter;
    return suffixed;
}

std::vector<std::string> file_dialog_arguments(dialog_kind kind, const dialog_request& request) {
    // The kind word comes first, then an option pair for each non-empty field. Example: an open
    // request with filter "wav" and parent 26 gives {"open","--filter","wav","--parent","26"}.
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
    // `argv` points into the strings of `args`, which must stay alive and unchanged until the
    // spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard output carries the answer; standard error the toolkit's own diagnostics (a
    // dozen lines about its settings service per chooser), which belong in the log, not on
    // the person's terminal.
    int out_fds[2];
    int err_fds[2];
    // Close-on-exec keeps these ends out of other children; the dup2 copies at descriptors 1 and 2
    // in the helper do not carry the flag.
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return {};
    if (::pipe2(err_fds, O_CLOEXEC) != 0) {
        ::close(out_fds[0]);
        ::close(out_fds[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the helper is named by its full path, never looked up.
    const int spawned = ::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent closes its write ends so that the reads see end of file once the helper side has
    // closed its own.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fds[1]);
    ::close(err_fds[1]);
    if (spawned != 0) {
        ::close(out_fds[0]);
        ::close(err_fds[0]);
        // `spawned` is the error number posix_spawn returned, and it is logged as that number.
        get_logger()->error("file dialog: cannot start {}: {}", helper, spawned);
        return {};
    }
    std::string out;
    std::string err;
    // Moves each complete line of `err` into the log file and drops blank lines; with `all` set, a
    // trailing partial line is flushed too.
    auto log_lines = [&err](bool all) {
        for (std::size_t end = err.find('\n'); end != std::string::npos; end = err.find('\n')) {
            if (end > 0) log_to_file(spdlog::level::info, "file dialog: {}", err.substr(0, end));
            err.erase(0, end + 1);
        }
        if (all && !err.empty()) {
            log_to_file(spdlog::level::info, "file dialog: {}", err);
            err.clear();
        }
    };
    // fds[0] is standard output and fds[1] standard error; a closed pipe is set to -1, which poll
    // skips.
    pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
    char buffer[4096];
    int status = 0;
    bool exited = false;
    // Both pipes are read to their end; a process the helper started may hold them open after
    // the helper has gone, so from then on only what is already there is read.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (!exited) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                exited = true;
            } else if (done < 0 && errno != EINTR) {
                break;
            }
        }
        // While the helper runs, poll waits up to 100 ms, so the exit is checked about ten times a
        // second; after the exit the timeout is 0, and the loop ends as soon as nothing is
        // pending.
        const int ready = ::poll(fds, 2, exited ? 0 : 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (ready == 0 && exited)) break;
        for (pollfd& f : fds) {
            if (f.fd < 0 || f.revents == 0) continue;
            // A hang-up also sets revents; read then returns 0 and the pipe is closed.
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n > 0) {
                (&f == &fds[0] ? out : err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(f.fd);
                f.fd = -1;
            }
        }
        log_lines(false);
    }
    // These are the pipes still held open by another process when the loop broke off.
    for (const pollfd& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    log_lines(true);
    // Waits with blocking only if the loop never reaped the helper, retrying on EINTR.
    while (!exited && ::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (!WIFEXITED(status)) return {};
    // Exit status 0 with empty output, k_helper_failed and any other status are errors. Standard
    // output is returned exactly as it was read.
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
    // dladdr on this function's own address names the library or program that holds this code;
    // canonical resolves links, so the helper is looked for beside the real file.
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
    // Only the save path goes through save_target; an open path is returned as chosen.
    path = save_target(r.path, filter);
    return true;
}

void set_dialog_runner(dialog_runner runner) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    s.runner = std::move(runner);
}

// Returning the old runner lets a test put it back afterwards.
dialog_runner exchange_dialog_runner(dialog_runner runner) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    std::swap(s.runner, runner);
    return runner;
}

void answer_next_dialog(std::optional<dialog_kind> kind, dialog_result result) {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    // A new answer replaces one that has not been used yet.
    s.next = seam::answer{kind, std::move(result)};
}

void clear_dialog_answer() {
    seam& s = the_seam();
    std::lock_guard lock(s.mutex);
    s.next.reset();
}

} // namespace fenk::core::utils
