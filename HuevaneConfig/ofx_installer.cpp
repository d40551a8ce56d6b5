#include "HuevaneConfig/ofx_installer.h"

#include <cerrno>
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

// Runs as root: it must never interpret the paths, only pass them on as quoted arguments.
// The source check keeps a missing or non-folder source from replacing an installed bundle
// with something that is not one. -H follows a link given as the source (the bundle itself);
// links inside it are copied as links, as the direct copy does. The new bundle is made whole
// in a private folder beside the installed one (so a rename moves it), then the installed one
// is moved aside and the new one into its place; a failure at any step puts back what was.
constexpr const char* k_install_script =
    "#!/bin/sh\n"
    "# Installs the OFX bundle: $1 source bundle, $2 plug-ins folder, $3 installed bundle.\n"
    "[ -d \"$1\" ] || exit 1\n"
    "mkdir -p -- \"$2\" || exit 1\n"
    "work=$(mktemp -d -- \"$2/.${3##*/}.XXXXXX\") || exit 1\n"
    "case $work in /*) ;; *) work=./$work ;; esac\n"
    "cp -RH -- \"$1\" \"$work/new\" >/dev/null || { rm -rf -- \"$work\"; exit 1; }\n"
    "find \"$work/new\" ! -type l -exec sync -- {} + || { rm -rf -- \"$work\"; exit 1; }\n"
    "if [ -e \"$3\" ] || [ -L \"$3\" ]; then\n"
    "    mv -T -- \"$3\" \"$work/old\" || { rm -rf -- \"$work\"; exit 1; }\n"
    "fi\n"
    "if ! mv -T -- \"$work/new\" \"$3\"; then\n"
    "    if [ -e \"$work/old\" ] || [ -L \"$work/old\" ]; then mv -T -- \"$work/old\" \"$3\" || exit 1; fi\n"
    "    rm -rf -- \"$work\"\n"
    "    exit 1\n"
    "fi\n"
    "rm -rf -- \"$work\"\n"
    "exit 0\n";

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

// The direct install. Throws when a step fails, with the installed bundle as it was; `at` is
// the step under way then.
void install_direct(const bfs::path& src, const bfs::path& plugins, const bfs::path& dst, const OfxSteps& steps,
                    OfxStep& at) {
    const auto step = [&](OfxStep s, const bfs::path& path) {
        at = s;
        tell(steps, s, path);
    };
    step(OfxStep::make_plugins_folder, plugins);
    bfs::create_directories(plugins);
    step(OfxStep::make_work_folder, plugins);
    const bfs::path work = make_work_folder(plugins);
    const bfs::path fresh = work / "new";
    const bfs::path old = work / "old";
    bool old_aside = false;
    try {
        if (!copy_directory(src.string(), fresh.string(),
                            [&](const std::string& target) { step(OfxStep::copy_file, target); }))
            throw std::filesystem::filesystem_error("copy", src.string(),
                                                    std::make_error_code(std::errc::not_a_directory));
        step(OfxStep::sync_new, fresh);
        sync_folders(fresh);
        if (is_there(dst)) {
            step(OfxStep::move_old_aside, dst);
            bfs::rename(dst, old);
            old_aside = true;
        }
        step(OfxStep::move_new_in_place, dst);
        bfs::rename(fresh, dst);
    } catch (...) {
        boost::system::error_code ec;
        if (old_aside) {
            bfs::rename(old, dst, ec);
            if (ec) {
                // Kept where it is rather than deleted with the private folder.
                get_logger()->error("The installed OFX plugin could not be put back; it is kept as {}: {}",
                                    old.string(), ec.message());
                bfs::remove_all(fresh, ec);
                throw;
            }
        }
        bfs::remove_all(work, ec);
        throw;
    }
    boost::system::error_code ec;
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
        get_logger()->warn("The OFX plugin is installed, but the old one in {} could not be deleted: {}",
                           work.string(), plain_reason(e));
    }
}

// Creates the script with mkstemp (O_EXCL, mode 0600); empty on failure, with `why`.
std::string write_install_script(std::string& why) {
    std::error_code ec;
    const auto temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        why = "No temporary folder for the install script: " + ec.message();
        get_logger()->error("{}", why);
        return {};
    }
    std::string path = (temp_dir / "zemXXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        why = fmt::format("Could not create the install script in {}: {}", temp_dir.string(), std::strerror(errno));
        get_logger()->error("{}", why);
        return {};
    }
    const bool written = write_all(fd, k_install_script, std::strlen(k_install_script));
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = fmt::format("Could not write the install script {}: {}", path,
                          std::strerror(written ? errno : write_errno));
        get_logger()->error("{}", why);
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Runs the program and waits for it. Its standard error is read into `said` (the first 64 KiB).
// Exit code of the finished child, 1 when it cannot be read; -1 when it could not start (and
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
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
    // (the elevated script checks the same and refuses).
    if (!is_folder(src.string())) {
        direct_why = "Plugin source does not exist: " + src.string();
        get_logger()->error("{}", direct_why);
    } else {
        OfxStep at = OfxStep::make_plugins_folder;
        try {
            install_direct(src, plugins, dst, steps, at);
            return true;
        } catch (const std::exception& e) {
            fenk::core::utils::log_to_file(spdlog::level::err, "Direct OFX install failed: {}", e.what());
            const bool swapping = at == OfxStep::move_old_aside || at == OfxStep::move_new_in_place;
            direct_why = fmt::format("Could not {} the OFX plugin {} {}: {}", swapping ? "replace" : "copy",
                                     swapping ? "in" : "into", plugins_dir, plain_reason(e));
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

bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name, const std::string& elevation_program,
                                 std::string* why) {
    const bfs::path src = bfs::path(program_dir) / bundle_name;
    const bfs::path plugins(plugins_dir);
    const bfs::path dst = plugins / bundle_name;
    std::string outcome;

    const std::string script = write_install_script(outcome);
    if (script.empty()) {
        if (why) *why = outcome;
        return false;
    }

    std::string said;
    const int code = run_and_wait({elevation_program, "/bin/sh", script, src.string(), plugins.string(),
                                   dst.string()},
                                  said);
    ::unlink(script.c_str());
    if (code < 0) {
        get_logger()->error("{}", said);
        if (why) *why = said;
        return false;
    }
    // What the elevation program and the script said, in the system's words; the first line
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
