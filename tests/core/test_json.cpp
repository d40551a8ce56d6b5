// The JSON value and its lenient parser: results, the error lines on stderr, and the
// conversion errors that escape load().
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/json.h"

using namespace fenk::core::utils;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Holds the loaded value together with everything load() wrote to stderr, so a test can check the
// result and the error lines in one step.
struct parsed {
    json_value value;
    std::string err;
};

// Capture starts before load() and is read only after it returns, so every error line the parse
// prints lands in err; the value is moved out because it may hold a whole tree.
parsed load_capturing(std::string_view text) {
    CaptureStderr();
    json_value v = json_value::load(text);
    return {std::move(v), GetCapturedStderr()};
}

} // namespace

TEST(Json, ParsesValuesOfEveryKind) {
    // The leading space and trailing newline around the object are skipped without any error; all
    // eleven members are kept, so o.size() is 11.
    const auto [v, err] = load_capturing(
        " {\"i\": -42, \"f\": 2.5, \"e\": -3e2, \"E\": 2E3, \"n\": -1.5e-1, \"t\": true, \"b\": false,"
        " \"z\": null, \"s\": \"x\\\"y\", \"a\": [1, [], {}], \"o\": {\"k\": \"v\"}}\n");
    EXPECT_EQ(err, "");
    ASSERT_EQ(v.kind(), json_kind::object);
    const auto& o = v.as_object();
    // A number without '.' or an exponent stays integral, as "i" shows; any fraction or exponent
    // makes it floating.
    EXPECT_EQ(o.size(), 11u);
    EXPECT_EQ(o.at("i").kind(), json_kind::integral);
    EXPECT_EQ(o.at("i").as_integral(), -42);
    EXPECT_EQ(o.at("f").kind(), json_kind::floating);
    EXPECT_DOUBLE_EQ(o.at("f").as_floating(), 2.5);
    EXPECT_EQ(o.at("e").kind(), json_kind::floating);  // an integral with exponent is floating
    EXPECT_DOUBLE_EQ(o.at("e").as_floating(), -300.0);
    EXPECT_DOUBLE_EQ(o.at("E").as_floating(), 2000.0);
    EXPECT_DOUBLE_EQ(o.at("n").as_floating(), -0.15);
    EXPECT_TRUE(o.at("t").as_boolean());
    EXPECT_FALSE(o.at("b").as_boolean());
    EXPECT_EQ(o.at("z").kind(), json_kind::null);
    EXPECT_EQ(o.at("s").as_string(), "x\"y");
    ASSERT_EQ(o.at("a").as_array().size(), 3u);
    EXPECT_EQ(o.at("a").as_array()[1].kind(), json_kind::array);
    EXPECT_EQ(o.at("a").as_array()[2].kind(), json_kind::object);
    EXPECT_TRUE(o.at("o").has_key("k"));
}

// Each array element gets its own numeric kind, so 1 stays integral beside 2.5 and -3e2.
TEST(Json, ArrayOfMixedNumbers) {
    const auto [v, err] = load_capturing("[1, 2.5, -3e2]");
    EXPECT_EQ(err, "");
    const auto& a = v.as_array();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].kind(), json_kind::integral);
    EXPECT_EQ(a[0].as_integral(), 1);
    EXPECT_EQ(a[1].kind(), json_kind::floating);
    EXPECT_DOUBLE_EQ(a[1].as_floating(), 2.5);
    EXPECT_EQ(a[2].kind(), json_kind::floating);
    EXPECT_DOUBLE_EQ(a[2].as_floating(), -300.0);
}

// The second "a" overwrites the first rather than adding a member, so the object has one entry
// holding 2.
TEST(Json, LaterMemberWithTheSameKeyWins) {
    const auto v = json_value::load("{\"a\": 1, \"a\": 2}");
    ASSERT_EQ(v.as_object().size(), 1u);
    EXPECT_EQ(v.as_object().at("a").as_integral(), 2);
}

TEST(Json, StringEscapes) {
    struct Case { std::string_view json; std::string text; };
    const Case cases[] = {
        {R"("\u00e9")", "\\u00e9"},      // kept as six characters, not decoded
        {R"("\uABcd!")", "\\uABcd!"},
        {R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
        {R"("a\qb")", "a\\b"},           // an unknown escape keeps the backslash, drops the letter
        {R"("")", ""},
        {"\"unterminated", "unterminated"},  // ends with the text
        {"\"ends in \\", "ends in "},
    };
    // Each of these inputs, including the unterminated ones, must print nothing and still yield a
    // string; an open string simply ends where the text does.
    for (const auto& c : cases) {
        const auto [v, err] = load_capturing(c.json);
        EXPECT_EQ(err, "") << c.json;
        ASSERT_EQ(v.kind(), json_kind::string) << c.json;
        EXPECT_EQ(v.as_string(), c.text) << c.json;
    }
}

// Object keys are kept raw, unlike string values: the key written "a\"b" is stored with its
// backslash, so looking it up by the decoded a"b fails. The key 7 is not a string, so its member
// is stored under the empty key and still holds 3.
TEST(Json, ObjectKeysKeepTheirEscapesAndNonStringKeysAreEmpty) {
    const auto v = json_value::load(R"({"a\"b": 1, "c\td": 2, 7: 3})");
    EXPECT_TRUE(v.has_key("a\\\"b"));
    EXPECT_TRUE(v.has_key("c\\td"));
    EXPECT_FALSE(v.has_key("a\"b"));
    ASSERT_TRUE(v.has_key(""));
    EXPECT_EQ(v.as_object().at("").as_integral(), 3);
}

// Parsing stops after the first complete value; the rest of the text is never examined, so "{}{"
// is an object with no error.
TEST(Json, TextAfterTheFirstValueIsIgnored) {
    struct Case { std::string_view json; json_kind kind; };
    const Case cases[] = {
        {"true xyz", json_kind::boolean}, {"null]]", json_kind::null}, {"{}{", json_kind::object},
        {"[] 5", json_kind::array},       {"\"a\" \"b\"", json_kind::string},
    };
    for (const auto& c : cases) {
        const auto [v, err] = load_capturing(c.json);
        EXPECT_EQ(err, "") << c.json;
        EXPECT_EQ(v.kind(), c.kind) << c.json;
    }
}

TEST(Json, SyntaxErrorsPrintTheirLineAndGiveThePartialResult) {
    using namespace std::string_literals;
    // The std::string literal suffix keeps the embedded '\0' in each expected message; a plain
    // char pointer would end the text at that zero.
    struct Case { std::string_view json; std::string err; json_kind kind; std::size_t size; };
    // Inner errors print first, then the enclosing array or object reports the character it
    // stopped on. The partial object keeps members read before the failure: in {"a": 1, "b": [1
    // 2], "c": 3} "a" and "b" stay, so the size is 2. In {"a": the key is added before its value
    // fails, so the size is 1.
    const Case cases[] = {
        // A number that ends the text sees the terminating zero.
        {"5", "ERROR: Number: unexpected character '\0'\n"s, json_kind::null, 0},
        {"-7x", "ERROR: Number: unexpected character 'x'\n", json_kind::null, 0},
        {"1e+5 ", "ERROR: Number: Expected a number for exponent, found '+'\n", json_kind::null, 0},
        {"1e5", "ERROR: Number: Expected a number for exponent, found '\0'\n"s, json_kind::null, 0},
        {"x", "ERROR: Parse: Unknown starting character 'x'\n", json_kind::null, 0},
        {"", "ERROR: Parse: Unknown starting character '\0'\n"s, json_kind::null, 0},
        {"+1", "ERROR: Parse: Unknown starting character '+'\n", json_kind::null, 0},
        {"tru", "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n", json_kind::null, 0},
        {"fals3]", "ERROR: Bool: Expected 'true' or 'false', found 'fals3'\n", json_kind::null, 0},
        {"nul", "ERROR: Null: Expected 'null', found 'nul'\n", json_kind::null, 0},
        {"nil  ", "ERROR: Null: Expected 'null', found 'nil '\n", json_kind::null, 0},
        {R"("\u12G4")", "ERROR: String: Expected hex character in unicode escape, found 'G'\n",
         json_kind::string, 0},
        {R"("\u12)", "ERROR: String: Expected hex character in unicode escape, found '\0'\n"s,
         json_kind::string, 0},
        {"[1 2]", "ERROR: Array: Expected ',' or ']', found '2'\n", json_kind::array, 0},
        {"[1, 2",
         "ERROR: Number: unexpected character '\0'\n"
         "ERROR: Array: Expected ',' or ']', found '\0'\n"s,
         json_kind::array, 0},
        {"[1x]",
         "ERROR: Number: unexpected character 'x'\n"
         "ERROR: Array: Expected ',' or ']', found 'x'\n",
         json_kind::array, 0},
        {"[1,",
         "ERROR: Parse: Unknown starting character '\0'\n"
         "ERROR: Array: Expected ',' or ']', found '\0'\n"s,
         json_kind::array, 0},
        {R"({"a" 1})", "Error: Object: Expected colon, found '1'\n", json_kind::object, 0},
        {R"({"a": 1 "b": 2})", "ERROR: Object: Expected comma, found '\"'\n", json_kind::object, 1},
        {R"({"a": 1, "b": [1 2], "c": 3})",
         "ERROR: Array: Expected ',' or ']', found '2'\n"
         "ERROR: Object: Expected comma, found '2'\n",
         json_kind::object, 2},
        {R"({"a":)",
         "ERROR: Parse: Unknown starting character '\0'\n"
         "ERROR: Object: Expected comma, found '\0'\n"s,
         json_kind::object, 1},
        {"{", "ERROR: Parse: Unknown starting character '\0'\nError: Object: Expected colon, found '\0'\n"s,
         json_kind::object, 0},
    };
    for (const auto& c : cases) {
        const auto [v, err] = load_capturing(c.json);
        EXPECT_EQ(err, c.err) << c.json;
        EXPECT_EQ(v.kind(), c.kind) << c.json;
        // Only the container or string a failed parse started is checked for size or emptiness;
        // the other cases must come back null.
        if (c.kind == json_kind::object) {
            EXPECT_EQ(v.as_object().size(), c.size) << c.json;
        } else if (c.kind == json_kind::array) {
            EXPECT_EQ(v.as_array().size(), c.size) << c.json;
        } else if (c.kind == json_kind::string) {
            EXPECT_EQ(v.as_string(), "") << c.json;
        }
    }
}

TEST(Json, NumberConversionErrorsEscapeLoad) {
    struct Case { std::string_view json; bool range; const char* what; };
    // The digit run goes to stol or stod, and their exceptions escape load() unchanged; what() is
    // compared exactly. Values outside the 32-bit int range are refused, and the exponent goes
    // through the same integer conversion, so 1e2147483648 throws too. "[.5]" throws nothing, so
    // c.what is null for it.
    const Case cases[] = {
        {"[-]", false, "invalid stol argument"},
        {"[--5]", false, "invalid stol argument"},
        {"[-.]", false, "invalid stod argument"},
        {"[.5]", false, nullptr},  // "." does not start a number: an ordinary syntax error
        {"[1e]", false, "invalid stol argument"},  // empty exponent
        {"[1e-]", false, "invalid stol argument"},
        {"[2147483648]", true, "stol argument out of range"},
        {"[-2147483649]", true, "stol argument out of range"},
        {"[1e2147483648]", true, "stol argument out of range"},
        {"[1.0e99999999999]", true, "stol argument out of range"},
    };
    // Stderr is captured for every case and released at its end, even after a caught exception, so
    // syntax error lines from these inputs do not reach the test output.
    for (const auto& c : cases) {
        CaptureStderr();
        try {
            (void)json_value::load(c.json);
            EXPECT_EQ(c.what, nullptr) << c.json;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.range) << c.json;
            EXPECT_STREQ(e.what(), c.what) << c.json;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.range) << c.json;
            EXPECT_STREQ(e.what(), c.what) << c.json;
        }
        GetCapturedStderr();
    }
    // Four hundred digits with ".0" go to stod, where the overflow surfaces as out_of_range.
    const std::string huge = "[1" + std::string(400, '0') + ".0]";
    EXPECT_THROW((void)json_value::load(huge), std::out_of_range);
}

TEST(Json, IntegersAreThirtyTwoBit) {
    // Both ends of the 32-bit range load exactly; the lower bound is written as -2147483647 - 1 so
    // the expected value is built from literals that fit in int.
    EXPECT_EQ(json_value::load("[2147483647]")[0u].as_integral(), 2147483647);
    EXPECT_EQ(json_value::load("[-2147483648]")[0u].as_integral(), -2147483647 - 1);
    // A sign inside the run ends the number where the conversion stops.
    EXPECT_EQ(json_value::load("[12-3]")[0u].as_integral(), 12);
    // The second '.' ends the conversion, so "1.5.7" yields 1.5 and the rest is dropped without an
    // error.
    EXPECT_DOUBLE_EQ(json_value::load("[1.5.7]")[0u].as_floating(), 1.5);
}

TEST(Json, DeepNestingStopsInsteadOfExhaustingTheStack) {
    // 200000 open brackets must end with a "Nesting too deep" message and an array result instead
    // of recursing until the stack runs out; 100 levels print nothing.
    const std::string deep(200000, '[');
    const auto [v, err] = load_capturing(deep);
    EXPECT_EQ(v.kind(), json_kind::array);
    EXPECT_NE(err.find("Nesting too deep"), std::string::npos);
    // Ordinary nesting is untouched.
    const auto [ok, none] = load_capturing(std::string(100, '[') + std::string(100, ']'));
    EXPECT_EQ(none, "");
}

TEST(Json, IndexingConvertsTheValue) {
    // Indexing by key turns any non-object into an empty object, dropping what it held; a missing
    // key is inserted as null, so merely reading v["missing"] adds a member.
    json_value v(json_kind::array);
    EXPECT_FALSE(v.has_key("a"));
    v["a"] = json_value(std::int32_t{3});  // an array turns into an empty object first
    ASSERT_EQ(v.kind(), json_kind::object);
    EXPECT_EQ(v.as_object().size(), 1u);
    EXPECT_TRUE(v.has_key("a"));
    EXPECT_EQ(v["missing"].kind(), json_kind::null);  // inserted as null
    EXPECT_TRUE(v.has_key("missing"));

    // Indexing by number turns an object into an array and grows it with nulls up to the index:
    // index 2 gives size 3. An index already inside the array, as with 0 below, does not grow it.
    v[2u] = json_value(true);  // an object turns into an array grown with nulls
    ASSERT_EQ(v.kind(), json_kind::array);
    ASSERT_EQ(v.as_array().size(), 3u);
    EXPECT_EQ(v.as_array()[0].kind(), json_kind::null);
    EXPECT_TRUE(v.as_array()[2].as_boolean());
    v[0u] = json_value("x");
    EXPECT_EQ(v.as_array().size(), 3u);
    EXPECT_EQ(v.as_array()[0].as_string(), "x");
}

TEST(Json, SetKindResetsOnlyOnChange) {
    // Setting the same kind keeps the contents, so the two elements stay; a different kind resets
    // to that kind's default, here 0.0.
    json_value v = json_value::load("[1, 2]");
    v.set_kind(json_kind::array);
    EXPECT_EQ(v.as_array().size(), 2u);
    v.set_kind(json_kind::floating);
    EXPECT_EQ(v.as_floating(), 0.0);
    // Constructing from a kind gives that kind with its default: empty string, 0, false.
    for (json_kind k : {json_kind::null, json_kind::object, json_kind::array, json_kind::string, json_kind::floating,
                        json_kind::integral, json_kind::boolean}) {
        json_value e(k);
        EXPECT_EQ(e.kind(), k);
    }
    EXPECT_EQ(json_value(json_kind::string).as_string(), "");
    EXPECT_EQ(json_value(json_kind::integral).as_integral(), 0);
    EXPECT_FALSE(json_value(json_kind::boolean).as_boolean());
}

TEST(Json, CopiesAreDeep) {
    json_value a = json_value::load(R"({"x": [1, {"y": "z"}]})");
    // A copy shares nothing with its source: changing b's nested members leaves a's "z" and 1 as
    // they were.
    json_value b = a;
    b["x"][1u]["y"] = json_value("changed");
    b["x"][0u] = json_value(std::int32_t{9});
    EXPECT_EQ(a["x"][1u]["y"].as_string(), "z");
    EXPECT_EQ(a["x"][0u].as_integral(), 1);
    a = b;
    EXPECT_EQ(a["x"][1u]["y"].as_string(), "changed");
    // Assigning a member of a value to the value itself.
    a = a["x"];
    ASSERT_EQ(a.kind(), json_kind::array);
    EXPECT_EQ(a.as_array().size(), 2u);
    // Indexing the array a by key turns it into an object with a fresh null "x", which is what c
    // receives.
    json_value c = std::move(a["x"]);
    EXPECT_EQ(c.kind(), json_kind::null);  // a is now an object again; its new "x" was null
    json_value d = json_value::load("[[1]]");
    // Moving a child into its parent: d ends up as the inner [1].
    d = std::move(d[0u]);
    EXPECT_EQ(d[0u].as_integral(), 1);
}

// to_string only renders strings, escaping them and setting ok; every other kind gives "" and
// clears ok, so it is no serialiser.
TEST(Json, ToStringEscapesStringsOnly) {
    bool ok = false;
    EXPECT_EQ(json_value("a\"b\\c\n").to_string(ok), "a\\\"b\\\\c\\n");
    EXPECT_TRUE(ok);
    for (json_kind k : {json_kind::null, json_kind::object, json_kind::array, json_kind::floating,
                        json_kind::integral, json_kind::boolean}) {
        ok = true;
        EXPECT_EQ(json_value(k).to_string(ok), "");
        EXPECT_FALSE(ok);
    }
}

TEST(Json, Escape) {
    struct Case { std::string_view in; std::string_view out; };
    // Only quote, backslash and the five named control characters are escaped; '/', other control
    // bytes and UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        {"plain", "plain"}, {"\"", "\\\""}, {"\\", "\\\\"}, {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"/", "/"}, {"\x01\x7f\xc3\xa9", "\x01\x7f\xc3\xa9"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(Json, ParserFunctionsLeaveTheCursorOnTheNextCharacter) {
    struct Case { std::string_view text; std::size_t end; };
    const Case cases[] = {
        {"12,", 2}, {"1.5]", 3}, {"2e3 ", 3}, {"\"ab\"x", 4}, {"true,", 4}, {"false}", 5},
        {"null ", 4}, {"[1] ", 3}, {"{} ", 2}, {"  7 ", 3},
    };
    // json_parse_next moves pos past leading spaces and the value, and stops on the next
    // character: "12," ends at 2, "  7 " at 3, and trailing space is never consumed.
    for (const auto& c : cases) {
        std::size_t pos = 0;
        (void)json_parse_next(c.text, pos);
        EXPECT_EQ(pos, c.end) << c.text;
    }
}
