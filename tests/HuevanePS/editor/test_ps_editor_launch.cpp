// The preview proxy, the document profile and the write-back of an accepted grade, with the
// host library standing in for the host in this process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "HuevanePS/plugin/editor_launch.h"
#include "HuevanePS/plugin/editor_script.h"
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/scripting.h"
#include "core/log.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;
using namespace huevane::ps;

namespace {

// The plug-in's view of one host call: the record, a data block and the result.
struct proxy_session {
    explicit proxy_session(image doc, host_options options = {})
        : dir(make_temp_dir("proxy")), log((dir / "call.log").string()), host(std::move(options), log) {
        std::string error;
        EXPECT_TRUE(host.set_document(std::move(doc), std::nullopt, &error)) << error;
        // The members are built in declaration order, and that order matters: the call log needs
        // dir, and the host needs the log. The constructor hands the document to the host, then
        // points the plug-in's globals at this session's record, data block and result, so the
        // plug-in functions under test read and write them. The destructor clears those globals so
        // no later test is left holding pointers into a destroyed session.
        host.record().bigDocumentData->PluginUsing32BitCoordinates = 1;
        // This switch makes the plug-in work with the 32-bit rectangles (filterRect32, inRect32),
        // as the refusal test below also does.
        gFilterRecord = &host.record();
        gData = &data;
        gResult = &result;
    }
    ~proxy_session() {
        gFilterRecord = nullptr;
        gData = nullptr;
        gResult = nullptr;
    }
    // The whole proxy: set up, allocated and copied.
    std::vector<std::uint8_t> build() {
        // Setup, allocation and copy must run in this order, because the copy fills the buffer
        // that the allocation made for the size the setup chose. The bytes are copied out so they
        // can still be compared after FreeProxyBuffer.
        EXPECT_TRUE(SetupPreviewProxy());
        EXPECT_EQ(AllocateProxyBuffer(), noErr);
        CopyPlanesToProxy();
        // For example, the 4 by 3 selection with four planes gives 12 pixels × 4 = 48 bytes.
        const std::size_t n = std::size_t(data.proxy_pixel_count) * std::size_t(host.record().planes);
        return data.proxy_pixels ? std::vector<std::uint8_t>(data.proxy_pixels, data.proxy_pixels + n)
                                 : std::vector<std::uint8_t>{};
    }
    std::vector<call_log_entry> requests() const {
        std::vector<call_log_entry> out;
        // Only "request" events are kept, one for each plane the plug-in asks the host for.
        for (auto& e : parse_call_log(read_text(dir / "call.log")))
            if (e.event == "request") out.push_back(e);
        return out;
    }

    fs::path dir;
    call_log log;
    filter_host host;
    // Value-initialised, so any field the plug-in never sets reads as zero.
    FilterData data{};
    // Starts at noErr; the copy puts a failing host result here, as the advance test checks.
    int16 result = noErr;
};

// The memcpy stores the value's native bytes at the sample without going through a typed pointer.
void set_raw16(image& img, int x, int y, int c, std::uint16_t v) { std::memcpy(img.sample_ptr(x, y, c), &v, 2); }
void set_float(image& img, int x, int y, int c, float v) { std::memcpy(img.sample_ptr(x, y, c), &v, 4); }

} // namespace

TEST(PsEditorProxy, SamplesBecomeBytesByDepth) {
    struct case16 {
        std::uint16_t in;
        std::uint8_t out;
    };
    // The expected bytes match floor(v × 2 / 257) capped at 255. For example, 129 gives 258 / 257,
    // so 1; 16384 gives 127.5, so 127; 65535 is capped.
    for (const auto& c : std::vector<case16>{{0, 0}, {128, 0}, {129, 1}, {16384, 127}, {32768, 255}, {65535, 255}})
        EXPECT_EQ(ProxyByte16(c.in), c.out) << c.in;
    struct case32 {
        float in;
        std::uint8_t out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Floats match floor(v × 255) clamped to 0 to 255, so 0.5 gives 127. NaN gives 0 and infinity
    // gives 255.
    for (const auto& c : std::vector<case32>{{-0.2f, 0}, {0.0f, 0}, {0.5f, 127}, {1.0f, 255}, {1.5f, 255}, {nan, 0},
                                             {std::numeric_limits<float>::infinity(), 255}})
        EXPECT_EQ(ProxyByteFloat(c.in), c.out) << c.in;
}

TEST(PsEditorProxy, SizesAreCountedIn64Bits) {
    struct size_case {
        const char* what;
        VRect area;
        int planes;
        bool fits;
        int32 bytes;
    };
    // Rectangles are top, left, bottom, right. So {100, 200, 150, 500} is 50 rows by 300 columns,
    // which is 15,000 pixels × 4 planes = 60,000 bytes. 46340² is 2,147,395,600, just under 2^31 −
    // 1. 46341² is 2,147,488,281, over it. 30000² × 3 is 2.7e9. A width of 4e9 does not fit in 32
    // bits. An inverted rectangle is refused, while an empty one fits with 0 bytes.
    const size_case cases[] = {
        {"5000 x 3000 RGB", {0, 0, 3000, 5000}, 3, true, 45'000'000},
        {"a selection off the origin", {100, 200, 150, 500}, 4, true, 60'000},
        {"46340 square, one plane", {0, 0, 46340, 46340}, 1, true, 2'147'395'600},
        {"46341 square, one plane: the pixel count passes 2^31", {0, 0, 46341, 46341}, 1, false, 0},
        {"30000 square, three planes: only the bytes pass 2^31", {0, 0, 30000, 30000}, 3, false, 0},
        {"a far corner whose width overflows 32 bits", {0, -2'000'000'000, 1, 2'000'000'000}, 1, false, 0},
        {"inverted", {10, 10, 5, 20}, 3, false, 0},
        {"empty", {10, 10, 10, 20}, 3, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = ProxySizeFor(c.area, c.planes);
        ASSERT_EQ(size.has_value(), c.fits);
        if (size) {
            EXPECT_EQ(size->bytes, c.bytes);
        }
    }
}

// A filter area too large for the data block's fields opens nothing and asks for nothing.
TEST(PsEditorProxy, AnAreaTooLargeForTheBlockIsRefused) {
    const fs::path log_path = fs::path(std::getenv("XDG_DATA_HOME")) / "proxy.log";
    // Logging goes to a file so the refusal message can be read back at the end.
    fenk::core::utils::init_logging(log_path.string(), 0);
    FilterRecord rec{};
    BigDocumentStruct big{};
    big.PluginUsing32BitCoordinates = 1;
    // 50,000² is 2.5e9 pixels, past the 2^31 limit that ProxySizeFor enforces.
    big.filterRect32 = {0, 0, 50'000, 50'000};
    rec.bigDocumentData = &big;
    rec.planes = 3;
    FilterData data{};
    // A nonzero width is set first so the test can see that the refusal resets it to 0.
    data.proxy_width = 7;
    gFilterRecord = &rec;
    gData = &data;
    EXPECT_FALSE(SetupPreviewProxy());
    EXPECT_EQ(data.proxy_width, 0);
    EXPECT_EQ(data.proxy_pixel_count, 0);
    // An empty inRect32 shows that no plane was asked for.
    const VRect in = big.inRect32;
    EXPECT_EQ(in.bottom - in.top, 0);
    gFilterRecord = nullptr;
    gData = nullptr;
    // The flush makes sure the message is in the file before it is read.
    fenk::core::utils::get_logger()->flush();
    EXPECT_NE(read_text(log_path).find("too large for a preview"), std::string::npos);
}

// Planes are read one at a time over the filter area, interleaved into the proxy with rows
// from the top; the buffer goes back to the host when the proxy is freed.
TEST(PsEditorProxy, PlanesOfEveryDepthInterleaveTopRowFirst) {
    {
        image doc = *make_image(3, 2, 3, 16);
        const std::uint16_t samples[2][3][3] = {{{32768, 128, 129}, {0, 16384, 32767}, {1, 2, 3}},
                                               {{300, 400, 500}, {32768, 32768, 0}, {257, 514, 771}}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c) set_raw16(doc, x, y, c, samples[y][x][c]);
        proxy_session s(std::move(doc));
        const auto proxy = s.build();
        // Pixels are interleaved, three bytes each, row 0 first. For example, 32767 becomes 254
        // and 771 becomes 6.
        const std::vector<std::uint8_t> expected = {255, 0, 1, 0, 127, 254, 0, 0, 0,
                                                    2, 3, 3, 255, 255, 0, 2, 4, 6};
        EXPECT_EQ(proxy, expected);
        EXPECT_EQ(s.result, noErr);
        const auto requests = s.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (int p = 0; p < 3; ++p) {
            // Every plane is asked for over the whole 2-row, 3-column area, one plane at a time:
            // 0-0, then 1-1, then 2-2.
            EXPECT_EQ(requests[p].get("in"), "0,0,2,3");
            EXPECT_EQ(requests[p].get("in_planes"), std::to_string(p) + "-" + std::to_string(p));
        }
        FreeProxyBuffer();
        EXPECT_EQ(s.data.proxy_pixels, nullptr);
        EXPECT_EQ(s.data.proxy_buffer, nullptr);
        // Freeing the proxy must give the host's buffer back, so the host reports no leaked
        // buffers.
        EXPECT_EQ(s.host.leaks().buffers, 0);
    }
    {
        image doc = *make_image(2, 1, 1, 32);
        set_float(doc, 0, 0, 0, 1.5f);
        set_float(doc, 1, 0, 0, -0.2f);
        proxy_session s(std::move(doc));
        // A single 32-bit plane clamps 1.5 to 255 and −0.2 to 0.
        EXPECT_EQ(s.build(), (std::vector<std::uint8_t>{255, 0}));
        FreeProxyBuffer();
    }
    {
        // A selection: only its rectangle, at its own size.
        image doc = make_document(9, 7, 4, 8);
        host_options options;
        // Top 2, left 3, bottom 5, right 7: 3 rows by 4 columns, read at an offset of x + 3 and y
        // + 2.
        options.filter_rect = VRect{2, 3, 5, 7};
        proxy_session s(doc, options);
        const auto proxy = s.build();
        ASSERT_EQ(proxy.size(), 3u * 4u * 4u);
        EXPECT_EQ(s.data.proxy_width, 4);
        EXPECT_EQ(s.data.proxy_height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(proxy[(std::size_t(y) * 4 + x) * 4 + c], *doc.sample_ptr(x + 3, y + 2, c));
        FreeProxyBuffer();
        EXPECT_EQ(s.host.leaks().buffers, 0);
    }
}

TEST(PsEditorProxy, AFailedAdvanceStopsTheCopyWithItsResult) {
    image doc = make_document(4, 4, 3, 8);
    host_options options;
    // The host fails on its second advance, after plane 0 has been copied.
    options.faults.advance_error_at = 2;
    options.faults.advance_error_code = memFullErr;
    proxy_session s(doc, options);
    const auto proxy = s.build();
    EXPECT_EQ(s.result, memFullErr);
    // The buffer keeps its full 4 × 4 × 3 size even though the copy stopped partway.
    ASSERT_EQ(proxy.size(), 48u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(proxy[std::size_t(i) * 3], doc.pixels[std::size_t(i) * 3]);  // plane 0 arrived
        // Bytes for the plane that never arrived read as 0.
        EXPECT_EQ(proxy[std::size_t(i) * 3 + 1], 0);                            // plane 1 did not
    }
    FreeProxyBuffer();
}

TEST(PsEditorProxy, TheDocumentProfileIsCopiedOnlyWhenItFits) {
    std::vector<std::uint8_t> profile(1000);
    // Bytes that vary with their index, so a shifted or partial copy shows up.
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 131 + 7);
    struct icc_case {
        const char* what;
        bool has_profile;
        bool with_destination;
        int32 length_in;
        bool copied;
        int32 length_out;
    };
    // The length goes in as the room available and comes out as the profile's size. With no
    // profile it is left untouched, as 77 shows. A null destination only reports the size. Too
    // little room reports the size and copies nothing.
    const icc_case cases[] = {
        {"no profile", false, true, 77, false, 77},
        {"asking for the size", true, false, 0, false, 1000},
        {"a destination one byte short", true, true, 999, false, 1000},
        {"exactly the size", true, true, 1000, true, 1000},
        {"more room than needed", true, true, 2000, true, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        image doc = make_document(4, 4, 3, 8);
        if (c.has_profile) doc.icc_profile = profile;
        proxy_session s(doc);
        // The destination is filled with 0xAB so an uncopied one can be told apart. Its size is at
        // least 1, so dest[0] always exists.
        std::vector<std::uint8_t> dest(std::size_t(std::max(c.length_in, 1)), 0xAB);
        int32 length = c.length_in;
        EXPECT_EQ(GetICCProfileBytes(c.with_destination ? dest.data() : nullptr, length), c.copied);
        EXPECT_EQ(length, c.length_out);
        if (c.copied) EXPECT_TRUE(std::equal(profile.begin(), profile.end(), dest.begin()));
        else EXPECT_EQ(dest[0], 0xAB);
    }
}

// An accepted grade goes into the block whole, or not at all.
TEST(PsEditorWriteBack, AllFiveStringsFitOrNothingIsWritten) {
    const FilterParameters before = preset_parameters("Golden Look");
    EditedGrade grade;
    for (int w = 0; w < 5; ++w) grade.warps[w] = std::string(SlotText(Slot(preset_parameters("Teal And Orange"), w)));
    grade.enable_mask = 5;
    grade.color_space = 3;
    grade.smooth_saturation = true;
    grade.angle_shift = 0.25f;

    struct store_case {
        const char* what;
        int long_warp;  // -1: none
        std::size_t length;
        bool stored;
    };
    // The slot limit lies between 2,999 and 3,000 characters. An overlong string in the last slot
    // must still leave the first four slots unwritten, so the check runs before any write.
    const store_case cases[] = {
        {"every string fits", -1, 0, true},
        {"2,999 characters fill a slot", 0, 2999, true},
        {"3,000 characters in the last slot", 4, 3000, false},
        {"a long string in the first slot", 0, 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilterParameters p = before;
        EditedGrade g = grade;
        if (c.long_warp >= 0) g.warps[c.long_warp] = std::string(c.length, '1');
        EXPECT_EQ(StoreGrade(p, g), c.stored);
        if (!c.stored) {
            // A refusal leaves the whole block byte-for-byte as it was, not just the warp slots.
            EXPECT_EQ(block_bytes(p), block_bytes(before));
            continue;
        }
        for (int w = 0; w < 5; ++w) EXPECT_EQ(SlotText(Slot(p, w)), g.warps[w]) << w;
        EXPECT_EQ(p.enable_mask, 5);
        EXPECT_EQ(p.color_space, 3);
        EXPECT_EQ(p.smooth_saturation, 1);
        EXPECT_EQ(p.angle_shift, 0.25f);
    }
}

TEST(PsEditorScript, ApplyAndCancelClickTheEditorsButtons) {
    struct word_case {
        const char* in;
        const char* out;
    };
    // Only a line that is exactly "apply" or "cancel" is rewritten, once surrounding spaces and \r
    // are trimmed. Other words and the line breaks stay as they are.
    const word_case cases[] = {
        {"apply", "click \"@item:Apply changes\""},
        {"  cancel\r", "click \"@item:Cancel changes\""},
        {"applying", "applying"},
        {"print apply", "print apply"},
        {"wait 2\napply\nexpect result 1", "wait 2\nclick \"@item:Apply changes\"\nexpect result 1"},
        {"cancel\n", "click \"@item:Cancel changes\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEditorScriptWords(c.in), c.out) << c.in;

    const auto parsed = fenk::gl::parse_input_script(ExpandEditorScriptWords("wait 1\napply\n"));
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    ASSERT_EQ(parsed.commands.size(), 2u);
    EXPECT_EQ(parsed.commands[1].what, fenk::gl::script_command::verb::click);
    // Because the line breaks are kept, the parser's line numbers still match the script as
    // written.
    EXPECT_EQ(parsed.commands[1].line, 2);
    // The parser drops the "@" and the quotes from the anchor.
    EXPECT_EQ(parsed.commands[1].from.anchor, "item:Apply changes");
}

// The script comes from the host's suite; what the run reports goes back to the host in
// order, and a script that cannot be played is a failure the host counts.
TEST(PsEditorScript, TheHostsScriptIsParsedAndReportsGoBackInOrder) {
    {
        proxy_session s(make_document(4, 4, 3, 8));
        // When the host supplies no script, the editor gets no script to play.
        EditorScript none(s.host.record().sSPBasic);
        EXPECT_FALSE(none.present());
        EXPECT_EQ(none.options().script, nullptr);
    }
    {
        host_options options;
        options.editor_script = "wait 3\nprint zoom\ncancel\n";
        proxy_session s(make_document(4, 4, 3, 8), options);
        // Held in a unique_ptr so its destruction can be checked against the host's suite leak
        // count.
        auto held = std::make_unique<EditorScript>(s.host.record().sSPBasic);
        EditorScript& script = *held;
        ASSERT_TRUE(script.present());
        ASSERT_TRUE(script.load());
        auto run = script.options();
        ASSERT_NE(run.script, nullptr);
        EXPECT_EQ(run.script->size(), 3u);
        const std::string shot = (s.dir / "shot.png").string();
        run.sink->print("zoom", "1");
        EXPECT_TRUE(run.sink->write_image(shot, 1, 1, {1, 2, 3, 255}));
        // Two pixels would need 8 bytes but only 4 are given, so this write is refused.
        EXPECT_FALSE(run.sink->write_image(shot, 2, 1, {1, 2, 3, 255}));
        run.sink->fail(2, "expect zoom: got '1', wanted '2'");
        // Reports are held back until deliver() passes them to the host in order.
        EXPECT_FALSE(fs::exists(shot));  // nothing reaches the host before the run is over
        script.deliver();
        EXPECT_TRUE(fs::exists(shot));
        // The single fail() call is counted as one failure by the host.
        EXPECT_EQ(s.host.editor_script_failures(), 1);
        held.reset();
        // Destroying the script releases every suite it acquired.
        EXPECT_EQ(s.host.leaks().suites, 0);
    }

    host_options bad;
    // "wiggle" is no verb the parser knows, so load() fails and the host counts that as one
    // failure.
    bad.editor_script = "wait 1\nwiggle 3\n";
    proxy_session t(make_document(4, 4, 3, 8), bad);
    EditorScript script(t.host.record().sSPBasic);
    EXPECT_FALSE(script.load());
    EXPECT_EQ(t.host.editor_script_failures(), 1);
}
