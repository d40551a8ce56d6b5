#pragma once
// Paths, files, text and timing utilities shared by every component.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace fenk::core::utils {

// --- paths and files -------------------------------------------------------------------

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share. `common` has no
// machine-wide counterpart worth using here and is accepted for callers' sake.
std::string app_data_dir(bool common = false);
// The product folder below app_data_dir: ".../Huevane".
std::string product_dir();

std::string join_path(const std::string& a, const std::string& b);
std::string join_path(const std::string& a, const std::string& b, const std::string& c);
std::string get_env(const std::string& name);
bool file_exists(const std::string& path);
// Seconds since 1970; throws the file-system library's error when the path cannot be queried.
std::int64_t last_write_time(const std::string& path);
bool create_directories(const std::string& path);
std::string parent_path(const std::string& path);
// Puts the whole file at the front of `buffer` and returns its size; 0 and the buffer
// unchanged when the file cannot be opened, is no regular file or is larger than `max_bytes`
// (a colour profile or a cache file: 256 MB is far beyond either).
constexpr std::uint64_t k_read_file_max_bytes = 256ull << 20;
std::uint32_t read_file(const std::string& path, std::vector<std::uint8_t>& buffer,
                        std::uint64_t max_bytes = k_read_file_max_bytes);
// A new unique name in the temporary folder; no file is created.
std::string temp_file_path();

// Opens a file or folder in the desktop's file browser (xdg-open, spawned without a shell).
bool open_in_shell(const std::string& path);

// --- text --------------------------------------------------------------------------------

std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);
std::string path_to_utf8(const std::u16string& path);
void replace_all(std::string& text, const std::string& from, const std::string& to);
std::string replace_all_copy(std::string text, const std::string& from, const std::string& to);
std::vector<std::string> split(const std::string& text, const std::string& separator);
bool starts_with(const std::string& text, const std::string& prefix);
std::string random_string(std::size_t length);
// A piece of a person's text fit to quote back in a message: at most `max_chars` characters
// of it, then "…" when there was more; control characters and bytes that are no UTF-8 become
// "?", so a line of a damaged file cannot flood or garble a terminal.
std::string short_quote(std::string_view text, std::size_t max_chars = 60);
// Why an operation failed, in a person's words: the system's reason (and the path of a
// file-system error), "not enough memory", or a plain line pointing at the log. A library's
// own text (with its function names) belongs in the log file only.
std::string plain_reason(const std::exception& e);

// printf-style formatting into a process-wide ring of 1,024 slots of 1,024 bytes. The text
// stays valid until 1,024 later calls; callers copy it at once.
const char* ring_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- timing ------------------------------------------------------------------------------

class scoped_timer_ms {
public:
    explicit scoped_timer_ms(int& target) : m_target(&target), m_start(std::chrono::steady_clock::now()) {}
    ~scoped_timer_ms() {
        *m_target = static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - m_start).count() / 1'000'000);
    }
    scoped_timer_ms(const scoped_timer_ms&) = delete;
    scoped_timer_ms& operator=(const scoped_timer_ms&) = delete;

private:
    int* m_target;
    std::chrono::steady_clock::time_point m_start;
};

class scoped_timer_us {
public:
    explicit scoped_timer_us(int& target) : m_target(&target), m_start(std::chrono::steady_clock::now()) {}
    ~scoped_timer_us() {
        *m_target = static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now() - m_start).count() / 1'000);
    }
    scoped_timer_us(const scoped_timer_us&) = delete;
    scoped_timer_us& operator=(const scoped_timer_us&) = delete;

private:
    int* m_target;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace fenk::core::utils
