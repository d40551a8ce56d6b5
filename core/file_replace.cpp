#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/file_read.h"
#include "core/utils.h"

namespace fenk::core::utils {

namespace {
// The kernel's own bound on a chain of links.
constexpr int k_max_links = 40;
} // namespace

std::string replaced_path(const std::string& target) {
    namespace fs = std::filesystem;
    // A longer chain (a loop) is refused by replacement_refusal.
    fs::path path(target);
    // 40 links may be followed: the 41st hop is still read as a plain path.
    for (int hop = 0; hop <= k_max_links; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(path, ec)) return path.string();
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return path.string();
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return target;
}

std::string replacement_refusal(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        // Renaming over the first link of a loop would put a plain file where the person's
        // link was.
        if (errno == ELOOP)
            return target + ": a loop of links, or a chain of more than " + std::to_string(k_max_links) + " (" +
                   std::strerror(ELOOP) + "); left as it is";
        return {};
    }
    if (S_ISREG(st.st_mode)) return {};
    const std::string real = replaced_path(target);
    const std::string what = real == target ? std::string("is ") : "leads to " + real + ", which is ";
    return target + ": " + what + not_a_regular_file(st.st_mode) + "; left as it is";
}

file_replacement::file_replacement(const std::string& target, unsigned mode)
    : m_named(target), m_target(replaced_path(target)) {
    namespace fs = std::filesystem;
    const fs::path t(m_target);
    if (target.empty() || !t.has_filename()) {
        m_error = target + ": not a file name";
        return;
    }
    // Renaming over a FIFO or a device node would put a file in its place (as root, over
    // /dev/null for one).
    if (std::string refusal = replacement_refusal(target); !refusal.empty()) {
        m_error = std::move(refusal);
        return;
    }
    const fs::path dir = t.has_parent_path() ? t.parent_path() : fs::path(".");
    // Hidden, and named after the target, so a left-over after a crash says whose it was.
    // (Appended piece by piece: g++ 12 warns of an overlap that cannot happen in a chain of
    // string concatenations that starts with a literal.)
    const std::string stem = (dir / ".").string() + t.filename().string() + ".";
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        std::string path = stem;
        path.append(random_string(8)).append(".part");
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
        if (m_fd >= 0) {
            m_path = path;
        } else if (errno != EEXIST) {
            fail(target, "cannot create a file in its folder");
            return;
        }
    }
    if (m_fd < 0) {
        fail(target, "cannot create a file in its folder");
        return;
    }
    // The replacement keeps the permissions the person gave the old file.
    struct stat st {};
    if (::stat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(m_fd, st.st_mode & 07777);
}

file_replacement::~file_replacement() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_path.empty() && !m_committed) ::unlink(m_path.c_str());
}

void file_replacement::fail(const std::string& path, const char* what) {
    if (m_error.empty()) m_error = path + ": " + what + " (" + std::strerror(errno) + ")";
}

bool file_replacement::write(const void* data, std::size_t size) {
    if (m_fd < 0 || !m_error.empty()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(m_named, "write failed");
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool file_replacement::commit() {
    if (m_fd < 0 || !m_error.empty() || m_committed) return false;
    if (::fsync(m_fd) != 0) {
        fail(m_named, "write failed");
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail(m_named, "write failed");
        return false;
    }
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        fail(m_named, "cannot replace the file");
        return false;
    }
    m_committed = true;
    return true;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string* error, unsigned mode) {
    file_replacement out(path, mode);
    const bool ok = out.write(bytes) && out.commit();
    if (!ok && error) *error = out.error();
    return ok;
}

} // namespace fenk::core::utils
