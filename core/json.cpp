/*
 * Implements json_value, a tagged value kept in a std::variant whose object, array and string
 * payloads sit behind unique_ptr, so copies rebuild every nested value while moves only hand the
 * pointers over. It also implements json_escape and a recursive-descent parser. load starts
 * json_parse_next at position zero, and that function picks a per-kind parser from the first
 * non-space character. Each parser advances the one shared cursor and returns whatever it could
 * read. Objects and arrays recurse through json_parse_next and count their nesting in a
 * thread-local depth.
 */
#include "core/json.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/debug_assert.h"

namespace fenk::core::utils {

// ---- value ----------------------------------------------------------------------------------

json_value::payload json_value::empty_payload(json_kind kind) {
    // The variant's alternatives are listed in the order of json_kind's values, so kind() is the
    // variant index and each case builds the alternative at that index.
    switch (kind) {
        case json_kind::null: return std::monostate{};
        case json_kind::object: return std::make_unique<object_type>();
        case json_kind::array: return std::make_unique<array_type>();
        case json_kind::string: return std::make_unique<std::string>();
        case json_kind::floating: return 0.0;
        case json_kind::integral: return std::int32_t{0};
        case json_kind::boolean: return false;
    }
    FENK_UNREACHABLE_MSG("unknown json kind");
}

json_value::json_value(json_kind kind) : m_payload(empty_payload(kind)) {}
json_value::json_value(double v) : m_payload(v) {}
json_value::json_value(std::int32_t v) : m_payload(v) {}
json_value::json_value(bool v) : m_payload(v) {}
json_value::json_value(std::string v) : m_payload(std::make_unique<std::string>(std::move(v))) {}

// Object and array copies copy each element through this constructor, so nesting of any depth is
// duplicated. A null source leaves the default monostate.
json_value::json_value(const json_value& other) {
    switch (other.kind()) {
        case json_kind::object: m_payload = std::make_unique<object_type>(other.as_object()); break;
        case json_kind::array: m_payload = std::make_unique<array_type>(other.as_array()); break;
        case json_kind::string: m_payload = std::make_unique<std::string>(other.as_string()); break;
        case json_kind::floating: m_payload = std::get<double>(other.m_payload); break;
        case json_kind::integral: m_payload = std::get<std::int32_t>(other.m_payload); break;
        case json_kind::boolean: m_payload = std::get<bool>(other.m_payload); break;
        case json_kind::null: break;
    }
}

// Setting other to null matters because a moved-from variant keeps its unique_ptr alternative with
// a null pointer, and as_string or as_object would then dereference it.
json_value::json_value(json_value&& other) noexcept : m_payload(std::move(other.m_payload)) {
    other.m_payload = std::monostate{};
}

// The copy is built before anything is replaced. If copying throws, this value is unchanged, and a
// source nested inside this value is still alive while it is copied.
json_value& json_value::operator=(const json_value& other) {
    if (this != &other) {
        json_value copy(other);
        m_payload = std::move(copy.m_payload);
    }
    return *this;
}

json_value& json_value::operator=(json_value&& other) noexcept {
    if (this != &other) {
        // Move out first: other may live inside this value's own payload.
        payload taken = std::move(other.m_payload);
        other.m_payload = std::monostate{};
        m_payload = std::move(taken);
    }
    return *this;
}

json_value::~json_value() = default;

json_value json_value::load(std::string_view text) {
    std::size_t pos = 0;
    return json_parse_next(text, pos);
}

void json_value::set_kind(json_kind kind) {
    // Keeping the payload for the same kind lets repeated operator[] calls add members without
    // wiping earlier ones.
    if (kind != this->kind()) m_payload = empty_payload(kind);
}

json_value& json_value::operator[](const std::string& key) {
    set_kind(json_kind::object);
    // For example, v["a"] on an integral 3 drops the 3 and leaves the object {"a": null}.
    return (*std::get<std::unique_ptr<object_type>>(m_payload))[key];
}

json_value& json_value::operator[](unsigned index) {
    set_kind(json_kind::array);
    auto& array = *std::get<std::unique_ptr<array_type>>(m_payload);
    // Example: size 2 and index 4 resize to 5, with entries 2 to 4 null. Widening before adding
    // one keeps the largest unsigned index from wrapping to zero where size_t is wider.
    if (array.size() <= index) array.resize(static_cast<std::size_t>(index) + 1);
    return array[index];
}

bool json_value::has_key(const std::string& key) const {
    // Unlike operator[], a non-object simply answers false and is not converted.
    return kind() == json_kind::object && as_object().count(key) != 0;
}

std::string json_value::to_string(bool& ok) const {
    // The object parser reads keys through this, so a key written with an escape in the text is
    // stored re-escaped: a parsed newline is kept as backslash and n.
    ok = kind() == json_kind::string;
    return ok ? json_escape(as_string()) : std::string();
}

double json_value::as_floating() const {
    // Apart from the assert, std::get throws std::bad_variant_access when the kind is wrong.
    FENK_ASSERT(kind() == json_kind::floating);
    return std::get<double>(m_payload);
}

std::int32_t json_value::as_integral() const {
    FENK_ASSERT(kind() == json_kind::integral);
    return std::get<std::int32_t>(m_payload);
}

bool json_value::as_boolean() const {
    FENK_ASSERT(kind() == json_kind::boolean);
    return std::get<bool>(m_payload);
}

const std::string& json_value::as_string() const {
    FENK_ASSERT(kind() == json_kind::string);
    return *std::get<std::unique_ptr<std::string>>(m_payload);
}

const json_value::object_type& json_value::as_object() const {
    FENK_ASSERT(kind() == json_kind::object);
    return *std::get<std::unique_ptr<object_type>>(m_payload);
}

const json_value::array_type& json_value::as_array() const {
    FENK_ASSERT(kind() == json_kind::array);
    return *std::get<std::unique_ptr<array_type>>(m_payload);
}

json_value::object_type& json_value::as_object() {
    FENK_ASSERT(kind() == json_kind::object);
    return *std::get<std::unique_ptr<object_type>>(m_payload);
}

json_value::array_type& json_value::as_array() {
    FENK_ASSERT(kind() == json_kind::array);
    return *std::get<std::unique_ptr<array_type>>(m_payload);
}

std::string json_escape(std::string_view text) {
    std::string out;
    // The input size is a lower bound, because every escape adds one byte.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c; break;
        }
    }
    return out;
}

// ---- parser ---------------------------------------------------------------------------------

namespace {

// The text as the parser sees it: a '\0' stands at and past its end, like a C string's
// terminator, so no look-ahead reads beyond the text.
char at(std::string_view text, std::size_t pos) { return pos < text.size() ? text[pos] : '\0'; }

void skip_space(std::string_view text, std::size_t& pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
}

void report(const char* message, std::string_view found) {
    // Each message ends in an opening quote; the found text and a closing quote complete it.
    std::fputs(message, stderr);
    std::fwrite(found.data(), 1, found.size(), stderr);
    std::fputs("'\n", stderr);
}

// At the end of the text the found character is '\0', and that single byte is written as it is.
void report(const char* message, char found) { report(message, std::string_view(&found, 1)); }

bool is_terminator(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ']' || c == '}';
}

double to_double(const std::string& s) {
    double v = 0;
    // Characters that from_chars does not consume are ignored, so the digits "1.2.3" give 1.2. The
    // errors are mapped to the exceptions std::stod would throw.
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::invalid_argument) throw std::invalid_argument("invalid stod argument");
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("stod argument out of range");
    return v;
}

std::int32_t to_int32(const std::string& s) {
    std::int32_t v = 0;
    // A lone "-" throws invalid_argument, and "3000000000" throws out_of_range.
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::invalid_argument) throw std::invalid_argument("invalid stol argument");
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("stol argument out of range");
    return v;
}

// Deeper nesting than any document of ours would exhaust the stack on hostile text.
constexpr int k_max_depth = 512;
// Thread-local, so parses on different threads count their nesting separately.
thread_local int t_depth = 0;

// RAII keeps the count right on every return path, including an exception from a number
// conversion.
struct depth_guard {
    depth_guard() { ++t_depth; }
    ~depth_guard() { --t_depth; }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;
};

} // namespace

json_value json_parse_next(std::string_view text, std::size_t& pos) {
    skip_space(text, pos);
    const char c = at(text, pos);
    if (c == '"') return json_parse_string(text, pos);
    if (c == '-' || (c >= '0' && c <= '9')) return json_parse_number(text, pos);
    if (c == '[') return json_parse_array(text, pos);
    if (c == 'f' || c == 't') return json_parse_bool(text, pos);
    if (c == 'n') return json_parse_null(text, pos);
    if (c == '{') return json_parse_object(text, pos);
    // The cursor is not advanced, so the caller stops at the same character. This includes the
    // '\0' seen at the end of the text.
    report("ERROR: Parse: Unknown starting character '", c);
    return json_value();
}

json_value json_parse_object(std::string_view text, std::size_t& pos) {
    // The guard is taken before the check, so this level is counted. Past the limit the cursor
    // jumps to the end of the text, and every enclosing parser then fails at '\0' and returns too.
    depth_guard depth;
    json_value object(json_kind::object);
    if (t_depth > k_max_depth) {
        report("ERROR: Parse: Nesting too deep at '", at(text, pos));
        pos = text.size();
        return object;
    }
    ++pos;  // '{'
    skip_space(text, pos);
    if (at(text, pos) == '}') {
        ++pos;
        return object;
    }
    for (;;) {
        bool ok = false;
        // A key that is not a string yields ok false and the empty text, and parsing goes on under
        // that key.
        const std::string key = json_parse_next(text, pos).to_string(ok);
        skip_space(text, pos);
        if (at(text, pos) != ':') {
            report("Error: Object: Expected colon, found '", at(text, pos));
            return object;
        }
        ++pos;
        skip_space(text, pos);
        // A key that is already there has its value replaced by the later one.
        object.as_object()[key] = json_parse_next(text, pos);
        skip_space(text, pos);
        const char c = at(text, pos);
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c == '}') {
            ++pos;
            return object;
        }
        // The members read so far are kept in the returned object.
        report("ERROR: Object: Expected comma, found '", c);
        return object;
    }
}

json_value json_parse_array(std::string_view text, std::size_t& pos) {
    depth_guard depth;
    json_value array(json_kind::array);
    if (t_depth > k_max_depth) {
        report("ERROR: Parse: Nesting too deep at '", at(text, pos));
        pos = text.size();
        return array;
    }
    ++pos;  // '['
    skip_space(text, pos);
    if (at(text, pos) == ']') {
        ++pos;
        return array;
    }
    for (;;) {
        array.as_array().push_back(json_parse_next(text, pos));
        skip_space(text, pos);
        const char c = at(text, pos);
        if (c == ',') {
            ++pos;
            continue;
        }
        if (c == ']') {
            ++pos;
            return array;
        }
        report("ERROR: Array: Expected ',' or ']', found '", c);
        // Unlike the object parser, this discards the elements already read and returns an empty
        // array.
        return json_value(json_kind::array);
    }
}

json_value json_parse_string(std::string_view text, std::size_t& pos) {
    std::string out;
    ++pos;  // opening quote
    while (pos < text.size() && text[pos] != '"') {
        const char c = text[pos];
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        const char e = at(text, pos + 1);
        switch (e) {
            case '"': out += '"'; break;
            case '/': out += '/'; break;
            case '\\': out += '\\'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                // Kept verbatim: the six characters \uXXXX stay in the text.
                for (std::size_t i = 2; i < 6; ++i) {
                    const char h = at(text, pos + i);
                    if (!std::isxdigit(static_cast<unsigned char>(h))) {
                        pos += i;
                        report("ERROR: String: Expected hex character in unicode escape, found '", h);
                        return json_value(json_kind::string);
                    }
                }
                out.append(text.substr(pos, 6));
                pos += 6;
                continue;
            }
            // Reached either at the end of the text or for a real NUL byte after a backslash. In
            // the second case the backslash is kept and the NUL is skipped by the advance of two.
            case '\0':
                if (pos + 1 >= text.size()) {  // a lone backslash ends the text
                    pos = text.size();
                    return json_value(std::move(out));
                }
                out += '\\';
                break;
            default: out += '\\'; break;
        }
        pos += 2;
    }
    if (pos < text.size()) ++pos;  // closing quote; an unterminated string ends with the text
    return json_value(std::move(out));
}

json_value json_parse_number(std::string_view text, std::size_t& pos) {
    std::string digits;
    bool floating = false;
    // The digits, '-' and '.' are gathered in any order, and a '.' anywhere makes the number
    // floating.
    for (char c = at(text, pos); c == '-' || c == '.' || (c >= '0' && c <= '9'); c = at(text, ++pos)) {
        if (c == '.') floating = true;
        digits += c;
    }
    bool has_exponent = false;
    std::string exponent;
    if (const char c = at(text, pos); c == 'e' || c == 'E') {
        has_exponent = true;
        ++pos;
        // Only a '-' sign is taken; a '+' is not a terminator, so the number is rejected.
        if (at(text, pos) == '-') exponent += text[pos++];
        for (char d = at(text, pos); d >= '0' && d <= '9'; d = at(text, ++pos)) exponent += d;
        if (!is_terminator(at(text, pos))) {
            report("ERROR: Number: Expected a number for exponent, found '", at(text, pos));
            return json_value();
        }
    } else if (!is_terminator(c)) {
        report("ERROR: Number: unexpected character '", c);
        return json_value();
    }
    // The cursor stands on the terminator, which the caller reads.
    const double scale = has_exponent ? std::pow(10.0, to_int32(exponent)) : 1.0;
    if (floating) return json_value(to_double(digits) * scale);
    // An integer with an exponent becomes floating: "2e2" gives 200.0, not an integral 200.
    if (has_exponent) return json_value(static_cast<double>(to_int32(digits)) * scale);
    // Plain digits such as "42" give the integral 42.
    return json_value(to_int32(digits));
}

json_value json_parse_bool(std::string_view text, std::size_t& pos) {
    // Clamping the cursor keeps substr from throwing std::out_of_range when the cursor is past the
    // end.
    const std::string_view rest = text.substr(std::min(pos, text.size()));
    // Only the prefix is matched: "trueX" gives true and leaves the cursor on X for the caller to
    // reject.
    if (rest.substr(0, 4) == "true") {
        pos += 4;
        return json_value(true);
    }
    if (rest.substr(0, 5) == "false") {
        pos += 5;
        return json_value(false);
    }
    report("ERROR: Bool: Expected 'true' or 'false', found '", rest.substr(0, 5));
    return json_value();
}

json_value json_parse_null(std::string_view text, std::size_t& pos) {
    const std::string_view rest = text.substr(std::min(pos, text.size()));
    if (rest.substr(0, 4) == "null") {
        pos += 4;
    } else {
        // On a mismatch the cursor stays put and null is still returned.
        report("ERROR: Null: Expected 'null', found '", rest.substr(0, 4));
    }
    return json_value();
}

} // namespace fenk::core::utils
