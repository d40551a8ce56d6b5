/*
 * Implements the shared helpers over POSIX, Boost.Filesystem and the utf8 library. Paths come from
 * the environment: app_data_dir reads XDG_DATA_HOME, then HOME, then the password database, and
 * product_dir joins the product folder below it. Most file helpers take error codes and report
 * failure as false or 0; last_write_time throws instead. ring_format hands out slots of one static
 * block that all threads share.
 */
#include "core/utils.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <utf8.h>

#include "core/file_read.h"

// Passed to posix_spawnp so that xdg-open inherits this process's environment.
extern char** environ;

namespace fenk::core::utils {
namespace fs = boost::filesystem;

std::string get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // An unset variable and an empty one both give "", so callers cannot tell them apart.
    return v ? std::string(v) : std::string();
}

std::string app_data_dir(bool /*common*/) {
    // A relative XDG_DATA_HOME is ignored, as the XDG convention says: it would put the
    // product folder (logs, config.json) wherever the process happens to be started.
    std::string dir = get_env("XDG_DATA_HOME");
    // Example: XDG_DATA_HOME="data" is relative and dropped, so with HOME=/home/u the result is
    // "/home/u/.local/share"; with no absolute home anywhere the result is "".
    if (dir.empty() || dir.front() != '/') {
        dir.clear();
        auto home = get_env("HOME");
        if (home.empty() || home.front() != '/') {
            if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                home = pw->pw_dir;
            else
                home.clear();
        }
        if (!home.empty()) dir = join_path(home, ".local", "share");
    }
    return fs::path(dir).string();
}

std::string product_dir() { return join_path(app_data_dir(false), "Huevane"); }

// Examples: ("a", "b") gives "a/b", ("a/", "/b") gives "a/b" with one slash dropped, and ("", "b")
// gives "b".
std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // Only insert a separator where neither side has one.
    const bool a_sep = a.back() == '/';
    const bool b_sep = b.front() == '/';
    if (a_sep && b_sep) return a + b.substr(1);
    if (a_sep || b_sep) return a + b;
    return a + "/" + b;
}

std::string join_path(const std::string& a, const std::string& b, const std::string& c) {
    return join_path(join_path(a, b), c);
}

bool file_exists(const std::string& path) {
    boost::system::error_code ec;
    // The error_code overload does not throw, so a path that cannot be queried, for example for
    // lack of permission, reads as missing.
    return fs::exists(fs::path(path), ec) && !ec;
}

std::int64_t last_write_time(const std::string& path) {
    // The throwing overload; Boost returns a time_t, which is widened here.
    return static_cast<std::int64_t>(fs::last_write_time(fs::path(path)));
}

bool create_directories(const std::string& path) {
    boost::system::error_code ec;
    fs::create_directories(fs::path(path), ec);
    return !ec;
}

std::string parent_path(const std::string& path) { return fs::path(path).parent_path().string(); }

std::uint32_t read_file(const std::string& path, std::vector<std::uint8_t>& buffer, std::uint64_t max_bytes) {
    // A FIFO or a folder is refused like a missing file; past 4 GiB the count could not say it.
    std::string bytes;
    // max_bytes is clamped to UINT32_MAX so that a size that passes always fits the return type.
    if (read_regular_file(path, bytes, nullptr, std::min<std::uint64_t>(max_bytes, UINT32_MAX)) != read_status::ok)
        return 0;
    const auto size = bytes.size();
    // The reservation covers the old contents plus the file, so the insert at the front needs at
    // most one allocation; any old bytes end up behind the file's bytes.
    if (buffer.capacity() < size) buffer.reserve(size + buffer.size());
    buffer.insert(buffer.begin(), bytes.begin(), bytes.end());
    return static_cast<std::uint32_t>(size);
}

std::string short_quote(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    std::size_t i = 0;
    while (i < text.size() && chars < max_chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of a well-formed UTF-8 sequence starting here, 0 when it is not one.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length > 1) {
            // A sequence cut off by the end of the text or with bad continuation bytes is treated
            // as a single bad byte, and scanning resumes at the next byte.
            if (i + length > text.size() || !utf8::is_valid(text.begin() + i, text.begin() + i + length)) length = 0;
        }
        // Tab passes; other C0 controls and DEL become "?". Each "?" counts as one character.
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F) && c != '\t')) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
        ++chars;
    }
    // Example: "abcdef" with max_chars 3 gives "abc…"; "abc" with 3 gives "abc" alone.
    if (i < text.size()) out += "\u2026";
    return out;
}

std::string temp_file_path() {
    // Each % becomes a random hexadecimal digit, so the name is sixteen of them in four groups.
    return (fs::temp_directory_path() / fs::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
}

bool open_in_shell(const std::string& path) {
    // An argument vector, never a shell: the path cannot change what runs.
    std::string prog = "xdg-open";
    std::string arg = path;
    char* argv[] = {prog.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for xdg-open; a failure to spawn reports false.
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    // The call blocks until xdg-open exits; a signal or a nonzero exit status gives false.
    if (::waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string out;
    // The library's checked conversion throws on input that is not valid UTF-8.
    utf8::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string utf16_to_utf8(const std::u16string& text) {
    std::string out;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string path_to_utf8(const std::u16string& path) { return utf16_to_utf8(path); }

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern leaves the text as it is.
    if (from.empty()) return;
    boost::algorithm::replace_all(text, from, to);
}

std::string replace_all_copy(std::string text, const std::string& from, const std::string& to) {
    replace_all(text, from, to);
    return text;
}

// Examples with ",": "a,,b" gives {"a", "", "b"}, "a," gives {"a", ""}, and "" gives {}.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (separator.empty()) return {text};
    std::size_t start = 0;
    for (;;) {
        auto pos = text.find(separator, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string random_string(std::size_t length) {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // One generator per thread, seeded once, so no lock is needed.
    thread_local std::mt19937 gen{std::random_device{}()};
    // 0 to 61 covers the 62 letters and digits; the 63rd array element is the terminating NUL.
    std::uniform_int_distribution<int> dist(0, 61);
    std::string out(length, '0');
    for (auto& c : out) c = alphabet[dist(gen)];
    return out;
}

namespace {
// 1,024 slots of 1,024 bytes each.
constexpr std::size_t k_ring_size = 1'048'576;
constexpr std::size_t k_slot_size = 1'024;
std::atomic<std::uint32_t> g_ring_counter{0};
char* ring_block() {
    static auto block = std::make_unique<char[]>(k_ring_size);
    return block.get();
}
} // namespace

const char* ring_format(const char* format, ...) {
    // Example: a counter of 3,072 gives slot 3. Because 2^32 is a multiple of 2^20, the uint32
    // counter wraps without breaking slot alignment.
    const std::size_t offset = g_ring_counter.fetch_add(k_slot_size) % k_ring_size;
    char* slot = ring_block() + offset;
    va_list args;
    va_start(args, format);
    // Longer output is cut to 1,023 characters plus the NUL.
    const int n = std::vsnprintf(slot, k_slot_size, format, args);
    va_end(args);
    // On an encoding error the slot is left holding "" rather than stale text.
    if (n < 0) slot[0] = '\0';
    return slot;
}

// std::filesystem_error derives from std::system_error, so it has to be tested first to keep its
// path.
std::string plain_reason(const std::exception& e) {
    const auto with_path = [](const std::string& why, const std::string& path) {
        return path.empty() ? why : why + " (" + path + ")";
    };
    if (const auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return with_path(fe->code().message(), fe->path1().string());
    if (const auto* fe = dynamic_cast<const boost::filesystem::filesystem_error*>(&e))
        return with_path(fe->code().message(), fe->path1().string());
    if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory";
    return "an unexpected error (the log file has its details)";
}

} // namespace fenk::core::utils
