#pragma once
// Opening a person's file without ever waiting on it or disturbing what is there. A FIFO, a
// device or a folder named where a file is expected would block open() or read() until some
// other program acts (a FIFO for ever), or hand back bytes that are no file's; even a probing
// open of a FIFO lets the program writing into it go on, only to die of SIGPIPE when the
// reader closes. So the kind is learnt from a descriptor that opens nothing (O_PATH), and only
// a regular file (after links) is then opened, through that same descriptor. A file past the
// caller's limit is refused before a byte is read.
//
// How a caller reads a file with the checks:
//
//     std::string why;
//     const int fd = open_regular_file(path, &why, nullptr, k_max_bytes);
//     if (fd < 0) return refuse(path + ": " + why);  // "not a regular file (a FIFO)",
//                                                      // "too large (8.0 TB; ...)", "Permission denied"
//     const unique_fd file(fd);                        // closed on every way out
//
// or the whole file at once: read_regular_file(path, text, &why, k_max_bytes). Every reader
// passes a limit of its own, sized to what a sound file of its kind can hold.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fenk::core::utils {

// A descriptor that is closed when it goes out of scope.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : m_fd(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : m_fd(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // The descriptor, no longer closed here.
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// A descriptor (close-on-exec, blocking reads) of the regular file at `path`, links followed,
// or -1 with the reason in *why: the system's ("Permission denied"), "not a regular file (a
// FIFO)", or for a file of more than `max_bytes` "too large (...)". *info, when given, holds
// the opened file's status.
int open_regular_file(const std::string& path, std::string* why = nullptr, struct ::stat* info = nullptr,
                      std::uint64_t max_bytes = UINT64_MAX);

// The same as a stdio stream opened "rb"; nullptr with the reason in *why.
std::FILE* fopen_regular_file(const std::string& path, std::string* why = nullptr,
                              std::uint64_t max_bytes = UINT64_MAX);

// A descriptor for writing the regular file at `path` in place (a log, a dump), links
// followed unless `flags` holds O_NOFOLLOW, or -1 with the reason in *why. `flags` adds
// O_APPEND or O_TRUNC. A missing file is created with `mode` (before the umask), at the end
// of the links when `path` is a link whose file is not there yet (the rule replace_file
// follows); a loop of links or a chain of more than 40 is refused. What is there and is no
// regular file is refused without being opened: opening a FIFO for writing waits for a
// reader, or wakes one.
int open_regular_file_for_writing(const std::string& path, int flags, mode_t mode = 0644, std::string* why = nullptr);

// "not a regular file (a FIFO)", and so on for the kind of `mode` ("a link" for a link not
// followed).
std::string not_a_regular_file(mode_t mode);

// "too large (8.0 TB; at most 16.0 MB is read)".
std::string too_large(std::uint64_t size, std::uint64_t max_bytes);

// A size in a person's words: "512 bytes", "16.0 MB", "8.0 TB".
std::string size_in_words(std::uint64_t bytes);

// The lines of a text file as other tools write them: LF, CR LF and a CR alone (old Mac files)
// each end a line. Reads the descriptor (not owned) in blocks, so a file is never held whole;
// a line longer than `max_line` bytes is cut there and the rest of it skipped.
class line_reader {
public:
    explicit line_reader(int fd, std::size_t max_line = 64 * 1024) : m_fd(fd), m_max_line(max_line) {}

    // The next line without its end; false at the end of the file or after a read error.
    bool next(std::string& line);
    // The errno of a failed read, 0 when the end was the file's.
    int error() const { return m_error; }

private:
    bool fill();

    int m_fd;
    std::size_t m_max_line;
    std::string m_block;
    std::size_t m_at = 0;
    bool m_after_cr = false;  // a CR ended the last line: an LF right after it belongs to it
    bool m_end = false;
    int m_error = 0;
};

enum class read_status { ok, cannot_read, too_large };

// The whole regular file at `path` into `out`. A file of more than `max_bytes` is not read at
// all (too_large; it is never held whole); either failure has the reason in *why and leaves
// `out` as it was.
read_status read_regular_file(const std::string& path, std::string& out, std::string* why = nullptr,
                              std::uint64_t max_bytes = UINT64_MAX);

} // namespace fenk::core::utils
