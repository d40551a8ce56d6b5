// The host library's parts that read outside data or keep state: the descriptor text form,
// the call log, 16-bit sample mapping and image files, fault lists, the enable-rule
// language, the resource parsers on damaged input, the state folder and the about hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include "HuevanePS/plugin/resources.h"
#include "host/about_box.h"
#include "host/support/call_log.h"
#include "host/support/descriptor.h"
#include "host/support/elf_file.h"
#include "host/support/enable_rule.h"
#include "host/support/faults.h"
#include "host/support/image_io.h"
#include "host/support/plugin_resources.h"
#include "host/support/state_store.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using huevane::test::make_temp_dir;

namespace {

// Builds a text item with only key, type and text set; the other fields keep descriptor_item's
// defaults, and the round-trip test below compares those too, so they must survive unchanged.
descriptor_item text_item(uint32 key, std::string text) {
    descriptor_item i;
    i.key = key;
    i.type = typeChar;
    i.text = std::move(text);
    return i;
}

// Float counterpart of text_item: only key, type and number are set.
descriptor_item float_item(uint32 key, double v) {
    descriptor_item i;
    i.key = key;
    i.type = typeFloat;
    i.number = v;
    return i;
}

} // namespace

TEST(HostDescriptor, TextFormRoundTripsEveryValue) {
    descriptor d;
    std::string all_bytes;
    // Every byte value from 0 to 255, NUL and control bytes included, must survive the text form's
    // escaping.
    for (int c = 0; c < 256; ++c) all_bytes.push_back(static_cast<char>(c));
    d.put(text_item(FourCC("wrp0"), all_bytes));
    // A key of non-printable bytes and an empty text, the two edge cases of the code and string
    // syntax.
    d.put(text_item(0x01020304, ""));
    // A code holding a single quote and a backslash, and a text holding a double quote and a
    // backslash, each of which the quoting must escape.
    d.put(text_item(FourCC("a'b\\"), "quote \" and backslash \\"));
    // Negative zero, the smallest subnormal, a value near the top of the range and an infinity;
    // NaN is left out because EXPECT_EQ could never pass on it.
    for (double v : {0.1, -0.0, 1e300, 4.9e-324, -2.5, std::numeric_limits<double>::infinity()})
        d.put(float_item(FourCC("f000") + static_cast<uint32>(d.items.size()), v));
    descriptor_item b;
    b.key = FourCC("kSmS");
    b.type = typeBoolean;
    b.flag = true;
    d.put(b);
    descriptor_item n;
    n.key = FourCC("cnt ");
    n.type = typeInteger;
    // The most negative int32, which cannot be negated within the type, is the hardest integer to
    // write and read back.
    n.integer = std::numeric_limits<int32>::min();
    d.put(n);
    descriptor_item e;
    e.key = FourCC("ClrS");
    e.type = typeEnumerated;
    e.enum_type = FourCC("Md  ");
    e.enum_value = FourCC("hsp0");
    d.put(e);

    std::string error;
    auto back = parse_descriptor(serialize_descriptor(d), &error);
    ASSERT_TRUE(back.has_value()) << error;
    ASSERT_EQ(back->items.size(), d.items.size());
    for (std::size_t i = 0; i < d.items.size(); ++i) {
        // Items are compared by position, so the parsed text must also keep the order in which
        // they were put.
        const auto &a = d.items[i], &c = back->items[i];
        EXPECT_EQ(a.key, c.key);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.text, c.text);
        // -0.0 == 0.0 compares true, so only the sign bit can show that negative zero came back as
        // negative zero.
        EXPECT_EQ(std::signbit(a.number), std::signbit(c.number));
        EXPECT_EQ(a.number, c.number);
        EXPECT_EQ(a.flag, c.flag);
        EXPECT_EQ(a.integer, c.integer);
        EXPECT_EQ(a.enum_type, c.enum_type);
        EXPECT_EQ(a.enum_value, c.enum_value);
    }
}

// Putting an existing key again replaces that item where it stands instead of appending: 'aaaa'
// stays first but is now a float, and the count stays 2.
TEST(HostDescriptor, PutReplacesInPlace) {
    descriptor d;
    d.put(text_item(FourCC("aaaa"), "1"));
    d.put(text_item(FourCC("bbbb"), "2"));
    d.put(float_item(FourCC("aaaa"), 3.0));
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].type, typeFloat);
    EXPECT_EQ(d.find(FourCC("bbbb"))->text, "2");
    EXPECT_EQ(d.find(FourCC("cccc")), nullptr);
}

// A descriptor file saved by an editor on Windows is the same action.
TEST(HostDescriptor, WindowsLineEndsAndAByteOrderMarkReadAsTheSameDescriptor) {
    // One item of each written type, used as the reference that every other spelling below must
    // match.
    const std::string lf = "huevane-descriptor 1\n'wrp0' TEXT \"a b\"\n'kSmS' bool true\n'kHuS' doub 0x1p-3\n"
                           "'ClrS' enum 'ClrS' 'hsp1'\n";
    std::string crlf;
    // Each LF becomes CR LF.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string bom = "\xEF\xBB\xBF";
    std::string error;
    const auto plain = parse_descriptor(lf, &error);
    ASSERT_TRUE(plain.has_value()) << error;
    // The last case drops the final CR LF, so the last line has no end.
    for (const std::string& text : {crlf, bom + lf, bom + crlf, crlf.substr(0, crlf.size() - 2)}) {
        const auto read = parse_descriptor(text, &error);
        ASSERT_TRUE(read.has_value()) << error;
        EXPECT_EQ(serialize_descriptor(*read), serialize_descriptor(*plain));
    }
    // Only one mark, and only before the header.
    EXPECT_FALSE(parse_descriptor(bom + bom + lf, &error).has_value());
    // A mark after a blank line is no longer at the very start of the file.
    EXPECT_FALSE(parse_descriptor("\n" + bom + lf, &error).has_value());
}

// A key given more than once keeps its last value; each such key is one line for the person,
// naming the lines, and a text of very many repeated keys names the first 40 and counts the rest.
TEST(HostDescriptor, AKeyGivenMoreThanOnceIsNamedWithItsLines) {
    std::string text = "huevane-descriptor 1\n'kHuS' doub 0x1p-3\n'kSmS' bool true\n\n'kHuS' doub 0x1p-2\n"
                       "'kSmS' bool false\n'kHuS' doub 0x1p-1\n'ClrS' enum 'ClrS' 'hsp1'\n";
    std::string error;
    auto d = parse_descriptor(text, &error);
    ASSERT_TRUE(d.has_value()) << error;
    EXPECT_EQ(d->items.size(), 3u);
    EXPECT_EQ(d->find(FourCC("kHuS"))->number, 0.5);
    EXPECT_FALSE(d->find(FourCC("kSmS"))->flag);
    EXPECT_EQ(repeated_key_lines(*d),
              (std::vector<std::string>{
                  "the action gives the key 'kHuS' 3 times, in lines 2, 5 and 7; the filter is given the value of "
                  "line 7",
                  "the action gives the key 'kSmS' twice, in lines 3 and 6; the filter is given the value of line 6"}));
    // Its own text holds each key once.
    EXPECT_TRUE(repeated_key_lines(*parse_descriptor(serialize_descriptor(*d), &error)).empty());

    // Six more 'kHuS' lines, 9 to 14, bring it to 9 uses; the message then elides the middle
    // lines.
    for (int i = 0; i < 6; ++i) text += "'kHuS' doub 0x1p-4\n";
    // 45 more keys, each given twice: with 'kHuS' and 'kSmS' that makes 47 repeated keys, so 40
    // are named and 7 are counted, 41 lines in all.
    for (int k = 1; k <= 45; ++k) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", k);
        text += std::string(code) + " bool true\n" + code + " bool false\n";
    }
    d = parse_descriptor(text, &error);
    ASSERT_TRUE(d.has_value()) << error;
    const auto lines = repeated_key_lines(*d);
    ASSERT_EQ(lines.size(), 41u);
    EXPECT_EQ(lines[0], "the action gives the key 'kHuS' 9 times, in lines 2, 5, ... and 14; the filter is given the "
                        "value of line 14");
    EXPECT_EQ(lines[40], "the action gives 7 more keys more than once; the filter is given the last value of each");
}

// A decimal float past a double's range reads as an infinity that keeps its written words for
// the host to name; one written as an infinity, or one that merely underflows, keeps none.
TEST(HostDescriptor, AFloatPastADoublesRangeKeepsItsWrittenWords) {
    // Each case pairs the written word with the number it must read as and the text the item must
    // keep.
    struct float_case {
        const char* written;
        double number;
        const char* kept;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // 1e309 and -1e309 overflow and keep their words, inf and -INF are exact infinities and keep
    // none, 1e-400 underflows to 0 and keeps none, and a hexadecimal float reads exactly.
    const float_case cases[] = {
        {"1e309", inf, "1e309"}, {"-1e309", -inf, "-1e309"}, {"inf", inf, ""}, {"-INF", -inf, ""}, {"1e-400", 0.0, ""},
        {"0x1p-3", 0.125, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::string error;
        const auto d = parse_descriptor(std::string("huevane-descriptor 1\n'kHuS' doub ") + c.written + "\n", &error);
        ASSERT_TRUE(d.has_value()) << error;
        EXPECT_EQ(d->items.at(0).number, c.number);
        EXPECT_EQ(d->items.at(0).text, c.kept);
    }
}

// Line ends and blanks as the .cube reader takes them: CR alone (old Mac files), blanks and
// tabs after the header or around an item, blank lines of blanks; the same descriptor.
TEST(HostDescriptor, CrAloneAndBlanksAroundALineReadAsTheSameDescriptor) {
    // The two blanks inside the quoted text must be kept, which shows blanks are trimmed only
    // around the words of a line and never inside a string.
    const std::string lf = "huevane-descriptor 1\n'wrp0' TEXT \"a  b\"\n'kSmS' bool true\n'kHuS' doub 0x1p-3\n"
                           "'ClrS' enum 'ClrS' 'hsp1'\n";
    // Rewrites every LF of the reference text as the given line end.
    const auto with_ends = [&](const std::string& eol) {
        std::string out;
        for (char c : lf) out += c == '\n' ? eol : std::string(1, c);
        return out;
    };
    std::string error;
    const auto plain = parse_descriptor(lf, &error);
    ASSERT_TRUE(plain.has_value()) << error;
    struct ends_case {
        const char* what;
        std::string text;
    };
    // Each line end in lf is one character, so with_ends("\r") has lf's length; dropping its last
    // character removes only the final CR, and the header plus its CR is 21 characters, so
    // substr(21) keeps the items alone.
    const ends_case cases[] = {
        {"CR alone", with_ends("\r")},
        {"CR alone, none after the last line", with_ends("\r").substr(0, lf.size() - 1)},
        {"a blank after the header", with_ends(" \n")},
        {"blanks and tabs after every line, CR LF", with_ends(" \t \r\n")},
        {"a tab after the header, CR alone", "huevane-descriptor 1\t\r" + with_ends("\r").substr(21)},
        {"blanks before the items and between their words",
         "huevane-descriptor 1\n  'wrp0'\tTEXT  \"a  b\"\n\t'kSmS' bool\ttrue\n'kHuS'  doub 0x1p-3 \n"
         "'ClrS' enum\t'ClrS'  'hsp1'\n"},
        {"lines of blanks, mixed ends", "huevane-descriptor 1\r\n \t \r'wrp0' TEXT \"a  b\"\n\n'kSmS' bool true\r"
                                        "\r\n'kHuS' doub 0x1p-3\r\n'ClrS' enum 'ClrS' 'hsp1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = parse_descriptor(c.text, &error);
        ASSERT_TRUE(read.has_value()) << error;
        EXPECT_EQ(serialize_descriptor(*read), serialize_descriptor(*plain));
    }
}

// A refused line says what is wrong with it, quoting what stands there.
TEST(HostDescriptor, ARefusalSaysWhatIsWrongWithTheLine) {
    const std::string header = "huevane-descriptor 1\n";
    struct refusal_case {
        std::string text;
        std::string error;
    };
    const refusal_case cases[] = {
        {"", "descriptor line 1: the file is empty, where an action file starts with the line 'huevane-descriptor 1'"},
        {"\xEF\xBB\xBF", "descriptor line 1: the file is empty, where an action file starts with the line "
                         "'huevane-descriptor 1'"},
        {"\n" + header, "descriptor line 1: the first line is empty, where an action file starts with the line "
                        "'huevane-descriptor 1'"},
        {"huevane-descriptor 2\n", "descriptor line 1: the first line is 'huevane-descriptor 2', where an action file "
                                   "starts with the line 'huevane-descriptor 1'"},
        {"\x89PNG\r\n\x1a\n", "descriptor line 1: the first line is '?PNG', where an action file starts with the "
                                "line 'huevane-descriptor 1'"},
        {header + "'wrp' TEXT \"x\"\n",
         "descriptor line 2: bad code ''wrp'': a code is four characters in single quotes"},
        {header + "\n'wrp0'\n", "descriptor line 3: the line ends before the type of 'wrp0'"},
        {header + "'kSmS' bool\n", "descriptor line 2: the line ends before the value of 'kSmS'"},
        {header + "'ClrS' enum 'ClrS'\n", "descriptor line 2: the line ends before the value of 'ClrS'"},
        {header + "'wrp0' TEXT abc\n", "descriptor line 2: the value of 'wrp0' does not start with a double quote: 'abc'"},
        {header + "'wrp0' TEXT \"unterminated\n", "descriptor line 2: unterminated string"},
        {header + "'wrp0' TEXT \"bad \\q escape\"\n",
         "descriptor line 2: bad escape '\\q e' in the text: a byte is written \\xHH"},
        {header + "'wrp0' TEXT \"bad \\xZZ escape\"\n",
         "descriptor line 2: bad escape '\\xZZ' in the text: a byte is written \\xHH"},
        {header + "'kSmS' bool maybe\n", "descriptor line 2: bad boolean 'maybe' for 'kSmS': true or false"},
        {header + "'kHuS' doub 1.5e\n", "descriptor line 2: bad float '1.5e' for 'kHuS': not a number"},
        {header + "'kEnM' long 2147483648\n",
         "descriptor line 2: bad integer '2147483648' for 'kEnM': a whole number from -2147483648 to 2147483647"},
        {header + "'kSmS' bool true extra words\n",
         "descriptor line 2: trailing text 'extra words' after the value of 'kSmS'"},
        {header + "'kSmS' bool true\r'kSmS' blob 1\r", "descriptor line 3: unknown type 'blob'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(parse_descriptor(c.text, &error).has_value());
        EXPECT_EQ(error, c.error);
    }
}

TEST(HostDescriptor, MalformedTextIsRejected) {
    const std::string header = "huevane-descriptor 1\n";
    // Unlike the cases above, only that some message is given is checked here; 0x123 has too few
    // hexadecimal digits and 'wrp0' enum lacks its value.
    const std::vector<std::string> bad = {
        "",
        "huevane-descriptor 2\n",
        header + "'wrp0' TEXT \"unterminated\n",
        header + "'wrp0' TEXT \"bad \\q escape\"\n",
        header + "'wrp0' TEXT \"bad \\xZZ escape\"\n",
        header + "'wrp0' bool maybe\n",
        header + "'wrp0' long 2147483648\n",
        header + "'wrp0' long 12x\n",
        header + "'wrp0' doub 1.5e\n",
        header + "'wrp0' blob 1\n",
        header + "'wrp' TEXT \"x\"\n",
        header + "0x123 TEXT \"x\"\n",
        header + "'wrp0' enum 'ClrS'\n",
        header + "'wrp0' bool true extra\n",
        header + "'wrp0'\n",
    };
    for (const auto& text : bad) {
        std::string error;
        EXPECT_FALSE(parse_descriptor(text, &error).has_value()) << text;
        EXPECT_FALSE(error.empty());
    }
}

// A refusal quotes the word it refuses, and the file may hold anything there: the quote is
// short and shows no control byte, so the line cannot clear a terminal or flood it.
TEST(HostDescriptor, ARefusalQuotesTheWordShortAndClean) {
    const std::string header = "huevane-descriptor 1\n";
    // 20 << 20 is 20 MiB of one letter, far more than any message should quote.
    const std::string long_word(20u << 20, 'A');
    const std::string sixty(60, 'A');
    struct refusal_case {
        const char* what;
        std::string text;
        std::string error;
    };
    // Control bytes in a quote become '?', and a quote is cut to 60 characters followed by an
    // ellipsis: the long code is shown as "0x" and 58 letters, 60 in all.
    const refusal_case cases[] = {
        {"escape sequences in a type", header + "'kSmS' \x1b]0;owned\x07\x1b[2J true\n",
         "descriptor line 2: unknown type '?]0;owned??[2J'"},
        {"a 20 MB type", header + "'kSmS' " + long_word + " true\n",
         "descriptor line 2: unknown type '" + sixty + "\u2026'"},
        {"escape sequences in a code", header + "0x\x1b[2J1234 TEXT \"x\"\n", "descriptor line 2: bad code '0x?[2J1234'"},
        {"a 20 MB code", header + "'ClrS' enum 0x" + long_word + " 'hsp0'\n",
         "descriptor line 2: bad code '0x" + sixty.substr(2) + "\u2026'"},
        // Eight characters that are no hexadecimal digits would have read as the code 0.
        {"a code of no digits", header + "0xZZZZZZZZ TEXT \"x\"\n", "descriptor line 2: bad code '0xZZZZZZZZ'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(parse_descriptor(c.text, &error).has_value());
        EXPECT_EQ(error, c.error);
    }
    // Codes in hexadecimal still read, in either case.
    std::string error;
    // A descriptor with any refused line is refused as a whole, so the valid first line does not
    // make the parse succeed.
    const auto read = parse_descriptor(header + "0x00ff1234 bool true\n0X1 bool true\n", &error);
    EXPECT_FALSE(read.has_value()) << "0X1 is no code";
    // Lower-case hexadecimal digits read, giving the key 0x00FF1234.
    const auto hex = parse_descriptor(header + "0x00ff1234 bool true\n", &error);
    ASSERT_TRUE(hex.has_value()) << error;
    EXPECT_EQ(hex->items[0].key, 0x00FF1234u);
}

TEST(HostCallLog, ValuesSurviveEscapingAndParsing) {
    auto dir = make_temp_dir("calllog");
    {
        call_log log((dir / "log").string());
        // The key's value holds a blank, '=', '%', a newline and a control byte, the characters a
        // key=value line would otherwise split or break on.
        log.write("descriptor", {{"key", "a b=c%d\n\x01"}, {"rect", rect_text({1, -2, 3, 4})}, {"planes", planes_text(0, 2)}});
        log.write("empty", {});
    }
    auto entries = parse_call_log(huevane::test::read_text(dir / "log"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].event, "descriptor");
    EXPECT_EQ(entries[0].get("key"), "a b=c%d\n\x01");
    EXPECT_EQ(entries[0].get("rect"), "1,-2,3,4");
    EXPECT_EQ(entries[0].get("planes"), "0-2");
    // A key the entry lacks gives the default passed in.
    EXPECT_EQ(entries[0].number("missing", 7), 7);
    EXPECT_EQ(entries[1].event, "empty");
    EXPECT_EQ(code_text(FourCC("wrp0")), "wrp0");
    EXPECT_EQ(code_text(FourCC("#ImR")), "#ImR");
    // A code with a blank in it is shown as its four bytes in hexadecimal instead of as text.
    EXPECT_EQ(code_text(FourCC("Md  ")), "4D642020");
    // A log in a folder that does not exist reports itself not ok instead of failing later.
    EXPECT_FALSE(call_log("/nonexistent-folder/x/log").ok());
}

// File samples 0 to 65535 map onto host samples 0 to 32768: 32768 maps to 32768 × 32768 / 65535 ≈
// 16384.25, so 16384, and back 16384 × 65535 / 32768 = 32767.5, so 32768.
TEST(HostImages, SixteenBitMapping) {
    EXPECT_EQ(file16_to_host(0), 0);
    EXPECT_EQ(file16_to_host(65535), 32768);
    EXPECT_EQ(file16_to_host(1), 1);  // 0.50001 rounds up
    EXPECT_EQ(file16_to_host(32768), 16384);
    EXPECT_EQ(host16_to_file(0), 0);
    EXPECT_EQ(host16_to_file(32768), 65535);
    EXPECT_EQ(host16_to_file(16384), 32768);
    EXPECT_EQ(host16_to_file(40000), 65535);  // above full scale
    // Every host value survives the round trip through the file scale, so writing an unchanged
    // image changes no host sample.
    for (unsigned v = 0; v <= 32768; ++v) ASSERT_EQ(file16_to_host(host16_to_file(std::uint16_t(v))), v);
}

TEST(HostImages, FilesRoundTripWithProfile) {
    auto dir = make_temp_dir("images");
    struct file_case {
        const char* name;
        int channels, depth;
    };
    // Upper-case extensions choose the same formats, and the cases cover both PNG depths and TIFF
    // at 16 bits and 32-bit float.
    for (const auto& fc : {file_case{"a.png", 2, 8}, file_case{"b.PNG", 4, 16}, file_case{"c.tif", 1, 32},
                           file_case{"d.TIFF", 3, 16}}) {
        SCOPED_TRACE(fc.name);
        auto img = *make_image(7, 5, fc.channels, fc.depth);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < fc.channels; ++c) img.set_sample(x, y, c, ((x + 2 * y + 3 * c) % 9) / 8.0);
        std::string error;
        ASSERT_TRUE(write_image((dir / fc.name).string(), img, &error)) << error;
        auto back = read_image((dir / fc.name).string(), &error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_EQ(back->width, 7);
        EXPECT_EQ(back->height, 5);
        EXPECT_EQ(back->channels, fc.channels);
        EXPECT_EQ(back->depth, fc.depth);
        EXPECT_EQ(back->pixels, img.pixels);
    }
    // TIFF carries any profile bytes through.
    auto img = *make_image(3, 3, 3, 8);
    // Five bytes that are no valid profile.
    img.icc_profile = {1, 2, 3, 4, 5};
    std::string error;
    ASSERT_TRUE(write_image((dir / "p.tif").string(), img, &error)) << error;
    EXPECT_EQ(read_image((dir / "p.tif").string(), &error)->icc_profile, img.icc_profile);
}

TEST(HostImages, UnreadableAndUnwritableFiles) {
    auto dir = make_temp_dir("badimages");
    // A real PNG signature followed by garbage, so the reader must fail inside the data and not
    // only at the signature.
    huevane::test::write_text(dir / "junk.png", "\x89PNG\r\n\x1a\n garbage that is not a png");
    huevane::test::write_text(dir / "text.txt", "hello");
    huevane::test::write_text(dir / "junk.tif", "II*\0garbage");
    std::string error;
    for (const char* name : {"junk.png", "text.txt", "junk.tif", "missing.png"}) {
        error.clear();
        EXPECT_FALSE(read_image((dir / name).string(), &error).has_value()) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    auto f32 = *make_image(2, 2, 3, 32);
    // The same 32-bit float image is refused for PNG, for an unknown extension, and for a folder
    // that does not exist.
    EXPECT_FALSE(write_image((dir / "f.png").string(), f32, &error));
    EXPECT_FALSE(write_image((dir / "f.bmp").string(), f32, &error));
    EXPECT_FALSE(write_image((dir / "nofolder" / "f.tif").string(), f32, &error));
    // Zero width, five channels and a 12-bit depth are each refused when the image is made.
    EXPECT_FALSE(make_image(0, 5, 3, 8).has_value());
    EXPECT_FALSE(make_image(5, 5, 5, 8).has_value());
    EXPECT_FALSE(make_image(5, 5, 3, 12).has_value());
}

TEST(HostFaults, ListsAndValues) {
    fault_plan plan;
    std::string error;
    // Blanks around an item are allowed; '*' stands for every index, a value of the form at:code
    // sets both fields, and a bare shuffle-keys takes seed 1.
    ASSERT_TRUE(add_fault_list(" no-handle=3, lock-fail=*, missing-data=5,advance-error=2:-25, abort-after=0,"
                               "descriptor-get-fail=4:-7, registry-get-fail=-3, suite-fail=descriptor, shuffle-keys",
                               plan, &error))
        << error;
    EXPECT_EQ(plan.no_handle_from, 3);
    EXPECT_TRUE(plan.lock_fail.contains(0) && plan.lock_fail.contains(5));
    EXPECT_TRUE(plan.missing_data.contains(5));
    EXPECT_FALSE(plan.missing_data.contains(3));
    EXPECT_EQ(plan.advance_error_at, 2);
    EXPECT_EQ(plan.advance_error_code, -25);
    EXPECT_EQ(plan.abort_after, 0);
    EXPECT_EQ(plan.descriptor_get_fail_at, 4);
    EXPECT_EQ(plan.descriptor_get_fail_code, -7);
    EXPECT_EQ(plan.registry_get_fail, -3);
    EXPECT_TRUE(plan.descriptor_suite_fail);
    EXPECT_FALSE(plan.registry_suite_fail);
    EXPECT_EQ(plan.shuffle_seed, 1u);

    fault_plan more;
    // A bare write-fail means its first row, 1.
    ASSERT_TRUE(add_fault_list("write-fail, image-memory=4096", more, &error)) << error;
    EXPECT_EQ(more.write_fail_row, 1);
    EXPECT_EQ(more.image_memory, 4096u);
    // Each is refused alone through add_fault: zero counts where one is the least, a missing or
    // non-numeric value, a negative count, an unknown name or suite, and a zero memory size.
    for (const char* bad : {"no-handle=0", "lock-fail", "lock-fail=x", "advance-error=0", "advance-error=1:x",
                            "abort-after=-1", "zero-tile=1", "suite-fail=other", "shuffle-keys=-1", "bogus",
                            "write-fail=-2", "image-memory", "image-memory=0", "image-memory=x"}) {
        fault_plan p;
        EXPECT_FALSE(add_fault(bad, p, &error)) << bad;
    }
}

// Every rule is judged against an RGB48 image at depth 16; an empty optional means the rule is
// refused, not that it is false.
TEST(HostEnableRule, Language) {
    struct rule_case {
        const char* rule;
        std::optional<bool> result;
    };
    // "in" needs at least two values inside parentheses, a single '=' is no operator, and a number
    // too large for the evaluator is refused instead of wrapped.
    const rule_case cases[] = {
        {"true", true},
        {"!true", false},
        {"!!true && (false || 1)", true},
        {"PSHOP_ImageDepth >= 16 && PSHOP_ImageDepth < 32", true},
        {"PSHOP_ImageDepth <= 8 || PSHOP_ImageDepth > 16", false},
        {"PSHOP_ImageMode != RGB48Mode", false},
        {"in (PSHOP_ImageMode,RGB48Mode)", true},
        {"in (PSHOP_ImageMode)", std::nullopt},
        {"in PSHOP_ImageMode", std::nullopt},
        {"UnknownMode == 1", std::nullopt},
        {"(1 == 1", std::nullopt},
        {"1 ==", std::nullopt},
        {"1 = 1", std::nullopt},
        {"", std::nullopt},
        {"true true", std::nullopt},
        {"99999999999999999999 == 1", std::nullopt},
    };
    for (const auto& rc : cases) {
        std::string error;
        auto v = evaluate_enable_rule(rc.rule, {plugInModeRGB48, 16}, &error);
        EXPECT_EQ(v, rc.result) << rc.rule << " " << error;
    }
    // A thousand nested parentheses are refused, so nesting is bounded even though the rule itself
    // would be true.
    std::string deep(1000, '(');
    deep += "true" + std::string(1000, ')');
    std::string error;
    EXPECT_FALSE(evaluate_enable_rule(deep, {}, &error).has_value());
    // Mode names map both ways.
    EXPECT_EQ(image_mode_from_name("Gray32Mode"), plugInModeGray32);
    EXPECT_EQ(image_mode_name(plugInModeLab48), "Lab48Mode");
}

TEST(HostResources, DamagedBlobsAreRejectedNotTrusted) {
    const auto& pipl = huevane::ps::kPiplBlob;
    const auto& aete = huevane::ps::kAeteBlob;
    std::string error;
    // The shipped blobs parse, so each refusal below comes from the damage and not from the blob.
    ASSERT_TRUE(parse_pipl(std::span(pipl.bytes.data(), pipl.size), &error).has_value()) << error;
    ASSERT_TRUE(parse_aete(std::span(aete.bytes.data(), aete.size), &error).has_value()) << error;
    // Every proper prefix of each blob is refused, down to zero bytes.
    for (std::size_t n = 0; n < pipl.size; ++n)
        EXPECT_FALSE(parse_pipl(std::span(pipl.bytes.data(), n), &error).has_value()) << n;
    for (std::size_t n = 0; n < aete.size; ++n)
        EXPECT_FALSE(parse_aete(std::span(aete.bytes.data(), n), &error).has_value()) << n;

    std::vector<std::uint8_t> b(pipl.bytes.begin(), pipl.bytes.begin() + std::ptrdiff_t(pipl.size));
    auto patched = [&](std::size_t at, std::uint8_t v) {
        auto c = b;
        c[at] = v;
        return parse_pipl(c, &error);
    };
    EXPECT_FALSE(patched(6, 0xFF).has_value());       // property count far too large
    EXPECT_FALSE(patched(6 + 4 + 12, 5).has_value());  // a length not padded to 4
    auto extra = b;
    // One byte after the last property is refused too: the blob must end exactly where its
    // contents do.
    extra.push_back(0);
    EXPECT_FALSE(parse_pipl(extra, &error).has_value());

    // A property whose string has no terminating zero is a decode error.
    pipl_list list;
    // A property whose four bytes hold text with no zero after it.
    list.properties.push_back({FourCC("8BIM"), FourCC("8664"), 0, {'P', 'l', 'u', 'g'}});
    EXPECT_FALSE(decode_plugin_info(list, &error).has_value());
}

// A handle file that cannot be given back is left out, named with its reason; the run's handle
// then replaces a damaged file, while what is no file stays as it is.
TEST(HostState, AHandleThatCannotBeUsedIsLeftOutAndOnlyADamagedFileIsReplaced) {
    // A handle file header: the eight-byte magic, a four-byte version 1 and the eight-byte payload
    // size, both little-endian, 20 bytes in all.
    auto header = [](std::uint64_t size) {
        std::string h = "HVHANDLE";
        h += std::string("\x01\x00\x00\x00", 4);
        for (int i = 0; i < 8; ++i) h.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
        return h;
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string why;
        fs::file_type after;  // of the file once the run's handle is saved
    };
    // The message names the path and the reason; a link to nothing gives no message, since there
    // is only nothing to load, and it stays a link after saving because the handle is written
    // through it.
    const Case cases[] = {
        {"empty", [](const fs::path& p) { huevane::test::write_text(p, ""); },
         "the handle file is damaged (not a handle file)", fs::file_type::regular},
        {"magic only", [](const fs::path& p) { huevane::test::write_text(p, "HVHANDLE"); },
         "the handle file is damaged (not a handle file)", fs::file_type::regular},
        {"header only", [&](const fs::path& p) { huevane::test::write_text(p, header(64)); },
         "the handle file is damaged (its size does not match its header)", fs::file_type::regular},
        {"another version", [&](const fs::path& p) { huevane::test::write_text(p, "HVHANDLE" + header(0).substr(8).replace(0, 1, "\x02")); },
         "the handle file is damaged (unknown handle file version)", fs::file_type::regular},
        {"80 MB", [&](const fs::path& p) {
             // The header claims 80 MiB and the file is made exactly that plus its 20-byte header,
             // so only the size cap refuses it.
             huevane::test::write_text(p, header(80u << 20));
             fs::resize_file(p, (80u << 20) + 20);
         },
         "cannot read the handle file (too large (80.0 MB; at most 64.0 MB is read))", fs::file_type::regular},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "cannot read the handle file (not a regular file (a FIFO))", fs::file_type::fifo},
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         "cannot read the handle file (not a regular file (a folder))", fs::file_type::directory},
        {"link to nothing", [](const fs::path& p) { fs::create_symlink("gone.handle", p); }, "", fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = make_temp_dir("handle-kinds");
        state_store store((dir / "s").string());
        const auto path = dir / "s" / "plugins" / "P.8bf" / "parameters.handle";
        fs::create_directories(path.parent_path());
        c.make(path);
        std::string left_out;
        EXPECT_FALSE(store.load_handle("P.8bf", "parameters", &left_out).has_value());
        EXPECT_EQ(left_out, c.why.empty() ? "" : path.string() + ": " + c.why);
        std::string error;
        EXPECT_TRUE(store.save_handle("P.8bf", "parameters", std::vector<std::uint8_t>{7, 8}, &error)) << error;
        EXPECT_EQ(fs::symlink_status(path).type(), c.after);
        // Only where a regular file now stands is the saved handle read back.
        if (c.after == fs::file_type::regular) {
            EXPECT_EQ(store.load_handle("P.8bf", "parameters", &left_out), (std::vector<std::uint8_t>{7, 8}));
        }
    }
}

// A handle file behind a link follows the rule of every output: the run's handle is written
// through the link, which stays, also over a damaged file at its end; what is no file at the
// end stays as it is, and a loop of links is refused with one line naming the file.
TEST(HostState, AStateFileBehindALinkIsWrittenThroughIt) {
    struct Case {
        const char* name;
        // Paths are relative to the link's folder; "parameters.handle" makes the link point at
        // itself.
        const char* link;         // what parameters.handle links to, beside it
        const char* kept;         // what is made at its end: "damaged", "fifo" or nullptr
        bool saved;               // the run's handle is then what the link leads to
    };
    const Case cases[] = {
        {"a damaged file", "kept/old.handle", "damaged", true},
        {"a file not there yet", "kept/new.handle", nullptr, true},
        {"a FIFO", "kept/fifo", "fifo", false},
        {"a loop", "parameters.handle", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = make_temp_dir("handle-links");
        state_store store((dir / "s").string());
        const auto folder = dir / "s" / "plugins" / "P.8bf";
        const auto path = folder / "parameters.handle";
        const auto end = folder / c.link;
        fs::create_directories(folder / "kept");
        fs::create_symlink(c.link, path);
        if (c.kept && std::string(c.kept) == "damaged") huevane::test::write_text(end, "not a handle");
        if (c.kept && std::string(c.kept) == "fifo") { ASSERT_EQ(::mkfifo(end.c_str(), 0600), 0); }
        std::string left_out;
        EXPECT_FALSE(store.load_handle("P.8bf", "parameters", &left_out).has_value());
        std::string error;
        const bool saved = store.save_handle("P.8bf", "parameters", std::vector<std::uint8_t>{7, 8}, &error);
        // The link is never replaced by a file, in any case.
        EXPECT_EQ(fs::read_symlink(path), c.link);
        if (c.saved) {
            EXPECT_TRUE(saved) << error;
            EXPECT_EQ(store.load_handle("P.8bf", "parameters", &left_out), (std::vector<std::uint8_t>{7, 8}))
                << left_out;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(end)));
        } else if (c.kept) {
            EXPECT_TRUE(saved) << "named when it was left out: " << left_out;
            EXPECT_EQ(fs::symlink_status(end).type(), fs::file_type::fifo);
        } else {
            // The loop makes saving fail with one line naming the link's path.
            EXPECT_FALSE(saved);
            EXPECT_NE(error.find(path.string()), std::string::npos) << error;
            EXPECT_NE(error.find("loop of links"), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
        // No file with ".part" in its name is left behind in either folder, even when saving
        // failed.
        EXPECT_TRUE(huevane::test::names_containing(folder, ".part").empty());
        EXPECT_TRUE(huevane::test::names_containing(folder / "kept", ".part").empty());
    }

    // A registry entry follows the same rule: a damaged one behind a link, left out when read,
    // takes the sound entry through the link.
    const auto dir = make_temp_dir("registry-link");
    state_store store((dir / "s").string());
    const std::string key = "5E0C3A7B-92D4-4F1E-B8A6-1D3F7C9E2B40";
    const auto entry = dir / "s" / "registry" / (key + ".desc");
    fs::create_directories(entry.parent_path());
    // The damaged entry lies outside the registry folder, reached through the relative link.
    huevane::test::write_text(dir / "s" / "kept.desc", "not a descriptor");
    fs::create_symlink("../kept.desc", entry);
    std::map<std::string, descriptor> reg;
    std::string error;
    std::vector<std::string> left_out;
    ASSERT_TRUE(store.load_registry(reg, &error, &left_out)) << error;
    ASSERT_EQ(left_out.size(), 1u);
    descriptor d;
    d.put(text_item(FourCC("wrp0"), "w"));
    reg[key] = d;
    // Saving writes the sound entry through the link, as handle files are written.
    ASSERT_TRUE(store.save_registry(reg, &error)) << error;
    EXPECT_EQ(fs::read_symlink(entry), "../kept.desc");
    left_out.clear();
    ASSERT_TRUE(store.load_registry(reg, &error, &left_out)) << error;
    EXPECT_TRUE(left_out.empty()) << left_out.front();
    const auto* item = reg[key].find(FourCC("wrp0"));
    ASSERT_NE(item, nullptr) << "the entry was not written through the link";
    EXPECT_EQ(item->text, "w");
}

// A missing handle gives no value and no error: absence is not a failure.
TEST(HostState, HandlesRegistryAndActions) {
    auto dir = make_temp_dir("store");
    state_store store((dir / "s").string());
    std::string error;
    EXPECT_FALSE(store.load_handle("P.8bf", "parameters", &error).has_value());
    EXPECT_TRUE(error.empty());

    // An empty handle round-trips as empty, apart from a handle that is absent.
    for (const auto& content : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0, 1, 2, 255}}) {
        ASSERT_TRUE(store.save_handle("P.8bf", "parameters", content, &error)) << error;
        auto back = store.load_handle("P.8bf", "parameters", &error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_EQ(*back, content);
    }
    // Saving no handle removes the file, so loading it again finds nothing.
    ASSERT_TRUE(store.save_handle("P.8bf", "parameters", std::nullopt, &error));
    EXPECT_FALSE(store.load_handle("P.8bf", "parameters", &error).has_value());

    // A handle file whose size field disagrees with its length is refused.
    ASSERT_TRUE(store.save_handle("P.8bf", "data", std::vector<std::uint8_t>{1, 2, 3}, &error));
    auto path = dir / "s" / "plugins" / "P.8bf" / "data.handle";
    auto text = huevane::test::read_text(path);
    // One byte more than the header's size field claims.
    huevane::test::write_text(path, text + "x");
    EXPECT_FALSE(store.load_handle("P.8bf", "data", &error).has_value());
    EXPECT_NE(error.find("does not match"), std::string::npos);

    std::map<std::string, descriptor> reg;
    descriptor d;
    d.put(text_item(FourCC("wrp0"), "w"));
    reg["5E0C3A7B-92D4-4F1E-B8A6-1D3F7C9E2B40"] = d;
    // A key holding "../", a blank, a slash and '%' must be stored under one encoded name inside
    // the registry folder, as the loop below checks.
    reg["../odd key/%"] = d;
    ASSERT_TRUE(store.save_registry(reg, &error)) << error;
    std::map<std::string, descriptor> back;
    ASSERT_TRUE(store.load_registry(back, &error)) << error;
    EXPECT_EQ(back.size(), 2u);
    EXPECT_EQ(back["../odd key/%"].find(FourCC("wrp0"))->text, "w");
    for (const auto& entry : fs::directory_iterator(dir / "s" / "registry"))
        EXPECT_EQ(entry.path().parent_path(), dir / "s" / "registry");
    reg.erase("../odd key/%");
    ASSERT_TRUE(store.save_registry(reg, &error));
    // back still held two entries, so its size of 1 shows loading replaces what the map held.
    ASSERT_TRUE(store.load_registry(back, &error));
    EXPECT_EQ(back.size(), 1u);

    ASSERT_TRUE(store.save_action("last", d, &error));
    ASSERT_TRUE(store.save_action("mine", d, &error));
    EXPECT_EQ(store.action_names(), (std::vector<std::string>{"last", "mine"}));
    EXPECT_FALSE(store.load_action("other", &error).has_value());
    ASSERT_TRUE(store.clear(&error));
    EXPECT_TRUE(store.action_names().empty());
    EXPECT_EQ(decode_state_name(encode_state_name("a/b c%")), "a/b c%");
    // A name starting with a dot is encoded so its file is not hidden.
    EXPECT_EQ(encode_state_name(".hidden").front(), '%');
}

TEST(HostAbout, HookReplacesTheDialog) {
    int16 seen_id = 0;
    std::string seen_text;
    huevane::about::set_about_hook([&](int16 id, const std::string& text) {
        seen_id = id;
        seen_text = text;
    });
    // With a hook set, the call passes its id and text to the hook.
    ShowAboutBox(nullptr, 16000, "about text");
    // An empty function removes the hook again, so later tests are not caught by it.
    huevane::about::set_about_hook({});
    EXPECT_EQ(seen_id, 16000);
    EXPECT_EQ(seen_text, "about text");
}

namespace {

// A minimal 64-bit shared object: the ELF header, a name table and one named section.
struct tiny_elf {
    // Zeroed, so every field not set in the constructor is 0, e_shoff included, which bytes()
    // fills in.
    Elf64_Ehdr eh{};
    // Section 0 is left all zeros, the null section.
    std::vector<Elf64_Shdr> sh;
    std::vector<std::uint8_t> body;  // after the header: names, section bytes

    // Little-endian 64-bit shared object with three sections: null, the name table and one data
    // section.
    tiny_elf() {
        std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
        eh.e_ident[EI_CLASS] = ELFCLASS64;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_type = ET_DYN;
        eh.e_shentsize = sizeof(Elf64_Shdr);
        // 25 bytes: a leading NUL, ".shstrtab" at index 1 and ".huevane.pipl" at index 11, since 1
        // + 9 + 1 = 11; those are the sh_name values set below.
        const std::string names = std::string("\0.shstrtab\0.huevane.pipl\0", 25);
        const std::string data = "PIPLDATA";
        const std::uint64_t names_at = sizeof(Elf64_Ehdr);
        const std::uint64_t data_at = names_at + names.size();
        body.assign(names.begin(), names.end());
        body.insert(body.end(), data.begin(), data.end());
        sh.resize(3);
        sh[1].sh_name = 1;
        sh[1].sh_type = SHT_STRTAB;
        sh[1].sh_offset = names_at;
        sh[1].sh_size = names.size();
        sh[2].sh_name = 11;
        sh[2].sh_type = SHT_PROGBITS;
        sh[2].sh_offset = data_at;
        sh[2].sh_size = data.size();
        eh.e_shnum = 3;
        eh.e_shstrndx = 1;
    }
    std::vector<std::uint8_t> bytes() const {
        // Sized once and copied into: g++ 12 mistakes inserts at the end for an overflow.
        std::vector<std::uint8_t> out(sizeof eh + body.size() + sh.size() * sizeof(Elf64_Shdr));
        auto e = eh;
        // Unless a case set e_shoff itself, the section headers follow the body; a set value is
        // kept, so a wild offset reaches the parser.
        e.e_shoff = e.e_shoff ? e.e_shoff : sizeof(Elf64_Ehdr) + body.size();
        std::memcpy(out.data(), &e, sizeof e);
        std::copy(body.begin(), body.end(), out.begin() + sizeof eh);
        const auto* p = reinterpret_cast<const std::uint8_t*>(sh.data());
        // Layout: ELF header, then names and section bytes, then the section headers.
        std::copy(p, p + sh.size() * sizeof(Elf64_Shdr), out.begin() + std::ptrdiff_t(sizeof eh + body.size()));
        return out;
    }
};

} // namespace

TEST(HostElf, EveryOffsetAndSizeIsCheckedBeforeUse) {
    std::string error;
    // The untouched file parses and its section reads back as the eight bytes stored.
    auto good = elf_file::parse(tiny_elf().bytes(), &error);
    ASSERT_TRUE(good.has_value()) << error;
    EXPECT_EQ(good->section(".huevane.pipl"), (std::vector<std::uint8_t>{'P', 'I', 'P', 'L', 'D', 'A', 'T', 'A'}));

    struct elf_case {
        const char* what;
        std::function<void(tiny_elf&)> change;
        std::string error;  // empty: opens, and the section reads as empty
    };
    // Three below 2^64, so adding any offset or size to it wraps past 2^64.
    const std::uint64_t far = ~std::uint64_t(0) - 3;
    // A non-empty error must be found in the message; an empty one means the file opens, since a
    // NOBITS section holds no file bytes, and a name index past the table only leaves that section
    // without a usable name.
    const std::vector<elf_case> cases = {
        {"headers past 2^64", [&](tiny_elf& t) { t.eh.e_shoff = far; }, "section headers run past"},
        {"more headers than bytes", [](tiny_elf& t) { t.eh.e_shnum = 2000; }, "section headers run past"},
        {"names past 2^64", [&](tiny_elf& t) { t.sh[1].sh_offset = far; }, "section 1 runs past"},
        {"names longer than the file", [](tiny_elf& t) { t.sh[1].sh_size = 1 << 20; }, "section 1 runs past"},
        {"section past 2^64", [&](tiny_elf& t) { t.sh[2].sh_size = far; }, "section 2 runs past"},
        {"names in a non-string section", [](tiny_elf& t) { t.eh.e_shstrndx = 2; }, "not a string table"},
        {"no name table", [](tiny_elf& t) { t.eh.e_shstrndx = 7; }, "no section name table"},
        {"wrong header size", [](tiny_elf& t) { t.eh.e_shentsize = 40; }, "unexpected section header size"},
        {"not a shared object", [](tiny_elf& t) { t.eh.e_type = ET_EXEC; }, "not a shared object"},
        {"a terabyte without bytes",
         [](tiny_elf& t) {
             t.sh[2].sh_type = SHT_NOBITS;
             t.sh[2].sh_offset = ~std::uint64_t(0);
             t.sh[2].sh_size = std::uint64_t(1) << 40;
         },
         ""},
        {"a name index past the table", [](tiny_elf& t) { t.sh[2].sh_name = 1000; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tiny_elf t;
        c.change(t);
        error.clear();
        auto f = elf_file::parse(t.bytes(), &error);
        if (c.error.empty()) {
            ASSERT_TRUE(f.has_value()) << error;
            auto s = f->section(".huevane.pipl");
            EXPECT_TRUE(!s || s->empty());
            (void)f->exported_names();
        } else {
            EXPECT_FALSE(f.has_value());
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // Every cut of the file is refused or read without reading past it.
    auto whole = tiny_elf().bytes();
    // Prefixes of every length from zero bytes up, each parsed and, when accepted, read.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        auto f = elf_file::parse(std::vector<std::uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)), &error);
        if (f) (void)f->section(".huevane.pipl");
    }
    // Opened from a file, only the headers and names are read at once and a section's bytes
    // when asked for: every cut opens as it parses, with the same error.
    const auto dir = make_temp_dir("elf");
    const auto path = dir / "cut.8bf";
    // The bound is inclusive, so the whole file is also compared; an opened file's error is the
    // parse error preceded by its path.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        huevane::test::write_text(path, std::string(cut.begin(), cut.end()));
        std::string parse_error, open_error;
        const auto parsed = elf_file::parse(cut, &parse_error);
        const auto opened = elf_file::open(path.string(), &open_error);
        ASSERT_EQ(opened.has_value(), parsed.has_value());
        if (!parsed) {
            EXPECT_EQ(open_error, path.string() + ": " + parse_error);
            continue;
        }
        EXPECT_EQ(opened->section(".huevane.pipl"), parsed->section(".huevane.pipl"));
        EXPECT_EQ(opened->section_names(), parsed->section_names());
        EXPECT_EQ(opened->exported_names(), parsed->exported_names());
    }
    // Files that are not regular files are refused without being read or waited on.
    ASSERT_EQ(::mkfifo((dir / "fifo.8bf").c_str(), 0600), 0);
    // Reading /dev/zero would never end and a FIFO would block, so both must be refused by their
    // kind, as must a folder.
    for (const auto& [node, kind] : {std::pair<std::string, std::string>{"/dev/zero", "a character device"},
                                     {(dir / "fifo.8bf").string(), "a FIFO"},
                                     {dir.string(), "a folder"}}) {
        SCOPED_TRACE(node);
        EXPECT_FALSE(elf_file::open(node, &error).has_value());
        EXPECT_NE(error.find("not a regular file (" + kind + ")"), std::string::npos) << error;
    }
}

// The plug-in file is opened once and every section is read through that descriptor. What
// happens to the file between the reads gives an error naming it, never bytes of another
// file or a section taken for absent; a section the file lacks is told apart from one that
// cannot be read.
TEST(HostElf, AFileChangedAfterItWasOpenedIsAnErrorNotOtherBytes) {
    const auto whole = tiny_elf().bytes();
    const std::string bytes(whole.begin(), whole.end());
    struct change_case {
        const char* what;
        std::function<void(const fs::path&)> change;
        // Only a cut or an in-place rewrite changes what the open descriptor sees; a rename or a
        // removal leaves it reading the original file.
        bool section_fails;  // reading a section afterwards fails
        std::string why;     // in the error of the read, or of still_at
    };
    const std::vector<change_case> cases = {
        {"unchanged", [](const fs::path&) {}, false, ""},
        {"cut short", [](const fs::path& p) { fs::resize_file(p, sizeof(Elf64_Ehdr)); }, true, "cut"},
        {"rewritten in place, same size",
         [&](const fs::path& p) {
             // "OTHERDAT" has the length of "PIPLDATA", so the file's size is unchanged and only
             // its bytes and time differ.
             std::string other = bytes;
             other.replace(other.find("PIPLDATA"), 8, "OTHERDAT");
             // Written through the same file: the old bytes are gone.
             std::FILE* f = std::fopen(p.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             std::fwrite(other.data(), 1, other.size(), f);
             std::fclose(f);
         },
         true, "rewritten"},
        {"replaced by another file",
         [&](const fs::path& p) {
             std::string other = bytes;
             other.replace(other.find("PIPLDATA"), 8, "OTHERDAT");
             huevane::test::write_text(p.string() + ".new", other);
             fs::rename(p.string() + ".new", p);
         },
         false, "another file was put in its place"},
        {"removed", [](const fs::path& p) { fs::remove(p); }, false, "gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = make_temp_dir("elf-change");
        const auto path = dir / "p.8bf";
        huevane::test::write_text(path, bytes);
        // An hour old: a rewrite gets another time even within the clock's coarse tick.
        const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
        std::string error;
        const auto opened = elf_file::open(path.string(), &error);
        ASSERT_TRUE(opened.has_value()) << error;
        c.change(path);
        // A stale message that a successful read must clear.
        error = "stale";
        const auto section = opened->section(".huevane.pipl", &error);
        if (c.section_fails) {
            EXPECT_FALSE(section.has_value());
            EXPECT_NE(error.find(c.why), std::string::npos) << error;
            EXPECT_NE(error.find(".huevane.pipl"), std::string::npos) << error;
        } else {
            // The bytes of the file that was opened, also when another one took its name.
            ASSERT_TRUE(section.has_value()) << error;
            EXPECT_EQ(std::string(section->begin(), section->end()), "PIPLDATA");
            EXPECT_TRUE(error.empty()) << error;
        }
        // A section the file lacks is absent, with no error, while the file is as it was.
        error = "stale";
        // After a cut or rewrite the error is not checked, since reading the file's headers again
        // may itself fail.
        EXPECT_FALSE(opened->section(".no.such.section", &error).has_value());
        if (!c.section_fails) {
            EXPECT_TRUE(error.empty()) << error;
        }
        // What the loader would open by the name is the file that was read, or it is said why not.
        std::string why;
        // still_at is true only when nothing changed, and for every change its reason holds the
        // case's word.
        EXPECT_EQ(opened->still_at(path.string(), &why), c.why.empty());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// The host's readers close what they open on every way out: a refusal by size or kind, a
// damaged file, a file cut after it was opened, and success.
TEST(HostReaders, CloseWhatTheyOpenOnEveryPath) {
    // Counts the process's open descriptors; the directory iterator holds one of its own while
    // counting, equally in every count.
    const auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto dir = make_temp_dir("fds");
    state_store store((dir / "s").string());
    std::string error;
    ASSERT_TRUE(store.save_handle("P.8bf", "parameters", std::vector<std::uint8_t>{1, 2, 3}, &error)) << error;
    const auto plugin_dir = dir / "s" / "plugins" / "P.8bf";
    huevane::test::write_text(plugin_dir / "data.handle", "not a handle");
    fs::create_directories(dir / "s" / "registry");
    // The text is cut inside a string, so its parse fails.
    huevane::test::write_text(dir / "s" / "registry" / "damaged.desc", "huevane-descriptor 1\n'tTXT' TEXT \"cut");
    fs::create_directories(dir / "s" / "registry" / "folder.desc");
    huevane::test::write_text(dir / "s" / "registry" / "huge.desc", "");
    // 8 << 40 bytes, reported as 8.0 TB, set by resizing without writing any bytes.
    fs::resize_file(dir / "s" / "registry" / "huge.desc", std::uintmax_t(8) << 40);
    ASSERT_EQ(::mkfifo((dir / "fifo.8bf").c_str(), 0600), 0);
    const auto whole = tiny_elf().bytes();
    huevane::test::write_text(dir / "p.8bf", std::string(whole.begin(), whole.end()));

    const auto before = open_descriptors();
    // Three rounds, so a leak on any path would show as a growing count.
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(store.load_handle("P.8bf", "parameters", &error).has_value()) << error;
        EXPECT_FALSE(store.load_handle("P.8bf", "data", &error).has_value());
        std::map<std::string, descriptor> reg;
        std::vector<std::string> left_out;
        EXPECT_TRUE(store.load_registry(reg, &error, &left_out));
        // The damaged entry, the folder and the huge file are the three left out.
        EXPECT_EQ(left_out.size(), 3u);
        EXPECT_FALSE(load_descriptor_file((dir / "s" / "registry" / "huge.desc").string(), &error).has_value());
        EXPECT_NE(error.find("too large (8.0 TB"), std::string::npos) << error;
        EXPECT_FALSE(elf_file::open((dir / "fifo.8bf").string(), &error).has_value());
        {
            const auto opened = elf_file::open((dir / "p.8bf").string(), &error);
            ASSERT_TRUE(opened.has_value()) << error;
            // Exactly one descriptor is held while the file is open, and it is closed when the
            // object leaves the block.
            EXPECT_EQ(open_descriptors(), before + 1) << "the plug-in file, held while it is read";
        }
        EXPECT_FALSE(read_image((dir / "p.8bf").string(), &error).has_value());
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST(HostImages, BuffersCopyMoveAndHonourTheLimit) {
    // 3 << 20 is 3 MiB.
    sample_buffer a(3 << 20);  // mapped
    std::memset(a.data(), 7, a.size());
    sample_buffer b = a;
    EXPECT_TRUE(a == b);
    // Changing the copy leaves the original as it was, so the copy owns its own bytes.
    b[5] = 8;
    EXPECT_FALSE(a == b);
    sample_buffer c = std::move(b);
    // A moved-from buffer is empty.
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(c[5], 8);
    sample_buffer small(100);
    // Assigning a larger buffer into a smaller one takes the larger size.
    small = c;
    EXPECT_EQ(small.size(), c.size());
    // Over the limit, allocate gives no value while the constructor throws bad_alloc; 1000 bytes
    // exactly is still allowed.
    set_sample_buffer_limit(1000);
    EXPECT_FALSE(sample_buffer::allocate(1001).has_value());
    EXPECT_TRUE(sample_buffer::allocate(1000).has_value());
    EXPECT_THROW(sample_buffer(5000), std::bad_alloc);
    // A limit of 0 lifts it again, so later tests can allocate freely.
    set_sample_buffer_limit(0);
    EXPECT_TRUE(sample_buffer::allocate(5000).has_value());
}

TEST(HostImages, OutputChecksAndPngProfiles) {
    auto dir = make_temp_dir("outcheck");
    std::string error;
    // Extensions are checked without regard to case; PNG takes 16 bits but not 32, an unknown
    // extension, a missing folder and a folder as the path are all refused.
    EXPECT_TRUE(check_output((dir / "a.png").string(), 3, 16, &error)) << error;
    EXPECT_TRUE(check_output((dir / "a.TIFF").string(), 1, 32, &error)) << error;
    EXPECT_FALSE(check_output((dir / "a.png").string(), 3, 32, &error));
    EXPECT_FALSE(check_output((dir / "a.jpg").string(), 3, 8, &error));
    EXPECT_FALSE(check_output((dir / "none" / "a.png").string(), 3, 8, &error));
    EXPECT_FALSE(check_output(dir.string(), 3, 8, &error));

    const auto gray = huevane::test::read_text(fs::path(HOST_TEST_DATA_DIR) / "gray.icc");
    const auto srgb = huevane::test::read_text(fs::path(HOST_TEST_DATA_DIR) / "known_incorrect_srgb.icc");
    std::vector<std::uint8_t> g(gray.begin(), gray.end()), s(srgb.begin(), srgb.end());
    // A gray profile suits one channel but is a problem for three, and three bytes are no profile
    // at all.
    EXPECT_FALSE(png_profile_problem(1, 8, g).has_value());
    EXPECT_TRUE(png_profile_problem(3, 8, g).has_value());
    EXPECT_FALSE(png_profile_problem(3, 16, s).has_value()) << "disputed, still stored";
    EXPECT_TRUE(png_profile_problem(3, 8, {1, 2, 3}).has_value());
}

TEST(HostState, DataFolderFollowsThePlugInsRule) {
    struct env_case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // XDG_DATA_HOME is used only when absolute; relative, empty or unset falls back to
    // HOME/.local/share.
    const std::vector<env_case> cases = {
        {"/data/x", "/home/u", "/data/x"},
        {"relative/x", "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {nullptr, "/home/u", "/home/u/.local/share"},
    };
    // The variables are saved here so the process environment can be put back after the cases.
    const std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        if (c.xdg) ::setenv("XDG_DATA_HOME", c.xdg, 1);
        else ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(data_home(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    // A relative HOME falls back to the account's home folder, which is absolute.
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "relative-home", 1);
    auto fallback = data_home();
    // The fallback may be empty when no home folder can be found, but never relative.
    EXPECT_TRUE(fallback.empty() || fallback.front() == '/') << fallback;
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    ::setenv("HOME", saved_home.c_str(), 1);
}
