#include "host/support/descriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/utils.h"

namespace huevane::host {
namespace {

constexpr std::string_view k_header = "huevane-descriptor 1";

std::string code_token(uint32 code) {
    std::string s = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E || c == '\'' || c == '\\') {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", code);
            return buf;
        }
        s.push_back(static_cast<char>(c));
    }
    return s + "'";
}

std::string string_token(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string s = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            s += "\\x";
            s.push_back(hex[c >> 4]);
            s.push_back(hex[c & 15]);
        } else {
            s.push_back(static_cast<char>(c));
        }
    }
    return s + "\"";
}

struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A word of the file as a refusal quotes it: the file may hold anything, and the refusal
// reaches a terminal.
std::string quoted_word(std::string_view word) { return "'" + fenk::core::utils::short_quote(word) + "'"; }

class line_reader {
public:
    explicit line_reader(std::string_view line) : m_s(line) {}

    void skip_space() {
        while (m_i < m_s.size() && m_s[m_i] == ' ') ++m_i;
    }
    bool at_end() {
        skip_space();
        return m_i == m_s.size();
    }
    uint32 code() {
        skip_space();
        if (m_i < m_s.size() && m_s[m_i] == '\'') {
            if (m_i + 5 >= m_s.size() || m_s[m_i + 5] != '\'') throw format_error("bad code");
            uint32 v = 0;
            for (int k = 1; k <= 4; ++k) v = (v << 8) | static_cast<unsigned char>(m_s[m_i + k]);
            m_i += 6;
            return v;
        }
        auto w = word();
        // Eight hexadecimal digits: anything else would read as another code.
        const bool hex = w.size() == 10 && w.substr(0, 2) == "0x" &&
                         std::all_of(w.begin() + 2, w.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex) throw format_error("bad code " + quoted_word(w));
        return static_cast<uint32>(std::strtoul(std::string(w.substr(2)).c_str(), nullptr, 16));
    }
    std::string_view word() {
        skip_space();
        auto start = m_i;
        while (m_i < m_s.size() && m_s[m_i] != ' ') ++m_i;
        if (start == m_i) throw format_error("missing value");
        return m_s.substr(start, m_i - start);
    }
    std::string quoted() {
        skip_space();
        if (m_i >= m_s.size() || m_s[m_i] != '"') throw format_error("expected a quoted string");
        ++m_i;
        std::string out;
        while (true) {
            if (m_i >= m_s.size()) throw format_error("unterminated string");
            char c = m_s[m_i++];
            if (c == '"') break;
            if (c == '\\') {
                if (m_i + 3 > m_s.size() || m_s[m_i] != 'x') throw format_error("bad escape");
                auto hex = std::string(m_s.substr(m_i + 1, 2));
                if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(hex[1])))
                    throw format_error("bad escape");
                out.push_back(static_cast<char>(std::strtoul(hex.c_str(), nullptr, 16)));
                m_i += 3;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

private:
    std::string_view m_s;
    std::size_t m_i = 0;
};

} // namespace

const descriptor_item* descriptor::find(uint32 key) const {
    for (const auto& i : items)
        if (i.key == key) return &i;
    return nullptr;
}

void descriptor::put(descriptor_item item) {
    for (auto& i : items) {
        if (i.key == item.key) {
            i = std::move(item);
            return;
        }
    }
    items.push_back(std::move(item));
}

std::string serialize_descriptor(const descriptor& d) {
    std::string out(k_header);
    out.push_back('\n');
    char buf[64];
    for (const auto& i : d.items) {
        out += code_token(i.key);
        switch (i.type) {
        case typeChar: out += " TEXT " + string_token(i.text); break;
        case typeBoolean: out += i.flag ? " bool true" : " bool false"; break;
        case typeFloat:
            std::snprintf(buf, sizeof buf, " doub %a", i.number);
            out += buf;
            break;
        case typeInteger: out += " long " + std::to_string(i.integer); break;
        case typeEnumerated: out += " enum " + code_token(i.enum_type) + " " + code_token(i.enum_value); break;
        default: continue;
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<descriptor> parse_descriptor(std::string_view text, std::string* error) {
    // A file saved by an editor on Windows is the same action: a byte-order mark and CR LF
    // line ends are read past.
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int line_no = 0;
    descriptor d;
    try {
        bool header = false;
        while (pos < text.size()) {
            auto end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            auto line = text.substr(pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            pos = end + 1;
            ++line_no;
            if (!header) {
                if (line != k_header) throw format_error("not a descriptor (bad first line)");
                header = true;
                continue;
            }
            if (line.empty()) continue;
            line_reader r(line);
            descriptor_item item;
            item.key = r.code();
            auto type = r.word();
            if (type == "TEXT") {
                item.type = typeChar;
                item.text = r.quoted();
            } else if (type == "bool") {
                item.type = typeBoolean;
                auto v = r.word();
                if (v != "true" && v != "false") throw format_error("bad boolean");
                item.flag = v == "true";
            } else if (type == "doub") {
                item.type = typeFloat;
                std::string v(r.word());
                char* endp = nullptr;
                errno = 0;
                item.number = std::strtod(v.c_str(), &endp);
                if (endp != v.c_str() + v.size()) throw format_error("bad float");
            } else if (type == "long") {
                item.type = typeInteger;
                std::string v(r.word());
                char* endp = nullptr;
                errno = 0;
                long long n = std::strtoll(v.c_str(), &endp, 10);
                if (endp != v.c_str() + v.size() || errno != 0 || n < INT32_MIN || n > INT32_MAX)
                    throw format_error("bad integer");
                item.integer = static_cast<int32>(n);
            } else if (type == "enum") {
                item.type = typeEnumerated;
                item.enum_type = r.code();
                item.enum_value = r.code();
            } else {
                throw format_error("unknown type " + quoted_word(type));
            }
            if (!r.at_end()) throw format_error("trailing text");
            d.put(std::move(item));
        }
        if (!header) throw format_error("empty descriptor");
        return d;
    } catch (const format_error& e) {
        if (error) *error = "descriptor line " + std::to_string(line_no) + ": " + e.what();
        return std::nullopt;
    }
}

} // namespace huevane::host
