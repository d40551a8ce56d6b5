#pragma once
// A small JSON document model and a lenient recursive-descent parser for the built-in
// preset texts. Syntax errors print one line on stderr and yield a partial document;
// only the number conversions throw (std::invalid_argument / std::out_of_range).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace fenk::core::utils {

enum class json_kind : int { null = 0, object = 1, array = 2, string = 3, floating = 4, integral = 5, boolean = 6 };

class json_value {
public:
    using object_type = std::map<std::string, json_value>;  // keys compared as bytes
    using array_type = std::deque<json_value>;

    json_value(json_kind kind = json_kind::null);  // NOLINT: a kind converts to its empty value
    explicit json_value(double v);
    explicit json_value(std::int32_t v);
    explicit json_value(bool v);
    explicit json_value(std::string v);
    explicit json_value(const char* v) : json_value(std::string(v)) {}  // not the bool overload

    json_value(const json_value& other);  // deep copy
    json_value(json_value&& other) noexcept;
    json_value& operator=(const json_value& other);
    json_value& operator=(json_value&& other) noexcept;
    ~json_value();

    // Parses from the first character; text after the first complete value is ignored.
    static json_value load(std::string_view text);

    json_kind kind() const { return static_cast<json_kind>(m_payload.index()); }
    // A different kind frees the old payload and sets up the empty one; the same kind keeps it.
    void set_kind(json_kind kind);

    // Turns a non-object into an empty object, then returns the member (a null one is added).
    json_value& operator[](const std::string& key);
    // Turns a non-array into an empty array, grows it with nulls to hold index.
    json_value& operator[](unsigned index);

    bool has_key(const std::string& key) const;
    // A string's text through json_escape (ok = true); "" and ok = false for other kinds.
    std::string to_string(bool& ok) const;

    // Payload readers; each checks the kind.
    double as_floating() const;
    std::int32_t as_integral() const;
    bool as_boolean() const;
    const std::string& as_string() const;  // the raw text, unescaped
    const object_type& as_object() const;
    const array_type& as_array() const;
    object_type& as_object();
    array_type& as_array();

private:
    using payload = std::variant<std::monostate, std::unique_ptr<object_type>, std::unique_ptr<array_type>,
                                 std::unique_ptr<std::string>, double, std::int32_t, bool>;
    static payload empty_payload(json_kind kind);
    payload m_payload;
};

// Backslash-escapes '"', '\\', and \b \f \n \r \t; other bytes are copied unchanged.
std::string json_escape(std::string_view text);

// The parser. Each takes the whole text and a cursor that it advances; past the end of the
// text every function sees a terminating '\0' and never reads further.
json_value json_parse_next(std::string_view text, std::size_t& pos);
json_value json_parse_object(std::string_view text, std::size_t& pos);
json_value json_parse_array(std::string_view text, std::size_t& pos);
json_value json_parse_string(std::string_view text, std::size_t& pos);
json_value json_parse_number(std::string_view text, std::size_t& pos);
json_value json_parse_bool(std::string_view text, std::size_t& pos);
json_value json_parse_null(std::string_view text, std::size_t& pos);

} // namespace fenk::core::utils
