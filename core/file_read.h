#pragma once
// Opening a file to read it without ever waiting on it. A FIFO, a device or a folder named
// where a file is expected would block open() or read() until some other program acts (a
// FIFO for ever), or hand back bytes that are no file's: every reader of the system opens
// through here and refuses what is not a regular file after links.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fenk::core::utils {

// A descriptor (close-on-exec, blocking reads) of the regular file at `path`, links followed,
// or -1 with the reason in *why: the system's ("Permission denied") or "not a regular file
// (a FIFO)". *info, when given, holds the opened file's status.
int open_regular_file(const std::string& path, std::string* why = nullptr, struct ::stat* info = nullptr);

// The same as a stdio stream opened "rb"; nullptr with the reason in *why.
std::FILE* fopen_regular_file(const std::string& path, std::string* why = nullptr);

// "not a regular file (a FIFO)", and so on for the kind of `mode`.
std::string not_a_regular_file(mode_t mode);

enum class read_status { ok, cannot_read, too_large };

// The whole regular file at `path` into `out`. A file of more than `max_bytes` is not read at
// all (too_large; it is never held whole); cannot_read has the reason in *why.
read_status read_regular_file(const std::string& path, std::string& out, std::string* why = nullptr,
                              std::uint64_t max_bytes = UINT64_MAX);

} // namespace fenk::core::utils
