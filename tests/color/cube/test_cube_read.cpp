// Reading .cube files with Lut::load_slow, and the 8-bit lookup.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "color/lut.h"
#include "tests/color/cube/cube_test_util.h"

using cube_test::CubeTest;
using cube_test::log_text;

namespace {

// "LUT_3D_SIZE 2" and the eight corners of the identity table, red fastest.
std::string identity2(const std::string& eol = "\n", int lines = 8) {
    const char* rows[] = {"0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"};
    std::string s = "LUT_3D_SIZE 2" + eol;
    for (int i = 0; i < lines; ++i) {
        s += std::string(rows[i]) + eol;
    }
    return s;
}

} // namespace

TEST_F(CubeTest, SizeTwoWithEightLinesLoads) {
    Lut lut;
    const std::string path = file("a.cube", identity2());
    ASSERT_TRUE(lut.load_slow(path, false));
    EXPECT_EQ(lut.get_size(), 2u);
    EXPECT_EQ(lut.get_full_size(), 24u);
    EXPECT_EQ(lut.get_source_path(), path);
    const std::vector<float> expected = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    EXPECT_EQ(lut.get_data(), expected);
    const std::string log = log_text();
    EXPECT_NE(log.find("Lut::load_slow: loading file " + path), std::string::npos);
    EXPECT_NE(log.find("Lut::load_slow: lut size found 2"), std::string::npos);
    EXPECT_NE(log.find("Lut::load_slow: allocating lut data 24"), std::string::npos);
    EXPECT_NE(log.find("Lut::load_slow: reached the get_ful_size()"), std::string::npos);
    EXPECT_NE(log.find("counter(24) - get_full_size(24)"), std::string::npos);
}

TEST_F(CubeTest, MissingLinesFail) {
    Lut lut;
    EXPECT_FALSE(lut.load_slow(file("short.cube", identity2("\n", 7)), false));
    EXPECT_EQ(lut.get_fault(), "It holds 7 rows where its LUT_3D_SIZE 2 needs 2 x 2 x 2 = 8.");
    EXPECT_NE(log_text().find("counter(21) - get_full_size(24)"), std::string::npos);
    // The part that was read stays, the rest is 0.
    EXPECT_EQ(lut.get_data()[18], 0.0f);
    EXPECT_EQ(lut.get_data()[19], 1.0f);
    EXPECT_EQ(lut.get_data()[21], 0.0f);
    EXPECT_EQ(lut.get_data()[23], 0.0f);
}

// After the last entry a file may hold comments, blank lines, domain and other keyword lines;
// a row past the size, or a 1-D table, means the size line does not describe the file, and
// the table read up to there would be a grade no one made: refused with the reason.
TEST_F(CubeTest, WhatFollowsTheTableIsNoMoreTable) {
    const char* rows = "It holds 9 rows where its LUT_3D_SIZE 2 needs 2 x 2 x 2 = 8.";
    const char* one_d = "It holds a 1-D table after its 3-D table; only a plain 3-D table can be imported.";
    struct Case {
        const char* name;
        std::string after;
        const char* fault;  // null: the table is read
    };
    const Case cases[] = {
        {"comments, blanks and keywords", "\n# end\r\n  \t\nDOMAIN_MAX 1 1 1\nnot even numbers\nTITLE \"x\"\n",
         nullptr},
        {"one row more", "0.5 0.5 0.5\n", rows},
        {"a row after a comment and a blank line", "# more\n\n  -0.25 0 1\r\n", rows},
        {"a row of words for numbers", "nan inf nan\n", rows},
        {"a short row", ".5 1\n", rows},
        {"a 1-D table", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n", one_d},
        {"a 1-D size alone", "\n  LUT_1D_SIZE 2\n", one_d},
        {"three rows more, words between", "1 1 1\nthe end\n1 1 1\n\n+1 1 1\n",
         "It holds 11 rows where its LUT_3D_SIZE 2 needs 2 x 2 x 2 = 8."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        EXPECT_EQ(lut.load_slow(file("after.cube", identity2() + c.after), false), c.fault == nullptr);
        EXPECT_EQ(lut.get_fault(), c.fault ? c.fault : "");
    }
}

TEST_F(CubeTest, ReloadStartsFromAZeroTable) {
    Lut lut;
    ASSERT_TRUE(lut.load_slow(file("a.cube", identity2()), false));
    EXPECT_FALSE(lut.load_slow(file("b.cube", "LUT_3D_SIZE 2\n0.5 0.5 0.5\n"), false));
    ASSERT_EQ(lut.get_data().size(), 24u);
    EXPECT_EQ(lut.get_data()[0], 0.5f);
    // Nothing of the previous table is left behind the part that was read.
    for (std::size_t k = 3; k < 24; ++k) {
        EXPECT_EQ(lut.get_data()[k], 0.0f) << k;
    }
}

TEST_F(CubeTest, KeywordsCommentsAndBlankLinesAreSkipped) {
    const std::string text =
        "# made by hand\n"
        "0.9 0.9 0.9\n"  // before the size line: ignored
        "TITLE \"Test\"\n"
        "DOMAIN_MIN 0.0 0.0 0.0\n"
        "\n"
        "LUT_3D_SIZE 2\n"
        "DOMAIN_MAX 1.0 1.0 1.0\n"
        "LUT_IN_VIDEO_RANGE\n"  // a keyword between the size and the first row: header
        "0 0.5 0\n"
        "\n"
        "# a comment between the data\n"
        "   \t\n"
        "-0.25 .5 1e-1 9 9\n"
        "0 0 0\n"
        "\t0.1\t0.2\t0.3\n"
        "0 0 0\n"
        "0 0 0\n"
        "0 0 0\n"
        "0 0 1\n";
    Lut lut;
    ASSERT_TRUE(lut.load_slow(file("mixed.cube", text), false));
    const std::vector<float>& d = lut.get_data();
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], 0.5f);
    EXPECT_EQ(d[2], 0.0f);
    // Four numbers: the first three count.
    EXPECT_EQ(d[3], -0.25f);
    EXPECT_EQ(d[4], 0.5f);
    EXPECT_EQ(d[5], 0.1f);
    EXPECT_EQ(d[6], 0.0f);
    EXPECT_EQ(d[7], 0.0f);
    EXPECT_EQ(d[8], 0.0f);
    EXPECT_EQ(d[9], 0.1f);
    EXPECT_EQ(d[10], 0.2f);
    EXPECT_EQ(d[11], 0.3f);
    EXPECT_EQ(d[23], 1.0f);
    const std::string log = log_text();
    EXPECT_NE(log.find("Lut::load_slow: ignoring line: LUT_IN_VIDEO_RANGE"), std::string::npos);
    // Domain lines are read wherever they stand (here the unit domain).
    EXPECT_EQ(log.find("ignoring line: DOMAIN"), std::string::npos);
    EXPECT_EQ(lut.get_domain_min(), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(lut.get_domain_max(), (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}

// A table written by another tool reads as the same table: a byte-order mark before the first
// line, and a keyword's text inside a comment or a title, change nothing of it.
TEST_F(CubeTest, AMarkOrAKeywordInACommentOrTitleReadsAsTheSameTable) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string body = identity2().substr(14);  // the eight entries
    struct reading {
        const char* name;
        std::string text;
        std::string same_as;
    };
    const reading cases[] = {
        {"mark before the size", bom + "LUT_3D_SIZE 2\n" + body, "LUT_3D_SIZE 2\n" + body},
        {"mark before DOMAIN_MAX", bom + "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + body,
         "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + body},
        {"mark before LUT_3D_INPUT_RANGE", bom + "LUT_3D_INPUT_RANGE 0 4\nLUT_3D_SIZE 2\n" + body,
         "LUT_3D_INPUT_RANGE 0 4\nLUT_3D_SIZE 2\n" + body},
        {"mark before a title", bom + "TITLE \"t\"\nLUT_3D_SIZE 2\n" + body, "LUT_3D_SIZE 2\n" + body},
        {"size in a comment", "# LUT_3D_SIZE 33 for the big one\nLUT_3D_SIZE 2\n" + body, "LUT_3D_SIZE 2\n" + body},
        {"size in a title", "TITLE \"LUT_3D_SIZE 9 look\"\nLUT_3D_SIZE 2\n" + body, "LUT_3D_SIZE 2\n" + body},
        {"domain in a comment", "#DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n" + body, "LUT_3D_SIZE 2\n" + body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lut read, plain;
        ASSERT_TRUE(read.load_slow(file("read.cube", c.text), false)) << read.get_fault();
        ASSERT_TRUE(plain.load_slow(file("plain.cube", c.same_as), false));
        EXPECT_EQ(read.get_data(), plain.get_data());
        EXPECT_EQ(read.get_domain_min(), plain.get_domain_min());
        EXPECT_EQ(read.get_domain_max(), plain.get_domain_max());
        EXPECT_EQ(read.get_fault(), "");
    }
}

// An entry that is not a finite number would import as a colour no one made (NaN reads as
// black): the table is refused and the fault names the entry.
TEST_F(CubeTest, EntriesThatAreNotFiniteNumbersRefuseTheTable) {
    for (const char* entry : {"nan 0.5 0.5", "0 NaN 0", "0 0 -nan", "inf 0 0", "0 -inf 0", "0 0 Infinity",
                              "1e39 0 0"}) {
        SCOPED_TRACE(entry);
        const std::string text = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n" + std::string(entry) + "\n1 1 0\n0 0 1\n1 0 1\n"
                                 "0 1 1\n1 1 1\n";
        Lut lut;
        EXPECT_FALSE(lut.load_slow(file("nan.cube", text), false));
        EXPECT_EQ(lut.get_fault(),
                  "Its entry 3 holds a value that is not a finite number: " + std::string(entry) + ".");
    }
}

// Other tools end lines with LF, CR LF, or (old Mac files) a CR alone: each is a line end, in
// the header, the comments and the data alike, and all three read as the same table.
TEST_F(CubeTest, EveryLineEndReadsAsTheSameTable) {
    const std::string lines[] = {"TITLE \"ends\"", "", "# a comment", "DOMAIN_MIN 0 0 0", "LUT_3D_SIZE 2 ",
                                 "0 0 0", "0.5 0 0", "0 1 0", "1 1 0", "", "0 0 1", "1 0 1", "0 1 1", "1 1 0.25",
                                 "DOMAIN_MAX 2 2 2"};
    const auto joined = [&](const std::string& eol, bool last_end) {
        std::string text;
        for (const std::string& l : lines) text += l + eol;
        return last_end ? text : text.substr(0, text.size() - eol.size());
    };
    Lut lf;
    ASSERT_TRUE(lf.load_slow(file("lf.cube", joined("\n", true)), false)) << lf.get_fault();
    ASSERT_EQ(lf.get_data()[3], 0.5f);
    ASSERT_EQ(lf.get_data()[23], 0.25f);
    ASSERT_EQ(lf.get_domain_max(), (std::array<float, 3>{2.0f, 2.0f, 2.0f}));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"CR LF", joined("\r\n", true)},
        {"CR alone", joined("\r", true)},
        {"CR alone, none after the last line", joined("\r", false)},
        {"LF, none after the last line", joined("\n", false)},
        {"all three mixed", "LUT_3D_SIZE 2\r0 0 0\n0.5 0 0\r\n0 1 0\r\r1 1 0\n\n0 0 1\r1 0 1\r\n0 1 1\n1 1 0.25\r"
                            "DOMAIN_MAX 2 2 2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        ASSERT_TRUE(lut.load_slow(file("ends.cube", c.text), false)) << lut.get_fault();
        EXPECT_EQ(lut.get_data(), lf.get_data());
        EXPECT_EQ(lut.get_domain_max(), lf.get_domain_max());
    }
    // A short data line is still short with a carriage return behind it, and the return is
    // no part of its quote.
    Lut bad;
    EXPECT_FALSE(bad.load_slow(file("crlf-short.cube", "LUT_3D_SIZE 2\r\n1 2\r\n"), false));
    EXPECT_EQ(bad.get_fault(), "Its line 2 is not a row of three numbers: \"1 2\".");
    EXPECT_NE(log_text().find("line 2 is no row (got 2 values): 1 2\n"), std::string::npos);
}

// Once the table has begun, a line that is no row of three numbers (a word, a short row)
// refuses the file, naming the line: skipped, it would shift every entry after it by one, and
// with one row more at the end the count would even come out right. What the file holds
// there is quoted short and clean; the line is counted whatever ends the lines.
TEST_F(CubeTest, ALineInTheTableThatIsNoRowRefusesTheTable) {
    const char* rows[] = {"0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"};
    // The size line, three rows, the line under test, the other five rows.
    const auto with_line = [&](const std::string& bad, const std::string& eol, bool row_more) {
        std::string text = "LUT_3D_SIZE 2" + eol;
        for (int i = 0; i < 8; ++i) {
            if (i == 3) text += bad + eol;
            text += rows[i] + eol;
        }
        return row_more ? text + "0.5 0.5 0.5" + eol : text;
    };
    struct Case {
        const char* name;
        std::string line;
        std::string quote;
        std::string eol = "\n";
    };
    const Case cases[] = {
        {"a word row", "abc 0.5 0.5", "abc 0.5 0.5"},
        {"a short row", "0.5 0.5", "0.5 0.5"},
        {"a short row with blanks around it", " \t0.5 0.5\t ", "0.5 0.5"},
        {"a word in the row", "0.5 abc 0.5", "0.5 abc 0.5"},
        {"commas", "0.5, 0.5, 0.5", "0.5, 0.5, 0.5"},
        {"a plus sign alone", "+ 0.5 0.5 0.5", "+ 0.5 0.5 0.5"},
        {"two plus signs", "++0.5 0.5 0.5", "++0.5 0.5 0.5"},
        {"a keyword", "TITLE \"x\"", "TITLE \"x\""},
        {"a short row, CR alone", "0.5 0.5", "0.5 0.5", "\r"},
        {"a word row, CR LF", "abc 0.5 0.5", "abc 0.5 0.5", "\r\n"},
        {"control bytes", "\x1b[2J\x07 1 2", "?[2J? 1 2"},
        {"a long row", "1 2 " + std::string(5000, 'x'), "1 2 " + std::string(56, 'x') + "\u2026"},
    };
    for (const Case& c : cases) {
        for (bool row_more : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (row_more ? ", one row more at the end" : ""));
            Lut lut;
            EXPECT_FALSE(lut.load_slow(file("row.cube", with_line(c.line, c.eol, row_more)), false));
            EXPECT_EQ(lut.get_fault(), "Its line 5 is not a row of three numbers: \"" + c.quote + "\".");
        }
    }
    EXPECT_EQ(log_text().find(std::string(100, 'x')), std::string::npos);
    // Comments and blank lines count as lines; the first fault of the file is the one told.
    Lut lut;
    EXPECT_FALSE(lut.load_slow(file("counted.cube", "# made by hand\n\nLUT_3D_SIZE 2\n0 0 0\n\n# two\n1 0 0\n"
                                                    "0 1 0\nrow\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"),
                               false));
    EXPECT_EQ(lut.get_fault(), "Its line 9 is not a row of three numbers: \"row\".");
    EXPECT_FALSE(lut.load_slow(file("nan-first.cube", "LUT_3D_SIZE 2\nnan 0 0\n1 2\n"), false));
    EXPECT_EQ(lut.get_fault(), "Its entry 1 holds a value that is not a finite number: nan 0 0.");
}

// Damage where the first row stands, or to the size line, refuses the file with the line it
// is in: skipped as header, a damaged first row would shift every entry by one, and with one
// row more at the end the count would come out right and the import would say nothing. Two
// rows joined on one line lose a row the same way. Each case is read with and without that
// row more.
TEST_F(CubeTest, DamageBeforeOrInTheFirstRowRefusesTheFileWithItsLine) {
    const std::vector<std::string> rows = {"0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"};
    // The file from its lines: the size line, then the rows with `at` replaced by `lines`.
    const auto table = [&](const std::string& size_line, std::size_t at, std::size_t replaced,
                           const std::vector<std::string>& lines) {
        std::string text = "TITLE \"damaged\"\n" + size_line + "\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i == at)
                for (const std::string& l : lines) text += l + "\n";
            if (i < at || i >= at + replaced) text += rows[i] + "\n";
        }
        return text;
    };
    const std::string size = "LUT_3D_SIZE 2";
    struct Case {
        const char* name;
        std::string text;
        std::string fault;
    };
    const std::string not_row = "is not a row of three numbers: ";
    const Case cases[] = {
        {"the first row a word", table(size, 0, 1, {"x 0.5 0.5 0.5"}), "Its line 3 " + not_row + "\"x 0.5 0.5 0.5\"."},
        {"a letter O for a zero", table(size, 0, 1, {"O.0 0.0 0.0"}), "Its line 3 " + not_row + "\"O.0 0.0 0.0\"."},
        {"a stray word before the first row", table(size, 0, 0, {"# fine", "", "LUT_3D_SIZES 2"}),
         "Its line 5 " + not_row + "\"LUT_3D_SIZES 2\"."},
        {"a stray keyword after a header keyword", table(size, 0, 0, {"LUT_IN_VIDEO_RANGE", "CHANNELS RGB"}),
         "Its line 4 " + not_row + "\"CHANNELS RGB\"."},
        {"the first two rows joined", table(size, 0, 2, {"0 0 0 1 0 0"}),
         "Its line 3 holds 6 numbers where a row holds three: \"0 0 0 1 0 0\"."},
        {"two rows joined later", table(size, 4, 2, {"0 0 1  1 0 1"}),
         "Its line 7 holds 6 numbers where a row holds three: \"0 0 1  1 0 1\"."},
        {"three rows joined", table(size, 0, 3, {"0 0 0 1 0 0 0 1 0"}),
         "Its line 3 holds 9 numbers where a row holds three: \"0 0 0 1 0 0 0 1 0\"."},
        {"a second size line before the first row", table(size, 0, 0, {"LUT_3D_SIZE 2"}),
         "Its line 3 is a second LUT_3D_SIZE line: \"LUT_3D_SIZE 2\"."},
        {"a second size line in the table", table(size, 3, 0, {"  LUT_3D_SIZE 3"}),
         "Its line 6 is a second LUT_3D_SIZE line: \"LUT_3D_SIZE 3\"."},
        {"a second size line after the table", table(size, 8, 0, {}) + "\nLUT_3D_SIZE 2\n",
         "Its line 12 is a second LUT_3D_SIZE line: \"LUT_3D_SIZE 2\"."},
        {"a negative size", table("LUT_3D_SIZE -2", 0, 0, {}),
         "Its size \"-2\" in line 2 is not a whole number from 2 to 256."},
        {"a letter before the size", table("LUT_3D_SIZE x2", 0, 0, {}),
         "Its size \"x2\" in line 2 is not a whole number from 2 to 256."},
        {"a fraction", table("LUT_3D_SIZE 2.5", 0, 0, {}),
         "Its size \"2.5\" in line 2 is not a whole number from 2 to 256."},
        {"a size of one", table("LUT_3D_SIZE 1", 0, 0, {}), "Its size 1 in line 2 is outside 2 to 256."},
        {"a size of zero", table("LUT_3D_SIZE 0", 0, 0, {}), "Its size 0 in line 2 is outside 2 to 256."},
        {"no size", table("LUT_3D_SIZE\t", 0, 0, {}), "Its LUT_3D_SIZE line 2 holds no size."},
    };
    for (const Case& c : cases) {
        for (const bool row_more : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (row_more ? ", one row more at the end" : ""));
            Lut lut;
            EXPECT_FALSE(lut.load_slow(file("damaged.cube", c.text + (row_more ? "1 1 1\n" : "")), false));
            EXPECT_EQ(lut.get_fault(), c.fault);
        }
    }
    // The line is named in the log as well.
    EXPECT_NE(log_text().find("refused: line 3 holds 6 numbers: 0 0 0 1 0 0"), std::string::npos);
}

// What real tools write stays readable: keywords of the header after the size line, a fourth
// and fifth number on a row (an alpha, an index), and numbers with a "+" sign.
TEST_F(CubeTest, HeaderKeywordsExtraNumbersAndPlusSignsAreRead) {
    const std::string plain = identity2();
    Lut expected;
    ASSERT_TRUE(expected.load_slow(file("plain.cube", plain), false));
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"header keywords after the size",
         "LUT_3D_SIZE 2\nTITLE \"t\"\nLUT_IN_VIDEO_RANGE\nLUT_OUT_VIDEO_RANGE\nLUT_3D_INPUT_RANGE 0 1\n"
         "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n" + plain.substr(14)},
        {"four and five numbers", "LUT_3D_SIZE 2\n0 0 0 1\n1 0 0 1 7\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1 x y z\n"},
        {"plus signs", "LUT_3D_SIZE +2\n+0 +0 +0\n+1 0 0\n0 +1. 0\n1 1 +0\n+.0 0 1\n1e+0 0 1\n0 1 1\n+1 +1 +1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        ASSERT_TRUE(lut.load_slow(file("read.cube", c.text), false)) << lut.get_fault();
        EXPECT_EQ(lut.get_data(), expected.get_data());
    }
}

// A 1-D shaper ahead of the 3-D table, as some grading tools write one: read as a plain table,
// its rows would become the first entries and the last entries would be dropped. Refused with
// the reason, wherever its size line stands before the table; the table held before is gone
// only as any refusal clears it.
TEST_F(CubeTest, AOneDShaperBeforeTheTableIsRefused) {
    const std::string shaper_rows = "0 0 0\n0.5 0.5 0.5\n1 1 1\n";
    const std::string table = identity2().substr(14);
    const char* shaper = "It holds a 1-D shaper before its 3-D table; only a plain 3-D table can be imported.";
    struct Case {
        const char* name;
        std::string text;
        const char* fault;
    };
    const Case cases[] = {
        {"shaper and its rows, then the table", "LUT_1D_SIZE 3\n" + shaper_rows + "LUT_3D_SIZE 2\n" + table, shaper},
        {"both sizes, then the shaper's rows and the table", "LUT_1D_SIZE 3\nLUT_3D_SIZE 2\n" + shaper_rows + table,
         shaper},
        {"the 3-D size first", "TITLE \"x\"\nLUT_3D_SIZE 2\nLUT_1D_SIZE 3\n" + shaper_rows + table, shaper},
        {"with input ranges, CR LF", "LUT_1D_SIZE 3\r\nLUT_1D_INPUT_RANGE 0 1\r\nLUT_3D_SIZE 2\r\n"
                                     "LUT_3D_INPUT_RANGE 0 1\r\n" + shaper_rows + table, shaper},
        {"a 1-D table alone", "LUT_1D_SIZE 3\n" + shaper_rows, "It is a 1-D table; only 3-D tables can be imported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        EXPECT_FALSE(lut.load_slow(file("shaper.cube", c.text), false));
        EXPECT_EQ(lut.get_fault(), c.fault);
    }
    // A table that only says "1D" in its title or a comment is a plain table.
    Lut plain;
    EXPECT_TRUE(plain.load_slow(file("plain.cube", "TITLE \"LUT_1D_SIZE 3\"\n# LUT_1D_SIZE 3\n" + identity2()), false))
        << plain.get_fault();
}

// A reason quotes a short piece of a line, not the line: a damaged file's line may be the whole
// file. The log keeps no more of it either.
TEST_F(CubeTest, ALongLineIsQuotedShort) {
    const std::string junk(5000, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string fault;
    };
    const Case cases[] = {
        {"size", "LUT_3D_SIZE 2 " + junk + "\n",
         "Its size \"2 " + std::string(58, 'x') + "\u2026\" in line 1 is not a whole number from 2 to 256."},
        {"domain", "LUT_3D_SIZE 2\nDOMAIN_MAX 1 1 " + junk + "\n",
         "Its domain line \"DOMAIN_MAX 1 1 " + std::string(45, 'x') + "\u2026\" does not hold finite numbers."},
        {"entry", "LUT_3D_SIZE 2\nnan 0 1 " + junk + "\n" + identity2().substr(20),
         "Its entry 1 holds a value that is not a finite number: nan 0 1 " + std::string(52, 'x') + "\u2026."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        EXPECT_FALSE(lut.load_slow(file("long.cube", c.text), false));
        EXPECT_EQ(lut.get_fault(), c.fault);
    }
    EXPECT_EQ(log_text().find(std::string(100, 'x')), std::string::npos);
}

// A file no table could fill is refused by its size before a byte is read: eight terabytes of
// nothing (sparse) cost no time and no memory.
TEST_F(CubeTest, AFileFarPastTheLargestTableIsRefusedUnread) {
    const std::string path = file("huge.cube", "LUT_3D_SIZE 2\n");
    ASSERT_EQ(::truncate(path.c_str(), 8ll << 40), 0);
    Lut lut;
    EXPECT_FALSE(lut.load_slow(path, false));
    EXPECT_EQ(lut.get_fault(), "It is too large (8.0 TB; at most 2.0 GB is read).");
}

// A FIFO chosen as a table is refused at once, and the program writing into it still waits.
TEST_F(CubeTest, AFifoIsRefusedAndItsWriterStillWaits) {
    const auto fifo = m_dir / "fifo.cube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    huevane::test::fifo_peer writer(fifo);
    Lut lut;
    EXPECT_FALSE(lut.load_slow(fifo.string(), false));
    EXPECT_EQ(lut.get_fault(), "The file cannot be opened: not a regular file (a FIFO).");
    EXPECT_TRUE(writer.waiting());
    EXPECT_TRUE(writer.release());
}

TEST_F(CubeTest, SizeLineVariants) {
    struct row {
        std::string size_line;
        bool loads;
    };
    const row rows[] = {
        {"LUT_3D_SIZE 2", true},
        {"LUT_3D_SIZE\t2\t ", true},
        {"LUT_3D_SIZE +2", true},
        {"LUT_3D_SIZE = 2", false},   // the size is all that follows the keyword
        {"LUT_3D_SIZE -2", false},
        {"LUT_3D_SIZE 2x", false},    // not a whole number
        {"LUT_3D_SIZE 2 3", false},
        {"LUT_3D_SIZE 2.0", false},
        {"LUT_3D_SIZE 0", false},     // full size 0
        {"LUT_3D_SIZE 1", false},     // below two points per edge
        {"LUT_3D_SIZE 257", false},   // above 256
        {"LUT_3D_SIZE 4294967296", false},
        {"LUT_3D_SIZE 99999999999999999999999", false},
        {"LUT_3D_SIZE", false},       // no digit: the size stays 0
        {"LUT_3D_SIZE   ", false},
    };
    for (const row& r : rows) {
        Lut lut;
        const std::string text = r.size_line + "\n" + identity2().substr(14);
        EXPECT_EQ(lut.load_slow(file("size.cube", text), false), r.loads) << r.size_line;
        if (!r.loads) {
            EXPECT_LE(lut.get_data().size(), 24u) << r.size_line;
        }
    }
    EXPECT_NE(log_text().find("Lut::load_slow: full size 0, abort"), std::string::npos);
}

TEST_F(CubeTest, NoSizeLineOrNoFile) {
    Lut lut;
    EXPECT_FALSE(lut.load_slow(file("nosize.cube", "TITLE \"x\"\n0 0 0\n1 1 1\n"), false));
    EXPECT_NE(log_text().find("Lut::load_slow: full size 0, abort"), std::string::npos);
    const std::string missing = (m_dir / "missing.cube").string();
    EXPECT_FALSE(lut.load_slow(missing, false));
    EXPECT_NE(log_text().find("Lut::load_slow: failed to open file " + missing), std::string::npos);
    EXPECT_EQ(lut.get_size(), 0u);
}

TEST_F(CubeTest, LargestSizeIsAccepted) {
    // 256 points per edge passes the size check (the table is allocated) and then fails on
    // the missing data lines.
    Lut lut;
    EXPECT_FALSE(lut.load_slow(file("big.cube", "LUT_3D_SIZE 256\n0 0 0\n"), false));
    EXPECT_EQ(lut.get_size(), 256u);
    EXPECT_NE(log_text().find("Lut::load_slow: allocating lut data 50331648"), std::string::npos);
}

TEST_F(CubeTest, ClearKeepsNothing) {
    Lut lut;
    ASSERT_TRUE(lut.load_slow(file("a.cube", identity2()), false));
    lut.clear();
    EXPECT_EQ(lut.get_size(), 0u);
    EXPECT_TRUE(lut.get_data().empty());
    std::uint8_t r = 0, g = 0, b = 0;
    EXPECT_FALSE(lut.lookup(1, 2, 3, r, g, b));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(b, 3);
}

TEST_F(CubeTest, CacheIsWrittenAndUsed) {
    const std::string path = file("cached.cube", identity2());
    const auto cache = [&] {
        std::uint32_t h = 2166136261u;
        for (const unsigned char c : path) {
            h *= 16777619u;
            h ^= c;
        }
        return std::filesystem::temp_directory_path() / (std::to_string(h) + ".cache");
    }();
    std::filesystem::remove(cache);
    Lut lut;
    ASSERT_TRUE(lut.load_slow(path, true));
    ASSERT_TRUE(std::filesystem::exists(cache));
    // Header, the domain (six floats), the table.
    EXPECT_EQ(std::filesystem::file_size(cache), 16u + 24u + 24u * 4u);
    const std::string bytes = huevane::test::read_text(cache);
    EXPECT_EQ(bytes.substr(0, 4), "PUXW");
    EXPECT_EQ(bytes[4], 2);

    // A second load reads the cache: change a float in it and see the change.
    std::string changed = bytes;
    const float half = 0.5f;
    std::memcpy(changed.data() + 40, &half, sizeof(half));
    huevane::test::write_text(cache, changed);
    Lut again;
    ASSERT_TRUE(again.load_slow(path, true));
    EXPECT_EQ(again.get_data()[0], 0.5f);
    EXPECT_EQ(again.get_size(), 2u);

    // A cache with another tag, or a truncated one, is not used.
    for (const std::string& broken : {"XXXX" + bytes.substr(4), bytes.substr(0, 16), bytes.substr(0, 30),
                                      bytes.substr(0, 40)}) {
        huevane::test::write_text(cache, broken);
        Lut fresh;
        ASSERT_TRUE(fresh.load_slow(path, true));
        EXPECT_EQ(fresh.get_data()[0], 0.0f);
        EXPECT_EQ(fresh.get_data()[3], 1.0f);
    }
    // Without use_cache the cache is ignored.
    huevane::test::write_text(cache, changed);
    Lut plain;
    ASSERT_TRUE(plain.load_slow(path, false));
    EXPECT_EQ(plain.get_data()[0], 0.0f);
    std::filesystem::remove(cache);
}

namespace {

Lut table_of(std::uint64_t n, const std::vector<float>& values) {
    Lut lut;
    EXPECT_TRUE(lut.set_data(n, values));
    return lut;
}

} // namespace

TEST(LutLookup, CornersAndInterpolation) {
    // A 3-point table whose red output is 0.1 + 0.8 * r_index / 2, green fixed, blue = b.
    std::vector<float> values;
    for (int b = 0; b < 3; ++b) {
        for (int g = 0; g < 3; ++g) {
            for (int r = 0; r < 3; ++r) {
                values.insert(values.end(), {0.1f + 0.4f * r, 0.25f, b * 0.5f});
            }
        }
    }
    const Lut lut = table_of(3, values);
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(lut.lookup(0, 0, 0, r, g, b));
    EXPECT_EQ(r, static_cast<std::uint8_t>(0.1f * 255.0f));
    EXPECT_EQ(g, static_cast<std::uint8_t>(0.25f * 255.0f));
    EXPECT_EQ(b, 0);
    // (255, 255, 255) reads the last entry, truncated.
    ASSERT_TRUE(lut.lookup(255, 255, 255, r, g, b));
    EXPECT_EQ(r, static_cast<std::uint8_t>(values[78] * 255.0f));
    EXPECT_EQ(g, static_cast<std::uint8_t>(values[79] * 255.0f));
    EXPECT_EQ(b, 255);
    // Half way along red: 0.1 + 0.8 * 0.5 -> 127.5 -> 127 (within one step of rounding).
    ASSERT_TRUE(lut.lookup(128, 0, 0, r, g, b));
    EXPECT_NEAR(r, static_cast<int>((0.1f + 0.8f * 128.0f / 255.0f) * 255.0f), 1);
    ASSERT_TRUE(lut.lookup(0, 0, 64, r, g, b));
    EXPECT_NEAR(b, 64, 1);
}

TEST(LutLookup, TrilinearMixOfAllCorners) {
    // Two points per edge; every output channel is the product r * g * b of the corner
    // indices, so only the last corner is 1 and the lookup gives tr * tg * tb.
    std::vector<float> values(24, 0.0f);
    values[21] = values[22] = values[23] = 1.0f;
    const Lut lut = table_of(2, values);
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(lut.lookup(255, 255, 255, r, g, b));
    EXPECT_EQ(r, 255);
    ASSERT_TRUE(lut.lookup(128, 128, 255, r, g, b));
    const float t = 128.0f / 255.0f;
    EXPECT_NEAR(r, static_cast<int>(t * t * 255.0f), 1);
    ASSERT_TRUE(lut.lookup(255, 0, 255, r, g, b));
    EXPECT_EQ(r, 0);
}

TEST(LutLookup, ValuesOutsideTheUnitRangeAreClamped) {
    std::vector<float> values(24);
    for (std::size_t i = 0; i < 24; i += 3) {
        values[i] = -0.5f;
        values[i + 1] = 2.0f;
        values[i + 2] = std::numeric_limits<float>::quiet_NaN();
    }
    const Lut lut = table_of(2, values);
    std::uint8_t r = 9, g = 9, b = 9;
    ASSERT_TRUE(lut.lookup(100, 200, 30, r, g, b));
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(b, 0);
}

TEST(LutLookup, SetDataChecksSizes) {
    Lut lut;
    EXPECT_FALSE(lut.set_data(2, std::vector<float>(23)));
    EXPECT_FALSE(lut.set_data(1, std::vector<float>(3)));
    EXPECT_FALSE(lut.set_data(257, {}));
    EXPECT_EQ(lut.get_size(), 0u);
    EXPECT_TRUE(lut.set_data(2, std::vector<float>(24, 0.5f)));
    EXPECT_EQ(lut.get_size(), 2u);
}

// --- input domain ---------------------------------------------------------------------------

namespace {

// A 3-point table over the given domain that gives back its input: each entry holds the
// lattice point's own position in the domain. The domain is written as DOMAIN_MIN and
// DOMAIN_MAX lines, or as one LUT_3D_INPUT_RANGE line (from the first channel's bounds).
std::string identity_over(const std::array<float, 3>& lo, const std::array<float, 3>& hi, bool domain_first,
                          bool as_input_range = false) {
    std::string domain;
    if (as_input_range) {
        domain = "LUT_3D_INPUT_RANGE " + std::to_string(lo[0]) + " " + std::to_string(hi[0]) + "\n";
    } else {
        domain = "DOMAIN_MIN";
        for (float v : lo) domain += " " + std::to_string(v);
        domain += "\nDOMAIN_MAX";
        for (float v : hi) domain += " " + std::to_string(v);
        domain += "\n";
    }
    std::string text = "TITLE \"domain\"\n";
    if (domain_first) text += domain;
    text += "LUT_3D_SIZE 3\n";
    if (!domain_first) text += domain;
    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < 3; ++g)
            for (int r = 0; r < 3; ++r) {
                const int idx[3] = {r, g, b};
                for (int c = 0; c < 3; ++c)
                    text += std::to_string(lo[c] + (hi[c] - lo[c]) * static_cast<float>(idx[c]) / 2.0f) +
                            (c < 2 ? " " : "\n");
            }
    return text;
}

} // namespace

TEST_F(CubeTest, LookupsFollowTheFilesDomain) {
    struct Case {
        const char* name;
        std::array<float, 3> lo, hi;
        bool domain_first;
    };
    const Case cases[] = {
        {"0 to 2 after the size", {0, 0, 0}, {2, 2, 2}, false},
        {"0 to 2 before the size", {0, 0, 0}, {2, 2, 2}, true},
        {"one domain per channel", {0.0f, 0.5f, -1.0f}, {2.0f, 1.0f, 1.0f}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lut lut;
        ASSERT_TRUE(lut.load_slow(file("domain.cube", identity_over(c.lo, c.hi, c.domain_first)), false));
        EXPECT_EQ(lut.get_domain_min(), c.lo);
        EXPECT_EQ(lut.get_domain_max(), c.hi);
        // The table gives back its input inside the domain; inputs outside take its edge.
        for (const int v : {0, 40, 64, 128, 200, 255}) {
            std::uint8_t out[3] = {};
            ASSERT_TRUE(lut.lookup(v, v, v, out[0], out[1], out[2]));
            for (int k = 0; k < 3; ++k) {
                const float x = std::clamp(static_cast<float>(v) / 255.0f, c.lo[k], c.hi[k]);
                EXPECT_NEAR(out[k], std::clamp(x, 0.0f, 1.0f) * 255.0f, 1.01f) << "input " << v << " channel " << k;
            }
        }
    }
}

TEST_F(CubeTest, AnInputRangeIsTheSameDomainOnAllThreeAxes) {
    struct Case {
        const char* name;
        float lo, hi;
        bool domain_first;
    };
    const Case cases[] = {
        {"0 to 2 after the size", 0.0f, 2.0f, false},
        {"0 to 2 before the size", 0.0f, 2.0f, true},
        {"-0.5 to 1", -0.5f, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 3> lo{c.lo, c.lo, c.lo}, hi{c.hi, c.hi, c.hi};
        Lut by_range, by_domain;
        ASSERT_TRUE(by_range.load_slow(file("range.cube", identity_over(lo, hi, c.domain_first, true)), false));
        ASSERT_TRUE(by_domain.load_slow(file("domain.cube", identity_over(lo, hi, c.domain_first)), false));
        EXPECT_EQ(by_range.get_domain_min(), lo);
        EXPECT_EQ(by_range.get_domain_max(), hi);
        for (const int r : {0, 33, 128, 255})
            for (const int g : {0, 90, 200})
                for (const int b : {7, 160, 255}) {
                    std::uint8_t a[3] = {}, d[3] = {};
                    ASSERT_TRUE(by_range.lookup(r, g, b, a[0], a[1], a[2]));
                    ASSERT_TRUE(by_domain.lookup(r, g, b, d[0], d[1], d[2]));
                    EXPECT_TRUE(std::equal(a, a + 3, d)) << r << " " << g << " " << b;
                }
    }
}

TEST_F(CubeTest, ADomainThatDoesNotOpenIsRefused) {
    struct Case {
        const char* name;
        std::string domain;
        const char* log;
    };
    const Case cases[] = {
        {"max equals min", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n", "the domain of channel 1 runs from 0 to 0"},
        {"max below min", "DOMAIN_MIN 0 0 2\nDOMAIN_MAX 1 1 1\n", "the domain of channel 2 runs from 2 to 1"},
        {"not a number", "DOMAIN_MAX 1 nan 1\n", "invalid domain line: DOMAIN_MAX 1 nan 1"},
        {"two numbers", "DOMAIN_MIN 0 0\n", "invalid domain line: DOMAIN_MIN 0 0"},
        {"input range that does not open", "LUT_3D_INPUT_RANGE 1 1\n", "the domain of channel 0 runs from 1 to 1"},
        {"input range backwards", "LUT_3D_INPUT_RANGE 2 0\n", "the domain of channel 0 runs from 2 to 0"},
        {"input range of three numbers", "LUT_3D_INPUT_RANGE 0 1 1\n",
         "invalid domain line: LUT_3D_INPUT_RANGE 0 1 1"},
        {"input range of one number", "LUT_3D_INPUT_RANGE 2\n", "invalid domain line: LUT_3D_INPUT_RANGE 2"},
        {"input range to infinity", "LUT_3D_INPUT_RANGE 0 inf\n", "invalid domain line: LUT_3D_INPUT_RANGE 0 inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "LUT_3D_SIZE 2\n" + c.domain;
        for (int i = 0; i < 8; ++i) text += "0.5 0.5 0.5\n";
        Lut lut;
        EXPECT_FALSE(lut.load_slow(file("bad-domain.cube", text), false));
        EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }
}

// Domains at the edge of float arithmetic: refused with a reason a person can read, or used.
// A used one places every 8-bit value in the table (the sanitizer build stops on a NaN or
// infinite index); one the reader refuses is never brought back by the cache either.
TEST_F(CubeTest, ADomainBeyondFloatArithmeticIsRefusedWithItsReasonOrUsed) {
    struct Case {
        const char* name;
        std::string domain;
        const char* reason;  // nullptr: used
    };
    const Case cases[] = {
        {"+-3e38", "DOMAIN_MIN -3e38 -3e38 -3e38\nDOMAIN_MAX 3e38 3e38 3e38\n",
         "Its domain on the red channel, -3e+38 to 3e+38, is too wide to compute with."},
        {"input range +-3e38", "LUT_3D_INPUT_RANGE -3e38 3e38\n",
         "Its domain on the red channel, -3e+38 to 3e+38, is too wide to compute with."},
        {"1e-45", "DOMAIN_MAX 1 1e-45 1\n", "Its domain on the green channel, 0 to 1e-45, is too narrow to compute with."},
        {"+-1e36", "DOMAIN_MIN 0 0 -1e36\nDOMAIN_MAX 1 1 1e36\n",
         "Its domain on the blue channel, -1e+36 to 1e+36, is too wide to compute with."},
        {"far out", "DOMAIN_MIN 2e36 0 0\nDOMAIN_MAX 3e36 1 1\n",
         "Its domain on the red channel, 2e+36 to 3e+36, lies too far out to compute with."},
        {"backwards", "DOMAIN_MIN 0 1 0\nDOMAIN_MAX 1 0 1\n",
         "Its domain on the green channel runs from 1 to 0: the maximum must exceed the minimum."},
        {"normal", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", nullptr},
        {"+-1e35", "LUT_3D_INPUT_RANGE -1e35 1e35\n", nullptr},
        {"0 to 1e-30", "DOMAIN_MAX 1e-30 1e-30 1e-30\n", nullptr},
    };
    int file_number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "LUT_3D_SIZE 2\n" + c.domain;
        for (const char* row : {"0 0 0", "1 0 0", "0 1 0", "1 1 0", "0 0 1", "1 0 1", "0 1 1", "1 1 1"})
            text += std::string(row) + "\n";
        // A file of its own: the cache is keyed by the path and the file's time.
        const std::string path = file("edge" + std::to_string(++file_number) + ".cube", text);
        for (const bool cache : {false, true}) {
            Lut lut;
            EXPECT_EQ(lut.load_slow(path, cache), c.reason == nullptr);
            if (c.reason != nullptr) {
                EXPECT_EQ(lut.get_fault(), c.reason);
                EXPECT_NE(log_text().find(c.reason), std::string::npos);
                continue;
            }
            EXPECT_EQ(lut.get_fault(), "");
            for (int v = 0; v < 256; ++v) {
                std::uint8_t out[3] = {};
                const auto u = static_cast<std::uint8_t>(v);
                ASSERT_TRUE(lut.lookup(u, static_cast<std::uint8_t>(255 - v), u, out[0], out[1], out[2]));
            }
        }
    }
    // What a refusal leaves does not linger.
    Lut lut;
    EXPECT_FALSE(lut.load_slow(file("wide.cube", "LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE -3e38 3e38\n"), false));
    EXPECT_FALSE(lut.get_fault().empty());
    lut.clear();
    EXPECT_EQ(lut.get_fault(), "");
}

TEST_F(CubeTest, TheDomainTravelsThroughTheCacheAndSetDataResetsIt) {
    const std::string path = file("domain-cached.cube", identity_over({0, 0, 0}, {2, 2, 2}, false));
    Lut first;
    ASSERT_TRUE(first.load_slow(path, true));
    Lut cached;
    ASSERT_TRUE(cached.load_slow(path, true));
    EXPECT_EQ(cached.get_domain_max(), (std::array<float, 3>{2.0f, 2.0f, 2.0f}));
    std::uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(cached.lookup(64, 128, 200, r, g, b));
    EXPECT_NEAR(r, 64, 1);
    EXPECT_NEAR(g, 128, 1);
    EXPECT_NEAR(b, 200, 1);
    ASSERT_TRUE(cached.set_data(2, std::vector<float>(24, 0.5f)));
    EXPECT_EQ(cached.get_domain_max(), (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
}
