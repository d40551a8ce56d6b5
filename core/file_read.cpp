#include "core/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fenk::core::utils {

std::string not_a_regular_file(mode_t mode) {
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return std::string("not a regular file (") + kind + ")";
}

int open_regular_file(const std::string& path, std::string* why, struct ::stat* info) {
    // O_NONBLOCK: opening a FIFO for reading waits for a writer; opening a tape or a
    // terminal may wait on the device. Nothing is read before the kind is known.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return -1;
    }
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = not_a_regular_file(st.st_mode);
        ::close(fd);
        return -1;
    }
    // A regular file never blocks, but the stdio and stream readers on top expect the
    // ordinary flags.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (info) *info = st;
    return fd;
}

std::FILE* fopen_regular_file(const std::string& path, std::string* why) {
    const int fd = open_regular_file(path, why);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
    }
    return f;
}

read_status read_regular_file(const std::string& path, std::string& out, std::string* why, std::uint64_t max_bytes) {
    struct ::stat st {};
    const int fd = open_regular_file(path, why, &st);
    if (fd < 0) return read_status::cannot_read;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return read_status::too_large;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // A file that grows while it is read is held to the same limit.
            if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
                ::close(fd);
                return read_status::too_large;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            if (why) *why = std::strerror(errno);
            ::close(fd);
            return read_status::cannot_read;
        }
    }
    ::close(fd);
    out = std::move(text);
    return read_status::ok;
}

} // namespace fenk::core::utils
