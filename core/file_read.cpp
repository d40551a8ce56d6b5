#include "core/file_read.h"

#include "core/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fenk::core::utils {

unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int unique_fd::release() { return std::exchange(m_fd, -1); }

void unique_fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

std::string not_a_regular_file(mode_t mode) {
    const char* kind = S_ISLNK(mode)    ? "a link"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("not a regular file (") + kind + ")";
}

std::string size_in_words(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    for (value /= 1024.0; value >= 1024.0 && unit + 1 < std::size(units); value /= 1024.0) ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

namespace {
// "16,777,217 bytes".
std::string exact_size(std::uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits + (bytes == 1 ? " byte" : " bytes");
}
} // namespace

std::string too_large(std::uint64_t size, std::uint64_t max_bytes) {
    std::string size_text = size_in_words(size), max_text = size_in_words(max_bytes);
    // A file just past the limit rounds to the limit's own figure: then the bytes tell them apart.
    if (size_text == max_text) {
        size_text = exact_size(size);
        max_text = exact_size(max_bytes);
    }
    return "too large (" + size_text + "; at most " + max_text + " is read)";
}

namespace {

int refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return -1;
}

int refuse_errno(std::string* why) { return refuse(why, std::strerror(errno)); }

// The kernel follows at most 40 links in a row; the words replace_file gives for the same.
std::string link_loop() {
    return std::string("a loop of links, or a chain of more than 40 (") + std::strerror(ELOOP) + ")";
}

// Opens the file that `probe` (an O_PATH descriptor of a regular file, whose status is
// `checked`) stands for, never by its name again: a FIFO put at the name meanwhile is not the
// file that was checked, and is not touched.
int reopen(const unique_fd& probe, const std::string& path, const struct ::stat& checked, int flags,
           std::string* why) {
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", probe.get());
    const int fd = ::open(proc, flags | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) return fd;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return refuse_errno(why);
    // No /proc: by the name, without waiting, and kept only while it is still the file checked.
    unique_fd named(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!named) return refuse_errno(why);
    struct ::stat st {};
    if (::fstat(named.get(), &st) != 0) return refuse_errno(why);
    if (st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
        return refuse(why, S_ISREG(st.st_mode) ? "replaced while it was opened" : not_a_regular_file(st.st_mode));
    // The stdio and stream readers on top expect the ordinary flags.
    const int current = ::fcntl(named.get(), F_GETFL);
    if (current < 0 || ::fcntl(named.get(), F_SETFL, current & ~O_NONBLOCK) != 0) return refuse_errno(why);
    return named.release();
}

// An O_PATH descriptor of `path` (links followed) whose status is in `st`: nothing is opened,
// so a FIFO's writer stays where it waits and a device is not woken.
unique_fd probe_path(const std::string& path, struct ::stat& st, int flags = 0) {
    unique_fd probe(::open(path.c_str(), O_PATH | O_CLOEXEC | flags));
    if (probe && ::fstat(probe.get(), &st) != 0) probe.reset();
    return probe;
}

int open_for_reading(const std::string& path, std::string* why, struct ::stat* info, std::uint64_t max_bytes,
                     bool& too_big) {
    too_big = false;
    struct ::stat st {};
    const unique_fd probe = probe_path(path, st);
    if (!probe) return refuse_errno(why);
    if (!S_ISREG(st.st_mode)) return refuse(why, not_a_regular_file(st.st_mode));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        too_big = true;
        return refuse(why, too_large(static_cast<std::uint64_t>(st.st_size), max_bytes));
    }
    const int fd = reopen(probe, path, st, O_RDONLY, why);
    if (fd >= 0 && info) *info = st;
    return fd;
}

} // namespace

int open_regular_file(const std::string& path, std::string* why, struct ::stat* info, std::uint64_t max_bytes) {
    bool too_big = false;
    return open_for_reading(path, why, info, max_bytes, too_big);
}

std::FILE* fopen_regular_file(const std::string& path, std::string* why, std::uint64_t max_bytes) {
    unique_fd fd(open_regular_file(path, why, nullptr, max_bytes));
    if (!fd) return nullptr;
    std::FILE* f = ::fdopen(fd.get(), "rb");
    if (!f) {
        refuse_errno(why);
        return nullptr;
    }
    fd.release();
    return f;
}

int open_regular_file_for_writing(const std::string& path, int flags, mode_t mode, std::string* why) {
    // Each round either finds what is there or creates a file where nothing was; another
    // program creating the file between the two is met by the next round.
    const int no_follow = flags & O_NOFOLLOW;  // a link at the name is then refused as a link
    flags &= ~O_NOFOLLOW;
    for (int round = 0; round < 3; ++round) {
        struct ::stat st {};
        const unique_fd probe = probe_path(path, st, no_follow);
        if (probe) {
            if (!S_ISREG(st.st_mode)) return refuse(why, not_a_regular_file(st.st_mode));
            return reopen(probe, path, st, O_WRONLY | flags, why);
        }
        if (errno == ELOOP && !no_follow) return refuse(why, link_loop());
        if (errno != ENOENT) return refuse_errno(why);
        // A link whose file is not there yet is written through, as a replaced file is: the
        // file it leads to is created, the link stays.
        const std::string created = no_follow ? path : replaced_path(path);
        // O_EXCL: only a new regular file, never a node someone put here since.
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | flags, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return refuse_errno(why);
    }
    return refuse(why, std::strerror(EEXIST));
}

read_status read_regular_file(const std::string& path, std::string& out, std::string* why, std::uint64_t max_bytes) {
    struct ::stat st {};
    bool too_big = false;
    const unique_fd fd(open_for_reading(path, why, &st, max_bytes, too_big));
    if (!fd) return too_big ? read_status::too_large : read_status::cannot_read;
    std::string text;
    // The size is a hint only (the file may shrink or grow meanwhile), and a caller without a
    // limit of its own must not have a sparse file reserve its whole size.
    constexpr std::uint64_t k_max_reserve = 64ull << 20;
    text.reserve(static_cast<std::size_t>(std::min(static_cast<std::uint64_t>(st.st_size), k_max_reserve)));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            // A file that grows while it is read is held to the same limit.
            if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
                refuse(why, too_large(text.size() + static_cast<std::size_t>(n), max_bytes));
                return read_status::too_large;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            refuse_errno(why);
            return read_status::cannot_read;
        }
    }
    out = std::move(text);
    return read_status::ok;
}

bool line_reader::fill() {
    if (m_end) return false;
    m_block.resize(1 << 16);
    for (;;) {
        const ssize_t n = ::read(m_fd, m_block.data(), m_block.size());
        if (n > 0) {
            m_block.resize(static_cast<std::size_t>(n));
            m_at = 0;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) m_error = errno;
        m_block.clear();
        m_at = 0;
        m_end = true;
        return false;
    }
}

bool line_reader::next(std::string& line) {
    line.clear();
    bool any = false;  // a last line without an end still counts
    for (;;) {
        if (m_at == m_block.size() && !fill()) return any;
        if (m_after_cr) {
            m_after_cr = false;
            if (m_block[m_at] == '\n') ++m_at;
            continue;
        }
        const char* from = m_block.data() + m_at;
        const char* end = m_block.data() + m_block.size();
        const char* stop = from;
        while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        const std::size_t room = m_max_line - std::min(line.size(), m_max_line);
        line.append(from, std::min(static_cast<std::size_t>(stop - from), room));
        any = true;
        m_at = static_cast<std::size_t>(stop - m_block.data());
        if (stop == end) continue;
        m_after_cr = *stop == '\r';
        ++m_at;
        return true;
    }
}

} // namespace fenk::core::utils
