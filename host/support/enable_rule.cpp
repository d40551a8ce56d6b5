/*
 * Evaluates an enable rule string to true or false in a single pass. tokenize splits the string
 * into numbers, names, parentheses, commas and operators. parser then walks the tokens by
 * recursive descent, computing values as it goes instead of building a tree. Precedence, loosest
 * first, is ||, then &&, then !, then a single comparison between primaries. Every problem is
 * raised as rule_error, which evaluate_enable_rule turns into an empty result with a message;
 * k_modes maps mode names to mode values in both directions.
 */
#include "host/support/enable_rule.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace huevane::host {
namespace {

constexpr std::array<std::pair<std::string_view, int16>, 18> k_modes{{
    {"BitmapMode", plugInModeBitmap},
    {"GrayScaleMode", plugInModeGrayScale},
    {"IndexedMode", plugInModeIndexedColor},
    {"RGBMode", plugInModeRGBColor},
    {"CMYKMode", plugInModeCMYKColor},
    {"HSLMode", plugInModeHSLColor},
    {"HSBMode", plugInModeHSBColor},
    {"MultichannelMode", plugInModeMultichannel},
    {"DuotoneMode", plugInModeDuotone},
    {"LabMode", plugInModeLabColor},
    {"Gray16Mode", plugInModeGray16},
    {"RGB48Mode", plugInModeRGB48},
    {"Lab48Mode", plugInModeLab48},
    {"CMYK64Mode", plugInModeCMYK64},
    {"DeepMultichannelMode", plugInModeDeepMultichannel},
    {"Duotone16Mode", plugInModeDuotone16},
    {"RGB96Mode", plugInModeRGB96},
    {"Gray32Mode", plugInModeGray32},
}};

struct rule_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class tok { end, number, ident, lparen, rparen, comma, op };

struct token {
    tok kind = tok::end;
    std::string text;
    std::int64_t value = 0;
};

std::vector<token> tokenize(std::string_view s) {
    std::vector<token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            token t{tok::number, {}, 0};
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                t.value = t.value * 10 + (s[i] - '0');
                // The bound is checked after each digit, so the value stays far inside the int64
                // range; any number of 14 digits or more is refused.
                if (t.value > (std::int64_t(1) << 40)) throw rule_error("number too large");
                t.text.push_back(s[i++]);
            }
            out.push_back(t);
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            token t{tok::ident, {}, 0};
            // A name may contain digits after its first character, so "Gray16Mode" is a single
            // identifier.
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                t.text.push_back(s[i++]);
            out.push_back(t);
        } else if (c == '(') {
            out.push_back({tok::lparen, "(", 0}), ++i;
        } else if (c == ')') {
            out.push_back({tok::rparen, ")", 0}), ++i;
        } else if (c == ',') {
            out.push_back({tok::comma, ",", 0}), ++i;
        } else {
            // Two-character operators are listed before their one-character prefixes, so "<=" is
            // taken whole rather than as "<" followed by an unexpected-character error at "=".
            static constexpr std::array<std::string_view, 9> ops{"||", "&&", "==", "!=", "<=", ">=", "!", "<", ">"};
            bool matched = false;
            for (auto op : ops) {
                if (s.substr(i, op.size()) == op) {
                    out.push_back({tok::op, std::string(op), 0});
                    i += op.size();
                    matched = true;
                    break;
                }
            }
            if (!matched) throw rule_error(std::string("unexpected character '") + c + "'");
        }
    }
    // The end token gives peek() a token at the last position, so the parser never reads past the
    // vector.
    out.push_back({tok::end, "", 0});
    return out;
}

class parser {
public:
    parser(std::vector<token> tokens, const enable_context& ctx) : m_t(std::move(tokens)), m_ctx(ctx) {}

    std::int64_t parse() {
        auto v = parse_or();
        // Leftover tokens are an error: "1 < 2 < 3" evaluates 1 < 2, then stops at the second "<",
        // which no level accepts.
        if (peek().kind != tok::end) throw rule_error("unexpected '" + peek().text + "'");
        return v;
    }

private:
    const token& peek() const { return m_t[m_pos]; }
    bool accept_op(std::string_view op) {
        if (peek().kind == tok::op && peek().text == op) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void expect(tok kind, const char* what) {
        if (peek().kind != kind) throw rule_error(std::string("expected ") + what);
        ++m_pos;
    }

    struct depth_guard {
        explicit depth_guard(int& d) : m_d(d) {
            // Depth is counted in parse_or and in parse_not, and each parenthesis level passes
            // through both; so 99 nested parentheses are accepted, and at the 100th parse_or
            // reaches depth 201 and throws.
            if (++m_d > 200) throw rule_error("rule nested too deeply");
        }
        ~depth_guard() { --m_d; }
        int& m_d;
    };

    std::int64_t parse_or() {
        depth_guard guard(m_depth);
        auto v = parse_and();
        while (accept_op("||")) {
            auto r = parse_and();
            // Both sides are always parsed and evaluated, with no short-circuit, so an unknown
            // name on the right fails even when the left side is true; the result is normalized to
            // 0 or 1.
            v = (v != 0 || r != 0) ? 1 : 0;
        }
        return v;
    }
    std::int64_t parse_and() {
        auto v = parse_not();
        while (accept_op("&&")) {
            auto r = parse_not();
            v = (v != 0 && r != 0) ? 1 : 0;
        }
        return v;
    }
    std::int64_t parse_not() {
        depth_guard guard(m_depth);
        if (accept_op("!")) return parse_not() == 0 ? 1 : 0;
        return parse_compare();
    }
    std::int64_t parse_compare() {
        auto a = parse_primary();
        // Only one comparison is taken here; an operator that is not a comparison, such as && or
        // ||, is left for the callers.
        if (peek().kind != tok::op) return a;
        auto op = peek().text;
        if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") {
            ++m_pos;
            auto b = parse_primary();
            if (op == "==") return a == b;
            if (op == "!=") return a != b;
            if (op == "<") return a < b;
            if (op == "<=") return a <= b;
            if (op == ">") return a > b;
            return a >= b;
        }
        return a;
    }
    std::int64_t parse_primary() {
        const token t = peek();
        if (t.kind == tok::number) {
            ++m_pos;
            return t.value;
        }
        if (t.kind == tok::lparen) {
            ++m_pos;
            auto v = parse_or();
            expect(tok::rparen, "')'");
            return v;
        }
        if (t.kind == tok::ident) {
            ++m_pos;
            // in is recognized only as a name token, so it cannot serve as a variable name;
            // in(...) stands in the place of a primary.
            if (t.text == "in") return parse_in();
            return identifier_value(t.text);
        }
        throw rule_error(t.kind == tok::end ? "unexpected end of rule" : "unexpected '" + t.text + "'");
    }
    std::int64_t parse_in() {
        expect(tok::lparen, "'(' after in");
        // The needle and each candidate are full expressions, and every candidate is evaluated
        // even after a match has been found.
        auto needle = parse_or();
        bool found = false;
        int candidates = 0;
        while (peek().kind == tok::comma) {
            ++m_pos;
            if (parse_or() == needle) found = true;
            ++candidates;
        }
        // A bare in (x), with nothing to compare x against, is refused.
        if (candidates == 0) throw rule_error("in () needs at least one candidate");
        expect(tok::rparen, "')' closing in (...)");
        return found ? 1 : 0;
    }
    std::int64_t identifier_value(const std::string& name) const {
        if (name == "true") return 1;
        if (name == "false") return 0;
        if (name == "PSHOP_ImageMode") return m_ctx.image_mode;
        if (name == "PSHOP_ImageDepth") return m_ctx.depth;
        // Mode names such as RGBMode evaluate to their mode numbers, so PSHOP_ImageMode == RGBMode
        // compares two numbers.
        if (auto m = image_mode_from_name(name)) return *m;
        throw rule_error("unknown name '" + name + "'");
    }

    std::vector<token> m_t;
    std::size_t m_pos = 0;
    int m_depth = 0;
    const enable_context& m_ctx;
};

} // namespace

std::optional<bool> evaluate_enable_rule(std::string_view rule, const enable_context& ctx, std::string* error) {
    try {
        parser p(tokenize(rule), ctx);
        // Any nonzero value counts as true, so a bare number such as 16 is a valid rule.
        return p.parse() != 0;
    } catch (const rule_error& e) {
        if (error) *error = std::string("enable rule: ") + e.what();
        return std::nullopt;
    }
}

std::optional<int16> image_mode_from_name(std::string_view name) {
    for (const auto& [n, m] : k_modes)
        if (n == name) return m;
    return std::nullopt;
}

std::string image_mode_name(int16 mode) {
    for (const auto& [n, m] : k_modes)
        if (m == mode) return std::string(n);
    // An unknown mode still gets a name: 42 gives "Mode42".
    return "Mode" + std::to_string(mode);
}

} // namespace huevane::host
