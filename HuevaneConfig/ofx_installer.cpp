#include "HuevaneConfig/ofx_installer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>
#include <spdlog/fmt/fmt.h>

#include "core/log.h"
#include "core/utils.h"

extern char** environ;

namespace zem::config_app {
namespace bfs = boost::filesystem;
using fenk::core::utils::get_logger;
using fenk::core::utils::plain_reason;

namespace {

// What a failed call says, as the file system's own error.
[[noreturn]] void throw_errno(const char* what, const bfs::path& path) {
    throw std::filesystem::filesystem_error(what, path.string(), std::error_code(errno, std::system_category()));
}

// A descriptor closed on every way out (a failed close of a written file is checked apart).
struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies one file by reading and writing, with the source's mode, flushed to disk. Boost's
// copy_file asks the kernel's copy_file_range, which refuses to cross file systems on newer
// kernels (EXDEV), and does not fall back then; read and write work everywhere.
void copy_file_contents(const bfs::path& from, const bfs::path& to) {
    fd_closer in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw_errno("open", from);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throw_errno("stat", from);
    fd_closer out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw_errno("open", to);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw_errno("read", from);
        if (n == 0) break;
        if (!write_all(out.fd, buffer.data(), static_cast<std::size_t>(n))) throw_errno("write", to);
    }
    // An overwritten file keeps its old mode otherwise; the bundle's binary must stay
    // executable.
    if (::fchmod(out.fd, st.st_mode & 07777) != 0) throw_errno("chmod", to);
    if (::fsync(out.fd) != 0) throw_errno("fsync", to);
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throw_errno("close", to);
}

// Flushes a folder's entries to disk; a file system that cannot (EINVAL) is let be.
void sync_folder(const bfs::path& folder) {
    fd_closer dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) throw_errno("open", folder);
    if (::fsync(dir.fd) != 0 && errno != EINVAL) throw_errno("fsync", folder);
}

void sync_folders(const bfs::path& root) {
    sync_folder(root);
    for (bfs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (bfs::is_directory(it->symlink_status())) sync_folder(it->path());
}

void tell(const OfxSteps& steps, OfxStep step, const bfs::path& path) {
    if (steps) steps(step, path.string());
}

// A private folder in the plug-ins folder, so on the bundle's own file system: renames move
// bundles in and out of it whole. Hidden, and no name ends in ".ofx.bundle" inside it, so no
// OFX host takes what it holds for a plug-in.
bfs::path make_work_folder(const bfs::path& plugins) {
    std::string name = (plugins / ("." + std::string(ofx_bundle_name) + ".XXXXXX")).string();
    if (!::mkdtemp(name.data())) throw_errno("mkdtemp", plugins);
    return bfs::path(name);
}

bool is_there(const bfs::path& path) { return bfs::symlink_status(path).type() != bfs::file_not_found; }

// What renameat2 says when the file system cannot exchange two names in one step.
bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Puts the new bundle in the installed one's place. Both names are taken in one step where the
// file system can exchange them: at no moment is there no bundle installed, and the old one
// ends at `fresh`. Elsewhere the old one is renamed to `old`, then the new one into place, and
// the old one back on a failure. `step` is told of each step before it is taken; a step it
// fails as unsupported (EINVAL, ENOSYS, EOPNOTSUPP) is taken as the file system's answer.
// `stranded` is set when a failure left the old bundle at `old`, where it could not be put back.
void swap_in_place(const bfs::path& fresh, const bfs::path& dst, const bfs::path& old,
                   const std::function<void(OfxStep, const bfs::path&)>& step, bool& stranded) {
    if (!is_there(dst)) {
        step(OfxStep::move_new_in_place, dst);
        bfs::rename(fresh, dst);
        return;
    }
    int err = 0;
    try {
        step(OfxStep::swap_in_place, dst);
    } catch (const std::system_error& e) {
        if (!exchange_unsupported(e.code().value())) throw;
        err = e.code().value();
    }
    if (err == 0) {
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) == 0) return;
        err = errno;
        if (!exchange_unsupported(err)) throw_errno("rename", dst);
    }
    step(OfxStep::move_old_aside, dst);
    bfs::rename(dst, old);
    try {
        step(OfxStep::move_new_in_place, dst);
        bfs::rename(fresh, dst);
    } catch (...) {
        boost::system::error_code ec;
        bfs::rename(old, dst, ec);
        if (ec) {
            // Kept where it is rather than deleted with the private folder.
            get_logger()->error("The installed OFX plugin could not be put back; it is kept as {}: {}",
                                old.string(), ec.message());
            bfs::remove_all(fresh, ec);
            stranded = true;
        }
        throw;
    }
}

// The direct install, which the elevated helper runs too. Throws when a step fails, with the
// installed bundle as it was; `at` is the step under way then. A failure to delete the old
// bundle afterwards leaves the new one installed and is told in `warning`.
void install_direct(const bfs::path& src, const bfs::path& plugins, const bfs::path& dst, const OfxSteps& steps,
                    OfxStep& at, std::string& warning) {
    const auto step = [&](OfxStep s, const bfs::path& path) {
        at = s;
        tell(steps, s, path);
    };
    step(OfxStep::make_plugins_folder, plugins);
    bfs::create_directories(plugins);
    step(OfxStep::make_work_folder, plugins);
    const bfs::path work = make_work_folder(plugins);
    const bfs::path fresh = work / "new";
    bool stranded = false;
    try {
        if (!copy_directory(src.string(), fresh.string(),
                            [&](const std::string& target) { step(OfxStep::copy_file, target); }))
            throw std::filesystem::filesystem_error("copy", src.string(),
                                                    std::make_error_code(std::errc::not_a_directory));
        step(OfxStep::sync_new, fresh);
        sync_folders(fresh);
        swap_in_place(fresh, dst, work / "old", step, stranded);
    } catch (...) {
        boost::system::error_code ec;
        if (!stranded) bfs::remove_all(work, ec);
        throw;
    }
    try {
        sync_folder(plugins);
    } catch (const std::exception& e) {
        get_logger()->warn("The plug-ins folder {} could not be flushed to disk: {}", plugins.string(),
                           plain_reason(e));
    }
    try {
        step(OfxStep::delete_old, work);
        bfs::remove_all(work);
    } catch (const std::exception& e) {
        warning = fmt::format("The OFX plugin is installed, but the old one in {} could not be deleted: {}",
                              work.string(), plain_reason(e));
        get_logger()->warn("{}", warning);
    }
}

// The line that tells a failed direct install, in the system's words.
std::string direct_failure(OfxStep at, const std::string& plugins_dir, const std::exception& e) {
    const bool swapping =
        at == OfxStep::swap_in_place || at == OfxStep::move_old_aside || at == OfxStep::move_new_in_place;
    return fmt::format("Could not {} the OFX plugin {} {}: {}", swapping ? "replace" : "copy", swapping ? "in" : "into",
                       plugins_dir, plain_reason(e));
}

// The running program's own file, for the elevated helper.
std::string own_program() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string& helper_program_setting() {
    static std::string path;
    return path;
}

// Runs the program and waits for it, in a session of its own: a Ctrl+C or hang-up at the
// terminal, or a signal to HuevaneConfig's process group, does not reach it, and it outlives a
// killed HuevaneConfig, so an install it began ends whole. Its standard error is read into
// `said` (the first 64 KiB). Exit code of the finished child, 1 when it cannot be read; -1 when it could not start (and
// `said` says why).
int run_and_wait(const std::vector<std::string>& args, std::string& said) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        said = fmt::format("Could not start {}: {}", args[0], std::strerror(errno));
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    if (rc != 0) {
        ::close(errors[0]);
        said = fmt::format("Could not start {}: {}", args[0], std::strerror(rc));
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(errors[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (said.size() < (64u << 10)) said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(errors[0]);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

} // namespace

bool path_exists(const std::string& path) {
    boost::system::error_code ec;
    const auto st = bfs::status(bfs::path(path), ec);
    return st.type() != bfs::status_error && st.type() != bfs::file_not_found;
}

bool is_folder(const std::string& path) {
    boost::system::error_code ec;
    return bfs::is_directory(bfs::path(path), ec);
}

bool copy_directory(const std::string& src_text, const std::string& dst_text, const FileToCopy& file_to_copy) {
    const bfs::path src(src_text);
    const bfs::path dst(dst_text);
    if (!bfs::exists(src) || !bfs::is_directory(src)) {
        get_logger()->error("Plugin source does not exist: {}", src.string());
        return false;
    }
    bfs::create_directories(dst);
    for (bfs::recursive_directory_iterator it(src), end; it != end; ++it) {
        const bfs::path& from = it->path();
        const bfs::path target = dst / from.lexically_relative(src);
        if (bfs::is_symlink(it->symlink_status())) {
            if (file_to_copy) file_to_copy(target.string());
            if (bfs::is_symlink(bfs::symlink_status(target)) || bfs::exists(target)) bfs::remove_all(target);
            bfs::create_directories(target.parent_path());
            bfs::copy_symlink(from, target);
            continue;
        }
        const auto st = it->status();
        if (bfs::is_directory(st)) {
            bfs::create_directories(target);
        } else if (bfs::is_regular_file(st)) {
            if (file_to_copy) file_to_copy(target.string());
            bfs::create_directories(target.parent_path());
            copy_file_contents(from, target);
        }
    }
    return true;
}

bool install_ofx_plugin(const std::string& program_dir, const std::string& plugins_dir,
                        const std::string& elevation_program, const OfxSteps& steps, std::string* why) {
    const bfs::path src = bfs::path(program_dir) / ofx_bundle_name;
    const bfs::path plugins(plugins_dir);
    const bfs::path dst = plugins / ofx_bundle_name;
    std::string direct_why;
    // The source first: what is installed stays unless there is a bundle to put in its place
    // (the elevated helper checks the same and refuses).
    if (!is_folder(src.string())) {
        direct_why = "Plugin source does not exist: " + src.string();
        get_logger()->error("{}", direct_why);
    } else {
        OfxStep at = OfxStep::make_plugins_folder;
        std::string warning;
        try {
            install_direct(src, plugins, dst, steps, at, warning);
            return true;
        } catch (const std::exception& e) {
            fenk::core::utils::log_to_file(spdlog::level::err, "Direct OFX install failed: {}", e.what());
            direct_why = direct_failure(at, plugins_dir, e);
            get_logger()->error("{}", direct_why);
        }
    }
    get_logger()->info("Asking for administrator rights to install OFX plugin...");
    std::string elevated_why;
    const bool ok = install_ofx_plugin_elevated(program_dir, plugins_dir, ofx_bundle_name, elevation_program,
                                                &elevated_why);
    if (!ok && why) *why = direct_why + "\n" + elevated_why;
    return ok;
}

void set_install_helper_program(std::string path) { helper_program_setting() = std::move(path); }

const std::string& install_helper_program() {
    std::string& path = helper_program_setting();
    if (path.empty()) path = own_program();
    return path;
}

bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name, const std::string& elevation_program,
                                 std::string* why) {
    const bfs::path src = bfs::path(program_dir) / bundle_name;
    const bfs::path dst = bfs::path(plugins_dir) / bundle_name;
    const std::string& helper = install_helper_program();
    if (helper.empty()) {
        const std::string line = "The program's own file is not known, so it cannot install as administrator";
        get_logger()->error("{}", line);
        if (why) *why = line;
        return false;
    }

    std::string said;
    const int code = run_and_wait({elevation_program, helper, k_install_helper_argument, src.string(), plugins_dir},
                                  said);
    if (code < 0) {
        get_logger()->error("{}", said);
        if (why) *why = said;
        return false;
    }
    // What the elevation program and the helper said, in the system's words; the first line
    // is the first thing that went wrong.
    std::string first_line;
    for (const auto& line : fenk::core::utils::split(said, "\n")) {
        if (line.empty()) continue;
        get_logger()->warn("The elevated install: {}", line);
        if (first_line.empty()) first_line = line;
    }
    if (code != 0) get_logger()->info("The elevated install ended with exit code {}", code);

    const bool ok = code == 0 && path_exists(dst.string());
    get_logger()->info("{}", ok ? "Plugin updated" : "Update failed");
    if (!ok && why) {
        if (!first_line.empty()) *why = first_line;
        else if (code == 126) *why = "The request for administrator rights was dismissed";
        else if (code == 127) *why = "Administrator rights were not granted";
        else if (code != 0) *why = fmt::format("The elevated install ended with exit code {}", code);
        else *why = "The elevated install ended without the OFX plugin in place";
    }
    return ok;
}

int run_install_helper(int argc, const char* const* argv, const OfxSteps& steps) {
    // Root's install must end whole whatever happens at the terminal or to HuevaneConfig: a
    // Ctrl+C, a hang-up, a kill of the program that waits for it. What it says goes to a pipe
    // whose reader may be gone by then.
    for (const int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        ::signal(sig, SIG_IGN);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s %s <source bundle> <plug-ins folder>\n", argc > 0 ? argv[0] : "HuevaneConfig",
                     k_install_helper_argument);
        return 2;
    }
    const bfs::path src(argv[2]);
    const std::string plugins_dir = argv[3];
    const bfs::path name = src.filename();
    if (name.empty() || name == "." || name == ".." || plugins_dir.empty()) {
        std::fprintf(stderr, "No bundle to install in %s\n", argv[2]);
        return 2;
    }
    if (!is_folder(src.string())) {
        std::fprintf(stderr, "Plugin source does not exist: %s\n", src.c_str());
        return 1;
    }
    OfxStep at = OfxStep::make_plugins_folder;
    std::string warning;
    try {
        install_direct(src, bfs::path(plugins_dir), bfs::path(plugins_dir) / name, steps, at, warning);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", direct_failure(at, plugins_dir, e).c_str());
        return 1;
    }
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    return 0;
}

bool remove_ofx_plugin(const std::string& plugins_dir, const OfxSteps& steps, std::string* why) {
    const bfs::path plugins(plugins_dir);
    const bfs::path dst = plugins / ofx_bundle_name;
    bfs::path work;
    try {
        if (!is_there(dst)) return true;
        tell(steps, OfxStep::make_work_folder, plugins);
        work = make_work_folder(plugins);
        tell(steps, OfxStep::move_old_aside, dst);
        bfs::rename(dst, work / "old");
    } catch (const std::exception& e) {
        boost::system::error_code ec;
        if (!work.empty()) bfs::remove(work, ec);
        fenk::core::utils::log_to_file(spdlog::level::err, "Could not remove OFX plugin: {}", e.what());
        const std::string line =
            fmt::format("Could not remove the OFX plugin from {}: {}", plugins_dir, plain_reason(e));
        get_logger()->error("{}", line);
        if (why) *why = line;
        return false;
    }
    try {
        sync_folder(plugins);
    } catch (const std::exception& e) {
        get_logger()->warn("The plug-ins folder {} could not be flushed to disk: {}", plugins_dir, plain_reason(e));
    }
    try {
        tell(steps, OfxStep::delete_old, work);
        bfs::remove_all(work);
    } catch (const std::exception& e) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Could not delete the removed OFX plugin: {}", e.what());
        const std::string line = fmt::format(
            "The OFX plugin is no longer installed, but its files in {} could not all be deleted: {}", work.string(),
            plain_reason(e));
        get_logger()->warn("{}", line);
        if (why) *why = line;
    }
    return true;
}

} // namespace zem::config_app
