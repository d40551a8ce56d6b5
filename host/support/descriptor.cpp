/*
 * Converts descriptors to and from the host's line-based text form. serialize_descriptor writes
 * the header, then one line per item of a supported type. parse_descriptor checks the header, then
 * reads each further line with a line_reader into a descriptor_item and stores it with put. It
 * also records keys seen more than once, which repeated_key_lines turns into messages for a
 * person. Reading errors are thrown internally as format_error and caught once, at the end of
 * parse_descriptor, which then reports the line number and returns nothing.
 */
#include "host/support/descriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "core/utils.h"

namespace huevane::host {
namespace {

constexpr std::string_view k_header = "huevane-descriptor 1";

// A code whose four bytes are printable and contain no quote or backslash, such as ClrS, is
// written as 'ClrS'. A code with any other byte is written as 0x followed by eight hex digits,
// which line_reader::code reads back exactly. A space is allowed, as in 'cnt ', because the reader
// takes four raw bytes between the quotes rather than a word.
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
        // Every byte outside ' '..'~', and every '"' or '\', becomes \xHH: a zero byte becomes
        // \x00 and a quote becomes \x22, the only escape form that quoted() accepts.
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

// Blanks between the words of a line, and around it: as a .cube file's, spaces and tabs.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view line) {
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    return line;
}

// A cursor over one trimmed line. Each read skips blanks first and throws format_error when the
// line runs out or the text has the wrong form.
class line_reader {
public:
    explicit line_reader(std::string_view line) : m_s(line) {}

    void skip_space() {
        while (m_i < m_s.size() && is_blank(m_s[m_i])) ++m_i;
    }
    bool at_end() {
        skip_space();
        return m_i == m_s.size();
    }
    // A code; `what` names it when the line ends before it ("the value of 'ClrS'").
    uint32 code(const std::string& what) {
        skip_space();
        if (m_i < m_s.size() && m_s[m_i] == '\'') {
            // The quoted form needs exactly four bytes between the quotes, so the closing quote
            // must sit five places after the opening one. Otherwise the whole blank-delimited word
            // is quoted in the refusal.
            if (m_i + 5 >= m_s.size() || m_s[m_i + 5] != '\'') {
                const auto start = m_i;
                while (m_i < m_s.size() && !is_blank(m_s[m_i])) ++m_i;
                throw format_error("bad code " + quoted_word(m_s.substr(start, m_i - start)) +
                                   ": a code is four characters in single quotes");
            }
            uint32 v = 0;
            for (int k = 1; k <= 4; ++k) v = (v << 8) | static_cast<unsigned char>(m_s[m_i + k]);
            m_i += 6;
            return v;
        }
        auto w = word(what);
        // Eight hexadecimal digits: anything else would read as another code.
        const bool hex = w.size() == 10 && w.substr(0, 2) == "0x" &&
                         std::all_of(w.begin() + 2, w.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!hex) throw format_error("bad code " + quoted_word(w));
        return static_cast<uint32>(std::strtoul(std::string(w.substr(2)).c_str(), nullptr, 16));
    }
    // The next word; `what` names it when the line ends before it.
    std::string_view word(const std::string& what) {
        skip_space();
        auto start = m_i;
        while (m_i < m_s.size() && !is_blank(m_s[m_i])) ++m_i;
        if (start == m_i) throw format_error("the line ends before " + what);
        return m_s.substr(start, m_i - start);
    }
    // The rest of the line after the value, for a refusal.
    std::string_view rest() {
        skip_space();
        return m_s.substr(m_i);
    }
    std::string quoted(const std::string& what) {
        skip_space();
        if (m_i >= m_s.size()) throw format_error("the line ends before " + what);
        if (m_s[m_i] != '"')
            throw format_error(what + " does not start with a double quote: " + quoted_word(m_s.substr(m_i)));
        ++m_i;
        std::string out;
        while (true) {
            if (m_i >= m_s.size()) throw format_error("unterminated string");
            char c = m_s[m_i++];
            if (c == '"') break;
            if (c == '\\') {
                const auto bad_escape = [&] {
                    return format_error("bad escape " + quoted_word(m_s.substr(m_i - 1, 4)) +
                                        " in the text: a byte is written \\xHH");
                };
                // The backslash has already been consumed, so 'x' and two digits must still fit on
                // the line. The refusal quotes up to four characters, starting at the backslash.
                if (m_i + 3 > m_s.size() || m_s[m_i] != 'x') throw bad_escape();
                auto hex = std::string(m_s.substr(m_i + 1, 2));
                if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                    !std::isxdigit(static_cast<unsigned char>(hex[1])))
                    throw bad_escape();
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

// A linear search keeps items in the order of their first appearance, so a key that is given again
// keeps its place and only its value changes.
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
    // The %a format writes the exact binary value as a hex float, which strtod reads back without
    // loss.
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
        // This continue applies to the for loop, so an item of any other type is left out
        // entirely, newline included.
        default: continue;
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<descriptor> parse_descriptor(std::string_view text, std::string* error) {
    // A file saved by another editor is the same action, read as a .cube file is: a byte-order
    // mark, LF, CR LF or CR alone for line ends, and blanks at either end of a line.
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int line_no = 0;
    descriptor d;
    std::map<uint32, int> first_line;  // key -> the line that gave it first
    try {
        if (pos == text.size())
            throw format_error("the file is empty, where an action file starts with the line '" +
                               std::string(k_header) + "'");
        bool header = false;
        while (pos < text.size()) {
            // CR and LF both end a line, and a CR LF pair is consumed as one: in a\r\nb, end is 1,
            // pos becomes 2 and then 3, so b starts the next line.
            auto end = text.find_first_of("\r\n", pos);
            if (end == std::string_view::npos) end = text.size();
            auto line = trim_blanks(text.substr(pos, end - pos));
            pos = end + 1;
            if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos;
            ++line_no;
            if (!header) {
                // After trimming, the first line must equal the header exactly. An empty or
                // byte-order-mark-only first line is refused rather than skipped.
                if (line != k_header)
                    throw format_error((line.empty() ? std::string("the first line is empty")
                                                     : "the first line is " + quoted_word(line)) +
                                       ", where an action file starts with the line '" + std::string(k_header) + "'");
                header = true;
                continue;
            }
            // Blank lines are skipped but still counted, so the numbers in errors and repeat
            // records match the lines a person sees in an editor.
            if (line.empty()) continue;
            line_reader r(line);
            descriptor_item item;
            item.key = r.code("a key");
            const std::string key = code_token(item.key);
            auto type = r.word("the type of " + key);
            const std::string value = "the value of " + key;
            if (type == "TEXT") {
                item.type = typeChar;
                item.text = r.quoted(value);
            } else if (type == "bool") {
                item.type = typeBoolean;
                auto v = r.word(value);
                if (v != "true" && v != "false")
                    throw format_error("bad boolean " + quoted_word(v) + " for " + key + ": true or false");
                item.flag = v == "true";
            } else if (type == "doub") {
                item.type = typeFloat;
                std::string v(r.word(value));
                char* endp = nullptr;
                errno = 0;
                // strtod accepts the %a text that serialize writes, as well as decimal text. The
                // end check refuses a word with anything left after the number, such as 1.5x.
                item.number = std::strtod(v.c_str(), &endp);
                if (endp != v.c_str() + v.size())
                    throw format_error("bad float " + quoted_word(v) + " for " + key + ": not a number");
                // "1e309" reads as an infinity; the filter sees only that, so the host keeps
                // the text to name the value as the action wrote it.
                if (errno == ERANGE && std::isinf(item.number)) item.text = v;
            } else if (type == "long") {
                item.type = typeInteger;
                std::string v(r.word(value));
                char* endp = nullptr;
                errno = 0;
                long long n = std::strtoll(v.c_str(), &endp, 10);
                // errno catches text past long long's range, and the bounds catch values past
                // int32's range, so 2147483648 is refused while -2147483648 is accepted.
                if (endp != v.c_str() + v.size() || errno != 0 || n < INT32_MIN || n > INT32_MAX)
                    throw format_error("bad integer " + quoted_word(v) + " for " + key +
                                       ": a whole number from -2147483648 to 2147483647");
                item.integer = static_cast<int32>(n);
            } else if (type == "enum") {
                item.type = typeEnumerated;
                item.enum_type = r.code("the enumeration type of " + key);
                item.enum_value = r.code(value);
            } else {
                throw format_error("unknown type " + quoted_word(type));
            }
            // Each type reads exactly one value, or two codes for enum; anything left on the line
            // is refused rather than ignored.
            if (!r.at_end()) throw format_error("trailing text " + quoted_word(r.rest()) + " after " + value);
            // The later value counts, as a host's descriptor holds one per key; the lines that
            // gave it are kept for the person to be told.
            if (auto at = first_line.find(item.key); at != first_line.end()) {
                auto seen = std::find_if(d.repeated.begin(), d.repeated.end(),
                                         [&](const repeated_key& k) { return k.key == item.key; });
                if (seen == d.repeated.end()) {
                    d.repeated.push_back({item.key, {at->second}});
                    seen = d.repeated.end() - 1;
                }
                seen->lines.push_back(line_no);
            } else {
                first_line.emplace(item.key, line_no);
            }
            d.put(std::move(item));
        }
        return d;
    } catch (const format_error& e) {
        // Every refusal thrown above is caught here and prefixed with its line number; the
        // descriptor built so far is discarded.
        if (error) *error = "descriptor line " + std::to_string(std::max(line_no, 1)) + ": " + e.what();
        return std::nullopt;
    }
}

std::vector<std::string> repeated_key_lines(const descriptor& d) {
    // A damaged or concatenated file may repeat thousands of keys: so many are named, the rest
    // counted.
    constexpr std::size_t named = 40;
    std::vector<std::string> out;
    // As parse_descriptor fills it, each entry holds at least two lines, so n is 2 or more, and
    // the wording is twice or N times.
    for (std::size_t i = 0; i < d.repeated.size() && i < named; ++i) {
        const repeated_key& k = d.repeated[i];
        const std::size_t n = k.lines.size();
        std::string lines;
        if (n <= 4) {
            for (std::size_t j = 0; j < n; ++j)
                lines += (j == 0 ? "" : j + 1 == n ? " and " : ", ") + std::to_string(k.lines[j]);
        } else {
            lines = std::to_string(k.lines[0]) + ", " + std::to_string(k.lines[1]) + ", ... and " +
                    std::to_string(k.lines.back());
        }
        out.push_back("the action gives the key " + code_token(k.key) + " " +
                      (n == 2 ? std::string("twice") : std::to_string(n) + " times") + ", in lines " + lines +
                      "; the filter is given the value of line " + std::to_string(k.lines.back()));
    }
    if (d.repeated.size() > named)
        out.push_back("the action gives " + std::to_string(d.repeated.size() - named) +
                      " more keys more than once; the filter is given the last value of each");
    return out;
}

} // namespace huevane::host
