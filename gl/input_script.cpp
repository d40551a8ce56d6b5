// The parser of input scripts, the test seam that plays a person at the keyboard.
#include <X11/Xlib.h>

#include <charconv>
#include <cmath>
#include <string>

#include "gl/dialog.h"

namespace fenk::gl {

namespace {

using cmd = script_command;

// Strips spaces, tabs and carriage returns from both ends, so a line ending in CRLF loses its
// '\r'; the result is a view into the caller's text, not a copy.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Words separated by blanks; "double quotes" keep blanks inside one word.
bool split_words(std::string_view s, std::vector<std::string>& out) {
    // Appends each word to out; a quoted word runs to the next quote with no escapes, so `"a b"`
    // gives the single word a b and `""` gives an empty word, while a quote inside an unquoted
    // word stays part of it.
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
        if (i >= s.size()) {
            break;
        }
        std::string word;
        if (s[i] == '"') {
            const std::size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) {
                return false;
            }
            word = std::string(s.substr(i + 1, end - i - 1));
            i = end + 1;
            // Text glued to a closing quote, as in `"a"b`, fails the line instead of starting a
            // new word.
            if (i < s.size() && s[i] != ' ' && s[i] != '\t') {
                return false;
            }
        } else {
            const std::size_t start = i;
            while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
                ++i;
            }
            word = std::string(s.substr(start, i - start));
        }
        out.push_back(std::move(word));
    }
    return true;
}

// from_chars accepts '-' but not '+', so one leading '+' is dropped here; "+-5" is refused so a
// sign cannot be doubled, and the whole text must be used, so "12px" or an overflowing number
// fails.
bool parse_int(std::string_view s, int& v) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') {
            return false;
        }
    }
    if (s.empty()) {
        return false;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Same form as parse_int; the isfinite check refuses "inf" and "nan", which from_chars would
// otherwise accept.
bool parse_double(std::string_view s, double& v) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && p == s.data() + s.size() && std::isfinite(v);
}

// "@name" is an anchor (a lone "@" falls through and fails for lack of a comma); "x,y" is absolute
// and "+3,-4" relative. Both halves must agree on having a sign, so "+3,4" fails, and "-5,+2"
// gives a relative point with x -5 and y 2.
bool parse_point(std::string_view s, cmd::point& p) {
    if (s.size() > 1 && s.front() == '@') {
        p.how = cmd::point::form::anchor;
        p.anchor = std::string(s.substr(1));
        return true;
    }
    const std::size_t comma = s.find(',');
    if (comma == std::string_view::npos) {
        return false;
    }
    const std::string_view xs = s.substr(0, comma);
    const std::string_view ys = s.substr(comma + 1);
    auto is_signed = [](std::string_view t) { return !t.empty() && (t.front() == '+' || t.front() == '-'); };
    if (is_signed(xs) != is_signed(ys)) {
        return false;
    }
    if (!parse_int(xs, p.x) || !parse_int(ys, p.y)) {
        return false;
    }
    p.how = is_signed(xs) ? cmd::point::form::relative : cmd::point::form::absolute;
    return true;
}

// Names match exactly and are case-sensitive; b is left unchanged when none matches.
bool parse_button(std::string_view s, int& b) {
    static constexpr std::pair<std::string_view, mouse_button> k_buttons[] = {
        {"left", mouse_button::left}, {"right", mouse_button::right}, {"middle", mouse_button::middle},
        {"x1", mouse_button::x1},     {"x2", mouse_button::x2},
    };
    for (const auto& [name, value] : k_buttons) {
        if (s == name) {
            b = static_cast<int>(value);
            return true;
        }
    }
    return false;
}

// Single lowercase letters and four modifier names pass directly; anything else must be an X
// keysym name such as "Return", so "A" is checked by XStringToKeysym.
bool valid_key_name(const std::string& name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        return true;
    }
    if (name == "space" || name == "ctrl" || name == "shift" || name == "alt") {
        return true;
    }
    return XStringToKeysym(name.c_str()) != NoSymbol;
}

struct verb_name {
    std::string_view name;
    cmd::verb verb;
};

// Verb words match exactly and case-sensitively; "Click" is an unknown command.
constexpr verb_name k_verbs[] = {
    {"move", cmd::verb::move},       {"press", cmd::verb::press},
    {"release", cmd::verb::release}, {"click", cmd::verb::click},
    {"double-click", cmd::verb::double_click}, {"drag", cmd::verb::drag},
    {"wheel", cmd::verb::wheel},     {"key", cmd::verb::key},
    {"key-down", cmd::verb::key_down}, {"key-up", cmd::verb::key_up},
    {"text", cmd::verb::text},       {"wait", cmd::verb::wait},
    {"resize", cmd::verb::resize},   {"screenshot", cmd::verb::screenshot},
    {"expect", cmd::verb::expect},   {"print", cmd::verb::print},
    {"close", cmd::verb::close},     {"answer-dialog", cmd::verb::answer_dialog},
    {"wait-close", cmd::verb::wait_close},
};

// The rest of a line after its first word, with quotes around it dropped.
std::string rest_of_line(std::string_view line, std::string_view verb) {
    // Assumes the line starts with the verb. Quotes are dropped only when they stand at both ends,
    // so `text "a b"` gives a b, while `text "a` keeps its quote.
    std::string_view rest = trim(line.substr(verb.size()));
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        rest = rest.substr(1, rest.size() - 2);
    }
    return std::string(rest);
}

// Parses one non-empty, non-comment line; returns an error text or "".
std::string parse_line(std::string_view line, cmd& c) {
    // The caller passes a trimmed, non-empty line, so the verb is everything before the first
    // blank or tab.
    std::vector<std::string> w;
    const std::size_t first_end = line.find_first_of(" \t");
    const std::string_view verb_text = line.substr(0, first_end);
    const verb_name* v = nullptr;
    for (const auto& e : k_verbs) {
        if (e.name == verb_text) {
            v = &e;
        }
    }
    if (v == nullptr) {
        return "unknown command '" + std::string(verb_text) + "'";
    }
    c.what = v->verb;
    // text and screenshot take the rest of the line as it is.
    if (c.what == cmd::verb::text || c.what == cmd::verb::screenshot) {
        c.name = rest_of_line(line, verb_text);
        if (c.name.empty()) {
            return std::string(verb_text) + " needs " + (c.what == cmd::verb::text ? "a text" : "a file name");
        }
        return {};
    }
    if (!split_words(line, w)) {
        return "unbalanced quotes";
    }
    // The line is trimmed and non-empty, so w holds at least the verb and args cannot wrap below
    // zero.
    const std::size_t args = w.size() - 1;
    auto count_error = [&](const char* form) { return std::string(verb_text) + " takes " + form; };

    switch (c.what) {
    case cmd::verb::move:
        if (args != 1) {
            return count_error("one point");
        }
        if (!parse_point(w[1], c.from)) {
            return "bad point '" + w[1] + "'";
        }
        return {};
    case cmd::verb::press:
    case cmd::verb::release:
    case cmd::verb::click:
    case cmd::verb::double_click:
    // A button is optional and may come before or after the points; only the first button word
    // counts, so a second "left" is read as a point and fails. Non-drag verbs take zero or one
    // point, into from; drag needs exactly two, into from and to.
    case cmd::verb::drag: {
        const bool drag = c.what == cmd::verb::drag;
        int points = 0;
        bool have_button = false;
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (!have_button && parse_button(w[i], c.button)) {
                have_button = true;
                continue;
            }
            cmd::point p;
            if (!parse_point(w[i], p)) {
                return "bad point or button '" + w[i] + "'";
            }
            // Checked before storing, so a surplus point fails at once rather than overwriting
            // one.
            if (points >= (drag ? 2 : 1)) {
                return drag ? count_error("two points and a button") : count_error("one point and a button");
            }
            (points == 0 ? c.from : c.to) = std::move(p);
            ++points;
        }
        if (drag && points != 2) {
            return count_error("two points");
        }
        return {};
    }
    // The notch count may carry either sign but not zero; the point is optional and, when absent,
    // c.from is untouched.
    case cmd::verb::wheel:
        if (args < 1 || args > 2) {
            return count_error("a notch count and a point");
        }
        if (!parse_int(w[1], c.amount) || c.amount == 0) {
            return "bad notch count '" + w[1] + "'";
        }
        if (args == 2 && !parse_point(w[2], c.from)) {
            return "bad point '" + w[2] + "'";
        }
        return {};
    case cmd::verb::key:
    case cmd::verb::key_down:
    case cmd::verb::key_up:
        if (args != 1) {
            return count_error("one key");
        }
        if (!valid_key_name(w[1])) {
            return "unknown key '" + w[1] + "'";
        }
        c.key = w[1];
        return {};
    case cmd::verb::wait:
        // Zero frames is allowed; any argument error gives the same message.
        if (args != 1 || !parse_int(w[1], c.amount) || c.amount < 0) {
            return count_error("a frame count (0 or more)");
        }
        return {};
    case cmd::verb::resize:
        // Both sides are bounded to 1..16384, so "resize 0 100" and "resize 20000 100" fail.
        if (args != 2 || !parse_int(w[1], c.amount) || !parse_int(w[2], c.amount2) || c.amount < 1 ||
            c.amount2 < 1 || c.amount > 16384 || c.amount2 > 16384) {
            return count_error("a width and a height (1 to 16384)");
        }
        return {};
    // With a tolerance the value must parse as a number, but it stays in c.value as text; parsing
    // it only checks it.
    case cmd::verb::expect:
        if (args < 2 || args > 3) {
            return count_error("a name, a value and an optional tolerance");
        }
        c.name = w[1];
        c.value = w[2];
        if (args == 3) {
            double tol = 0.0;
            double value = 0.0;
            if (!parse_double(w[3], tol) || tol < 0.0) {
                return "bad tolerance '" + w[3] + "'";
            }
            if (!parse_double(c.value, value)) {
                return "a tolerance needs a numeric value, not '" + c.value + "'";
            }
            c.tolerance = tol;
        }
        return {};
    case cmd::verb::print:
        if (args != 1) {
            return count_error("one name");
        }
        c.name = w[1];
        return {};
    case cmd::verb::wait_close:
        // Any number of names is accepted, including none.
        c.names.assign(w.begin() + 1, w.end());
        return {};
    case cmd::verb::close:
        if (args != 0) {
            return count_error("nothing");
        }
        return {};
    // c.key holds the choice ("cancel", "open" or "save") and c.name the path; a quoted path may
    // contain blanks, but an empty `""` path is refused.
    case cmd::verb::answer_dialog:
        if (args == 1 && w[1] == "cancel") {
            c.key = w[1];
            return {};
        }
        if (args == 2 && (w[1] == "open" || w[1] == "save") && !w[2].empty()) {
            c.key = w[1];
            c.name = w[2];
            return {};
        }
        return count_error("open PATH, save PATH or cancel");
    // Every verb in k_verbs has a case above.
    default:
        return {};
    }
}

} // namespace

script_parse_result parse_input_script(std::string_view text) {
    script_parse_result result;
    int number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++number;
        // Only a '#' that starts the trimmed line makes a comment; a later '#' is part of a word.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        cmd c;
        c.line = number;
        if (std::string error = parse_line(line, c); !error.empty()) {
            result.commands.clear();
            result.error = "line " + std::to_string(number) + ": " + error;
            return result;
        }
        result.commands.push_back(std::move(c));
    }
    return result;
}

} // namespace fenk::gl
