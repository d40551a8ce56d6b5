// The base64 codec: known vectors, the decoder's handling of malformed text, and the vector
// codec against the byte-wise one on every length and every corruption position.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"

using namespace fenk::core::utils;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct raw_result {
    std::vector<std::uint8_t> out;
    int status;
};

raw_result decode_raw(std::string_view text, int flags) {
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1, 0xAA);
    std::size_t n = 12345;
    const int status = base64_decode_raw(text.data(), text.size(), reinterpret_cast<char*>(out.data()), &n, flags);
    out.resize(n);
    return {out, status};
}

raw_result decode_scalar(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 1, 0xAA);
    std::size_t n = 12345;
    const int status = base64_decode_scalar(text.data(), text.size(), reinterpret_cast<char*>(out.data()), &n);
    out.resize(n);
    return {out, status};
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& gen) {
    std::uniform_int_distribution<int> dist(0, 255);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(dist(gen));
    return v;
}

} // namespace

TEST(Base64, EncodesKnownVectors) {
    struct Case { std::string_view in, out; };
    const Case cases[] = {
        {"", ""},          {"a", "YQ=="},         {"ab", "YWI="},          {"abc", "YWJj"},
        {"f", "Zg=="},     {"fo", "Zm8="},        {"foo", "Zm9v"},         {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"}, {"\xfb\xef\xbe", "++++"},
        // Long enough for the vector body, with all 64 characters in the output.
        {std::string_view("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96"
                          "\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3"
                          "\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf", 48),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.in.data(), c.in.size()), c.out) << c.out;
        EXPECT_EQ(base64_decode(c.out), bytes(c.in)) << c.out;
        EXPECT_EQ(decode_raw(c.out, base64_force_ssse3).status, 1) << c.out;
    }
}

// The raw decoder stops at the fault and keeps what came before it; the wrapper takes valid
// text only, so a malformed one gives no bytes at all.
TEST(Base64, RawDecoderKeepsTheValidPrefixAndTheWrapperNothing) {
    struct Case { std::string_view in; std::string_view out; int status; };
    const Case cases[] = {
        {"YWJj", "abc", 1},
        {"YWI=", "ab", 1},
        {"YWI", "ab", 0},            // no padding: the bytes, but not a success
        {"YQ", "a", 0},
        {"Y", "", 0},                // a lone final character yields nothing
        {"YWJjY", "abc", 0},
        {"YW\nJj", "a", 0},          // stops at the line break
        {"YWJj\n", "abc", 0},
        {"YQ==YWJj", "a", 0},        // data after the padding is dropped
        {"YWI=YWJj", "ab", 0},
        {"YQ=", "a", 0},             // "xx=" needs one more "="
        {"YQ=a", "a", 0},
        {"YQ===", "a", 0},
        {"Y===", "", 0},
        {"=YWJ", "", 0},
        {"YW-J", "a", 0},            // the URL-safe alphabet is not accepted
        {"YW_J", "a", 0},
        {"YW J", "a", 0},
        {"", "", 1},
        {std::string_view("YW\0J", 4), "a", 0},
    };
    for (const auto& c : cases) {
        const std::string label(c.in);
        for (int flags : {0, base64_force_ssse3}) {
            const auto r = decode_raw(c.in, flags);
            EXPECT_EQ(r.out, bytes(c.out)) << label;
            EXPECT_EQ(r.status, c.status) << label;
        }
        EXPECT_EQ(base64_decode(c.in), c.status == 1 ? bytes(c.out) : std::vector<std::uint8_t>{}) << label;
    }
}

// A grid's text with a character more or less: its prefix may still be as long as a whole
// record, with every byte after the change out of step. Texts long enough for the vector
// body, changed at its start, in its middle and at its end.
TEST(Base64, OnlyValidTextDecodesThroughTheWrapper) {
    std::mt19937 gen(17);
    struct length_case {
        std::size_t bytes;
        const char* ending;
    };
    const length_case lengths[] = {{975, "no padding"}, {976, "=="}, {977, "="}};
    for (const auto& l : lengths) {
        const auto data = random_bytes(l.bytes, gen);
        const std::string text = base64_encode(data.data(), data.size());
        ASSERT_EQ(text.size() % 4, 0u);
        struct change_case {
            std::string what;
            std::string text;
        };
        std::vector<change_case> changes;
        for (std::size_t at : {std::size_t{0}, std::size_t{101}, text.size() / 2, text.size() - 3, text.size()}) {
            std::string more = text;
            more.insert(at, 1, 'Q');  // 4k + 1 characters
            changes.push_back({"a character more at " + std::to_string(at), more});
            std::string two = text;
            two.insert(at, "QQ");  // 4k + 2 characters
            changes.push_back({"two characters more at " + std::to_string(at), two});
            if (at < text.size()) {
                std::string less = text;
                less.erase(at, 1);  // 4k + 3 characters
                changes.push_back({"a character less at " + std::to_string(at), less});
            }
        }
        changes.push_back({"padding doubled", text + (text.ends_with('=') ? "=" : "==")});
        changes.push_back({"4k + 2 with one \"=\"", text + "Q="});
        changes.push_back({"4k + 3 with \"==\"", text + "Q=="});
        changes.push_back({"4k + 2 without padding", text + "QQ"});
        changes.push_back({"a line break at the end", text + "\n"});
        changes.push_back({"a space in the middle", text.substr(0, 600) + " " + text.substr(600)});
        changes.push_back({"the URL-safe alphabet", text.substr(0, 600) + "-" + text.substr(601)});
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(l.ending) + ": " + c.what);
            EXPECT_EQ(decode_raw(c.text, base64_force_ssse3).status, 0);
            EXPECT_TRUE(base64_decode(c.text).empty());
        }
        EXPECT_EQ(base64_decode(text), data) << l.ending;
    }
}

TEST(Base64, SingleCharacterDecodesToNothing) {
    for (const char* s : {"", "Y", "=", "!"}) EXPECT_TRUE(base64_decode(s).empty()) << s;
}

TEST(Base64, EncodedLengthIsPaddedToQuanta) {
    std::mt19937 gen(7);
    for (std::size_t n = 0; n < 80; ++n) {
        const auto data = random_bytes(n, gen);
        const auto text = base64_encode(data.data(), n);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(text.find(' '), std::string::npos) << n;  // the wrapper's fill is all overwritten
    }
}

#if defined(__x86_64__)
TEST(Base64, SelectsTheVectorCodecOnThisProcessor) {
    base64_select_codec(base64_force_ssse3);
    EXPECT_TRUE(base64_vector_codec_selected());
}
#endif

TEST(Base64, VectorCodecMatchesByteWiseCodecOnEveryLength) {
    std::mt19937 gen(42);
    for (std::size_t n = 0; n < 200; ++n) {
        const auto data = random_bytes(n, gen);
        const auto text = base64_encode(data.data(), n);

        std::string scalar((n + 2) / 3 * 4, ' ');
        std::size_t len = 0;
        base64_encode_scalar(reinterpret_cast<const char*>(data.data()), n, scalar.data(), &len);
        EXPECT_EQ(len, scalar.size());
        EXPECT_EQ(text, scalar) << n;

        const auto decoded = decode_raw(text, base64_force_ssse3);
        EXPECT_EQ(decoded.out, data) << n;
        EXPECT_EQ(decoded.status, 1) << n;
    }
}

TEST(Base64, VectorDecoderStopsWhereTheByteWiseDecoderStops) {
    std::mt19937 gen(3);
    const auto data = random_bytes(72, gen);
    const std::string text = base64_encode(data.data(), data.size());  // 96 characters
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        std::vector<std::string> variants = {text.substr(0, cut)};
        if (cut < text.size()) {
            for (char bad : {'=', '\n', '-', '\x80', '\0'}) {
                variants.push_back(text);
                variants.back()[cut] = bad;
            }
        }
        for (const auto& broken : variants) {
            const auto vec = decode_raw(broken, base64_force_ssse3);
            const auto ref = decode_scalar(broken);
            EXPECT_EQ(vec.out, ref.out) << cut;
            EXPECT_EQ(vec.status, ref.status) << cut;
            // Every whole quantum before the fault survives, and nothing wrong is produced.
            EXPECT_GE(vec.out.size(), cut / 4 * 3) << cut;
            EXPECT_TRUE(std::equal(vec.out.begin(), vec.out.end(), data.begin())) << cut;
        }
    }
}

TEST(Base64, DecoderWritesNoMoreThanThreeQuartersOfTheInput) {
    // The raw decoder's contract: srclen * 3 / 4 bytes of room; a guard byte behind it must
    // survive every length, valid or not.
    std::mt19937 gen(11);
    for (std::size_t n = 0; n < 120; ++n) {
        const auto data = random_bytes(n, gen);
        std::string text = base64_encode(data.data(), n);
        for (std::size_t keep : {text.size(), text.size() > 0 ? text.size() - 1 : 0}) {
            const std::string t = text.substr(0, keep);
            std::vector<char> out(t.size() * 3 / 4 + 1, '\x5a');
            std::size_t len = 0;
            base64_decode_raw(t.data(), t.size(), out.data(), &len, base64_force_ssse3);
            EXPECT_LE(len, t.size() * 3 / 4);
            EXPECT_EQ(out.back(), '\x5a') << n << " " << keep;
        }
    }
}

TEST(Base64, CallsFromManyThreadsAgree) {
    // Every call re-selects the codec; concurrent calls must still see a whole pair.
    std::mt19937 gen(5);
    const auto data = random_bytes(300, gen);
    const std::string text = base64_encode(data.data(), data.size());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (base64_encode(data.data(), data.size()) != text) ++wrong;
                if (base64_decode(text) != data) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
