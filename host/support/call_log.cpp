/*
 * Writes the host's call log and reads it back. The constructor opens the named file for
 * appending, and write turns an event and its fields into one line with escaped values and flushes
 * it at once. The text helpers format codes, rectangles and plane ranges for those values.
 * parse_call_log reverses the format by splitting lines into call_log_entry records with unescaped
 * values, and get and number then read fields with defaults for absent ones.
 */
#include "host/support/call_log.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/file_read.h"

namespace huevane::host {

call_log::call_log(const std::string& path) {
    if (path.empty()) return;
    // Appended to only when it is a regular file (or not there yet): a FIFO would hold the
    // run until someone reads it.
    const int fd = fenk::core::utils::open_regular_file_for_writing(path, O_APPEND, 0666, &m_error);
    if (fd >= 0) {
        m_file = ::fdopen(fd, "a");
        if (!m_file) {
            m_error = std::strerror(errno);
            ::close(fd);
        }
    }
    // An empty path returns above with m_ok left true, so ok() is false only when a named file
    // could not be opened.
    m_ok = m_file != nullptr;
}

call_log::~call_log() {
    if (m_file) std::fclose(m_file);
}

void call_log::write(std::string_view event, const std::vector<std::pair<std::string_view, std::string>>& fields) {
    if (!m_file) return;
    std::string line(event);
    for (const auto& [name, value] : fields) {
        line.push_back(' ');
        line.append(name);
        line.push_back('=');
        line.append(log_escape(value));
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);  // a crashing plug-in must not take the log with it
}

std::string log_escape(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        // Space and '=' are always escaped, which lets the parser split fields on spaces and each
        // field at its first '='; the value a b=c is written as a%20b%3Dc.
        if (c < 0x21 || c > 0x7E || c == '%' || c == '=') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string rect_text(const VRect& r) {
    return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
           std::to_string(r.right);
}

std::string planes_text(int lo, int hi) { return std::to_string(lo) + "-" + std::to_string(hi); }

std::string code_text(uint32 code) {
    std::string s;
    // The most significant byte comes first, so 0x77727030 gives wrp0. Any byte outside the
    // allowed set, such as 0x00, makes the whole code print as eight hex digits instead.
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (!std::isalnum(c) && c != '#' && c != '_' && c != '!') {
            char buf[9];
            std::snprintf(buf, sizeof buf, "%08X", code);
            return buf;
        }
        s.push_back(static_cast<char>(c));
    }
    return s;
}

std::string call_log_entry::get(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

long long call_log_entry::number(const std::string& name, long long fallback) const {
    auto v = get(name);
    long long out = fallback;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // An absent field reads as an empty string, which from_chars rejects. A partly numeric value
    // such as 12x fails the end check. Both cases give fallback.
    if (ec != std::errc() || p != v.data() + v.size()) return fallback;
    return out;
}

namespace {

std::string unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A '%' that is not followed by two hex digits, as in 100% at the end of a value, is kept
        // as a literal character.
        if (v[i] == '%' && i + 2 < v.size()) {
            unsigned value = 0;
            auto [p, ec] = std::from_chars(v.data() + i + 1, v.data() + i + 3, value, 16);
            if (ec == std::errc() && p == v.data() + i + 3) {
                out.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        out.push_back(v[i]);
    }
    return out;
}

} // namespace

std::vector<call_log_entry> parse_call_log(const std::string& text) {
    std::vector<call_log_entry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        call_log_entry e;
        std::size_t i = 0;
        bool first = true;
        // The <= lets the token after the last space be read; after that, i passes the end and the
        // loop stops.
        while (i <= line.size()) {
            auto sp = line.find(' ', i);
            if (sp == std::string_view::npos) sp = line.size();
            auto tok = line.substr(i, sp - i);
            // The first token is the event even when it is empty. Later tokens without '=' are
            // dropped, and a name given twice keeps its last value.
            if (first) {
                e.event = std::string(tok);
                first = false;
            } else if (!tok.empty()) {
                auto eq = tok.find('=');
                if (eq != std::string_view::npos)
                    e.fields[std::string(tok.substr(0, eq))] = unescape(tok.substr(eq + 1));
            }
            i = sp + 1;
        }
        out.push_back(std::move(e));
    }
    return out;
}

} // namespace huevane::host
