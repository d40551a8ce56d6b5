#include "HuevaneConfig/ofx_installer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/filesystem.hpp>

#include "core/log.h"
#include "core/utils.h"

extern char** environ;

namespace zem::config_app {
namespace bfs = boost::filesystem;
using fenk::core::utils::get_logger;

namespace {

// Runs as root: it must never interpret the paths, only pass them on as quoted arguments.
// The source check keeps a missing or non-folder source from replacing an installed bundle
// with something that is not one. -H follows a link given as the source (the bundle itself);
// links inside it are copied as links, as the direct copy does.
constexpr const char* k_install_script =
    "#!/bin/sh\n"
    "# Installs the OFX bundle: $1 source bundle, $2 plug-ins folder, $3 installed bundle.\n"
    "[ -d \"$1\" ] || exit 1\n"
    "rm -rf -- \"$3\" >/dev/null 2>&1 || exit 1\n"
    "mkdir -p -- \"$2\" >/dev/null 2>&1\n"
    "cp -RH -- \"$1\" \"$3\" >/dev/null\n"
    "exit $?\n";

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

// Creates the script with mkstemp (O_EXCL, mode 0600); empty on failure.
std::string write_install_script() {
    std::error_code ec;
    const auto temp_dir = std::filesystem::temp_directory_path(ec);
    if (ec) {
        get_logger()->error("No temporary folder for the install script: {}", ec.message());
        return {};
    }
    std::string path = (temp_dir / "zemXXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        get_logger()->error("Could not create the install script in {}: {}", temp_dir.string(),
                            std::strerror(errno));
        return {};
    }
    const bool written = write_all(fd, k_install_script, std::strlen(k_install_script));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        get_logger()->error("Could not write the install script {}", path);
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

// Exit code of the finished child, 1 when it cannot be read; -1 when it could not start.
int run_and_wait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        get_logger()->error("Could not start {}: {}", args[0], std::strerror(rc));
        return -1;
    }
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

bool copy_directory(const std::string& src_text, const std::string& dst_text, const FileCopied& file_copied) {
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
            if (bfs::is_symlink(bfs::symlink_status(target)) || bfs::exists(target)) bfs::remove_all(target);
            bfs::create_directories(target.parent_path());
            bfs::copy_symlink(from, target);
            continue;
        }
        const auto st = it->status();
        if (bfs::is_directory(st)) {
            bfs::create_directories(target);
        } else if (bfs::is_regular_file(st)) {
            bfs::create_directories(target.parent_path());
            bfs::copy_file(from, target, bfs::copy_options::overwrite_existing);
            // An overwritten file keeps its old mode otherwise; the bundle's binary must stay
            // executable.
            bfs::permissions(target, st.permissions());
            if (file_copied) file_copied(target.string());
        }
    }
    return true;
}

bool install_ofx_plugin(const std::string& program_dir, const std::string& plugins_dir,
                        const std::string& elevation_program, const FileCopied& file_copied) {
    const bfs::path src = bfs::path(program_dir) / ofx_bundle_name;
    const bfs::path dst = bfs::path(plugins_dir) / ofx_bundle_name;
    // The source first: what is installed stays unless there is a bundle to put in its place
    // (the elevated script checks the same and refuses).
    if (!is_folder(src.string())) {
        get_logger()->error("Plugin source does not exist: {}", src.string());
    } else {
        try {
            bfs::remove_all(dst);
            bfs::create_directories(bfs::path(plugins_dir));
            if (copy_directory(src.string(), dst.string(), file_copied)) return true;
        } catch (const std::exception& e) {
            fenk::core::utils::log_to_file(spdlog::level::err, "Direct OFX install failed: {}", e.what());
            get_logger()->error("Could not copy the OFX plugin into {}: {}", plugins_dir, fenk::core::utils::plain_reason(e));
        }
    }
    get_logger()->info("Asking for administrator rights to install OFX plugin...");
    return install_ofx_plugin_elevated(program_dir, plugins_dir, ofx_bundle_name, elevation_program);
}

bool install_ofx_plugin_elevated(const std::string& program_dir, const std::string& plugins_dir,
                                 const std::string& bundle_name, const std::string& elevation_program) {
    const bfs::path src = bfs::path(program_dir) / bundle_name;
    const bfs::path plugins(plugins_dir);
    const bfs::path dst = plugins / bundle_name;

    const std::string script = write_install_script();
    if (script.empty()) return false;

    const int code = run_and_wait({elevation_program, "/bin/sh", script, src.string(), plugins.string(),
                                   dst.string()});
    ::unlink(script.c_str());
    if (code < 0) return false;
    if (code != 0) get_logger()->info("The elevated install ended with exit code {}", code);

    const bool ok = code == 0 && path_exists(dst.string());
    get_logger()->info("{}", ok ? "Plugin updated" : "Update failed");
    return ok;
}

bool remove_ofx_plugin(const std::string& plugins_dir) {
    try {
        bfs::remove_all(bfs::path(plugins_dir) / ofx_bundle_name);
    } catch (const std::exception& e) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Could not remove OFX plugin: {}", e.what());
        get_logger()->error("Could not remove the OFX plugin from {}: {}", plugins_dir, fenk::core::utils::plain_reason(e));
        return false;
    }
    return true;
}

} // namespace zem::config_app
