// The plug-in's entry: the selector cases on the two blocks (driven in this process through
// the host library, the way huevane-host drives them), Prepare's memory cap and every failure
// of the entry with its result code (through huevane-host's fault injection), the log file
// and the about box.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "HuevanePS/plugin/filter_blocks.h"
#include "host/filter_rects.h"
#include "host/support/call_log.h"
#include "host/support/filter_host.h"
#include "host/support/image_io.h"
#include "host/support/plugin_module.h"
#include "src/config/config.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using huevane::test::make_temp_dir;
using huevane::test::read_text;

namespace {

// Both paths come from the test's build rules; every huevane-host run below starts kHost with
// kPlugin as the plug-in it loads.
const std::string kHost = HUEVANE_HOST_EXE;
const std::string kPlugin = HUEVANE_PS_PLUGIN;

using bytes = std::vector<std::uint8_t>;

// A filler of 0x5A in every byte, so any byte the plug-in rewrites shows up when a block is
// compared with garbage(n) of the same size again.
bytes garbage(std::size_t n) { return bytes(n, 0x5A); }

// Copies at most sizeof p bytes, so a block of the wrong size fails the size check instead of
// being read past its end.
FilterParameters params_of(const bytes& b) {
    FilterParameters p;
    EXPECT_EQ(b.size(), sizeof p);
    std::memcpy(&p, b.data(), std::min(b.size(), sizeof p));
    return p;
}

FilterData data_of(const bytes& b) {
    FilterData d;
    EXPECT_EQ(b.size(), sizeof d);
    std::memcpy(&d, b.data(), std::min(b.size(), sizeof d));
    return d;
}

// True only if all n bytes are zero; used on the five warp slots, which a reset block clears in
// full.
bool all_zero(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (s[i] != 0) return false;
    return true;
}

// What a reset parameter block holds: five empty warp slots, the fixed values 3 and 31, and the
// two settings that come from the configuration (true and 0.125 where the tests expect no
// configuration of their own).
void expect_default_parameters(const bytes& b, bool smooth, float angle) {
    auto p = params_of(b);
    EXPECT_TRUE(all_zero(p.hue, sizeof p.hue));
    EXPECT_TRUE(all_zero(p.luma1, sizeof p.luma1));
    EXPECT_TRUE(all_zero(p.luma2, sizeof p.luma2));
    EXPECT_TRUE(all_zero(p.hl1, sizeof p.hl1));
    EXPECT_TRUE(all_zero(p.hl2, sizeof p.hl2));
    EXPECT_EQ(p.color_space, 3);
    EXPECT_EQ(p.enable_mask, 31);
    EXPECT_EQ(p.smooth_saturation, smooth ? 1 : 0);
    EXPECT_EQ(p.angle_shift, angle);
}

// A reset data block asks for parameters and holds an empty proxy: a zero rectangle, scale 1, no
// buffers and no pixels.
void expect_initial_data(const bytes& b) {
    auto d = data_of(b);
    EXPECT_EQ(d.query_for_parameters, 1);
    EXPECT_EQ(d.proxy_rect.top, 0);
    EXPECT_EQ(d.proxy_rect.left, 0);
    EXPECT_EQ(d.proxy_rect.bottom, 0);
    EXPECT_EQ(d.proxy_rect.right, 0);
    EXPECT_EQ(d.proxy_scale, 1.0f);
    EXPECT_EQ(d.proxy_buffer, nullptr);
    EXPECT_EQ(d.proxy_pixels, nullptr);
    EXPECT_EQ(d.proxy_width, 0);
    EXPECT_EQ(d.proxy_height, 0);
    EXPECT_EQ(d.proxy_pixel_count, 0);
}

// The plug-in, loaded once for the process (it is never unloaded).
plugin_module& plugin() {
    // The lambda runs only on the first call, so every test in the process shares the one
    // inspected and loaded module.
    static plugin_module m = [] {
        std::string error;
        auto inspected = inspect_plugin(kPlugin, &error);
        EXPECT_TRUE(inspected.has_value()) << error;
        EXPECT_TRUE(load_plugin(*inspected, &error)) << error;
        return *inspected;
    }();
    return m;
}

// A host with a 100 x 80 RGB document and the given blocks.
struct session {
    // The initialisers run in member order, log_path, log, then host, which is why host, taking
    // log, is declared last; an empty optional block means the host starts without that handle.
    explicit session(std::optional<bytes> parameters, std::optional<bytes> data, host_options options = {})
        : log_path(make_temp_dir("entry") / "call.log"), log(log_path.string()), host(std::move(options), log) {
        std::string error;
        // The 100 x 80 three-plane 8-bit document is what PrepareCases' maxSpace of 48000 is
        // derived from.
        auto doc = make_image(100, 80, 3, 8);
        EXPECT_TRUE(host.set_document(std::move(*doc), std::nullopt, &error)) << error;
        host.set_parameters(parameters);
        host.set_data(data);
    }
    int16 call(int16 selector) { return host.call_selector(plugin().entry, selector); }
    // Re-reads the whole call log file, so it sees every event logged since the session began.
    std::vector<call_log_entry> events() { return parse_call_log(read_text(log_path)); }

    fs::path log_path;
    call_log log;
    filter_host host;
};

} // namespace

// With both handles present, Parameters keeps the same parameter handle (compared before and
// after) and rewrites the fields inside it.
TEST(PsSelectors, ParametersWithExistingHandlesResetsEveryField) {
    session s(garbage(15016), garbage(80));
    Handle before = s.host.record().parameters;
    EXPECT_EQ(s.call(filterSelectorParameters), noErr);
    EXPECT_EQ(s.host.record().parameters, before);
    expect_default_parameters(*s.host.parameters(), true, 0.125f);
    expect_initial_data(*s.host.data());
    // The padding of the parameter block and the reserved bytes of the data block are left alone.
    for (std::size_t i = 15009; i < 15012; ++i) EXPECT_EQ((*s.host.parameters())[i], 0x5A);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ((*s.host.data())[i], 0x5A);

    // Both handles are unlocked at the end, the data handle first; none was created.
    auto ev = s.events();
    // Each entry reads "op:id"; for example "lock:1" is the first lock of the handle with id 1.
    std::vector<std::string> handle_ops;
    for (const auto& e : ev)
        if (e.event == "handle") handle_ops.push_back(e.get("op") + ":" + e.get("id"));
    EXPECT_EQ(handle_ops, (std::vector<std::string>{"lock:1", "lock:2", "unlock:2", "unlock:1"}));
}

TEST(PsSelectors, ParametersTakesDefaultsFromTheConfiguration) {
    zem::Config config;
    config.smooth_saturation = false;
    config.angle_shift = 0.3f;
    fs::create_directories(fs::path(zem::zem_config_path()).parent_path());
    zem::save_zem_config(config);
    ASSERT_TRUE(fs::exists(zem::zem_config_path()));
    // The session is built only after the configuration file exists, because Parameters reads its
    // defaults at the call.
    session s(std::nullopt, std::nullopt);
    EXPECT_EQ(s.call(filterSelectorParameters), noErr);
    expect_default_parameters(*s.host.parameters(), false, 0.3f);
    expect_initial_data(*s.host.data());
}

// Prepare keeps both blocks only when both handles arrive; if either is missing, both are reset to
// the defaults.
TEST(PsSelectors, PrepareCases) {
    struct prepare_case {
        const char* name;
        bool with_parameters;
        bool with_data;
        bool reinitialised;
    };
    const prepare_case cases[] = {
        {"both handles: nothing touched", true, true, false},
        {"no data handle: both reset", true, false, true},
        {"no parameter handle: both reset", false, true, true},
        {"no handles: both made", false, false, true},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.name);
        auto p = garbage(15016), d = garbage(80);
        session s(pc.with_parameters ? std::optional(p) : std::nullopt, pc.with_data ? std::optional(d) : std::nullopt);
        // A non-zero offer, so the zero checked afterwards can only have been written by Prepare.
        s.host.record().bufferSpace = 12345;
        EXPECT_EQ(s.call(filterSelectorPrepare), noErr);
        ASSERT_TRUE(s.host.parameters().has_value());
        ASSERT_TRUE(s.host.data().has_value());
        if (pc.reinitialised) {
            expect_default_parameters(*s.host.parameters(), true, 0.125f);
            expect_initial_data(*s.host.data());
        } else {
            EXPECT_EQ(*s.host.parameters(), p);
            EXPECT_EQ(*s.host.data(), d);
        }
        EXPECT_EQ(s.host.record().bufferSpace, 0);
        // 2 x 100 x 80 x 3 = 48000: twice the bytes of the 100 x 80 document with three 8-bit
        // planes.
        EXPECT_EQ(s.host.record().maxSpace, 2 * 100 * 80 * 3);
    }
}

TEST(PsSelectors, ContinueEmptiesAllThreeRectangles) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "32-bit rectangles" : "16-bit rectangles");
        host_options options;
        // The no_big_document fault leaves the record without the 32-bit rectangles, so the second
        // pass exercises the 16-bit ones.
        options.faults.no_big_document = !big;
        session s(garbage(15016), garbage(80), options);
        FilterRecord& r = s.host.record();
        // Non-empty rectangles, so the emptied ones can be told apart from rectangles that were
        // never touched.
        r.inRect = r.outRect = r.maskRect = Rect{1, 2, 30, 40};
        if (big) {
            r.bigDocumentData->inRect32 = r.bigDocumentData->outRect32 = r.bigDocumentData->maskRect32 =
                VRect{1, 2, 30, 40};
        }
        EXPECT_EQ(s.call(filterSelectorContinue), noErr);
        EXPECT_EQ(filter_rects::Uses32Bit(&r), big);
        // These read whichever form Uses32Bit picks, so one check covers both passes.
        for (VRect v : {GetInRect(&r), GetOutRect(&r), GetMaskRect(&r)}) {
            EXPECT_EQ(v.top, 0);
            EXPECT_EQ(v.left, 0);
            EXPECT_EQ(v.bottom, 0);
            EXPECT_EQ(v.right, 0);
        }
        // The blocks are not touched.
        EXPECT_EQ(*s.host.parameters(), garbage(15016));
    }
}

TEST(PsSelectors, UnknownSelectorsOnlyUnlock) {
    session s(garbage(15016), garbage(80));
    // 6 and 32767 are outside the selectors handled here; each returns noErr and changes neither
    // block.
    EXPECT_EQ(s.call(6), noErr);
    EXPECT_EQ(s.call(32767), noErr);
    EXPECT_EQ(*s.host.parameters(), garbage(15016));
    EXPECT_EQ(*s.host.data(), garbage(80));
    for (const auto& e : s.events()) {
        if (e.event == "handle") {
            EXPECT_EQ(e.get("op"), "unlock");
        }
    }
}

TEST(PsSelectors, HostileCallsDoNotCrash) {
    std::intptr_t slot = 0;
    int16 result = 0;
    // A null record: the plug-in can only write the result slot, and it reports
    // filterBadParameters there.
    plugin().entry(filterSelectorParameters, nullptr, &slot, &result);
    EXPECT_EQ(result, filterBadParameters);

    {
        // Without a result slot the plug-in still returns normally.
        session s(std::nullopt, std::nullopt);
        // The result pointer is null; the handle still being made shows that Prepare ran to its
        // end.
        plugin().entry(filterSelectorPrepare, &s.host.record(), &s.host.data_slot(), nullptr);
        EXPECT_TRUE(s.host.parameters().has_value());
    }
    {
        // A parameter handle too small for the block is replaced, never written past.
        session small(bytes(16, 1), garbage(80));
        EXPECT_EQ(small.call(filterSelectorParameters), noErr);
        ASSERT_TRUE(small.host.parameters().has_value());
        expect_default_parameters(*small.host.parameters(), true, 0.125f);
    }
    {
        // Finish with a 16-byte parameter handle reports filterBadParameters rather than reading
        // the block from it.
        session small(bytes(16, 1), garbage(80));
        EXPECT_EQ(small.call(filterSelectorFinish), filterBadParameters);
    }
}

// ---- through huevane-host -----------------------------------------------------------------

namespace {

// Writes a blank w x h document as doc.png in dir and returns its path; a write failure is
// reported but the path is returned anyway.
fs::path write_doc(const fs::path& dir, int w, int h, int channels, int depth = 8) {
    auto img = make_image(w, h, channels, depth);
    auto p = dir / "doc.png";
    std::string error;
    EXPECT_TRUE(write_image(p.string(), *img, &error)) << error;
    return p;
}

} // namespace

TEST(PsPrepare, MemoryCapExamples) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    struct cap_case {
        const char* name;
        int w, h, channels;
        std::vector<std::string> options;
        bool mask;
        long long expected;
    };
    // Worked caps: 100 x 80 x 3 needs 2 x 24000 = 48000, below the offer of 1000000; 655360 is 2 x
    // 65536 x 5, the five being four planes and the mask; an offer of 1000 is below 48000 and is
    // kept; a 10 x 20 rectangle on one plane gives 2 x 200 = 400.
    const std::vector<cap_case> cases = {
        {"100 x 80, 3 planes, no mask", 100, 80, 3, {"--max-space", "1000000"}, false, 48000},
        {"1000 x 1000, 4 planes and a mask", 1000, 1000, 4, {"--max-space", "10000000"}, true, 655360},
        {"an offer below the cap stays", 100, 80, 3, {"--max-space", "1000"}, false, 1000},
        {"a filter rectangle of 10 x 20 on one plane", 100, 80, 1, {"--rect", "0,0,20,10"}, false, 400},
        {"256 x 300 caps the height at 256", 256, 300, 2, {}, false, 2 * 256 * 256 * 2},
    };
    for (const auto& cc : cases) {
        SCOPED_TRACE(cc.name);
        auto dir = make_temp_dir("cap");
        auto doc = write_doc(dir, cc.w, cc.h, cc.channels);
        std::vector<std::string> args = huevane::test::apply_at_once(dir);
        args.insert(args.end(), cc.options.begin(), cc.options.end());
        if (cc.mask) {
            auto mask = *make_image(cc.w, cc.h, 1, 8);
            std::fill(mask.pixels.begin(), mask.pixels.end(), 255);
            std::string error;
            ASSERT_TRUE(write_image((dir / "mask.png").string(), mask, &error)) << error;
            args.insert(args.end(), {"--mask", (dir / "mask.png").string()});
        }
        // Prepare is what counts here: Start stops at once without tiles.
        args.insert(args.end(), {"--fault", "zero-tile", "run", kPlugin, doc.string()});
        auto r = huevane::test::run_host(kHost, dir, args);
        // Selector 3 (Start) fails because of the zero-tile fault, while the logged return of
        // selector 2 (Prepare) carries the maxSpace and bufferSpace being checked.
        ASSERT_EQ(r.selector_result(3), std::to_string(filterBadParameters)) << r.out;
        auto ret = r.events("return", "selector", "2");
        ASSERT_EQ(ret.size(), 1u);
        EXPECT_EQ(ret[0].number("maxSpace"), cc.expected);
        EXPECT_EQ(ret[0].number("bufferSpace"), 0);
    }
}

TEST(PsFailures, EachFailureReportsItsResult) {
    struct failure_case {
        const char* fault;
        int selector;     // the selector that fails
        int16 result;
    };
    // A fault without "=N" acts on the first occurrence; for example, "no-handle" fails at
    // selector 1, as does "no-handle=2".
    const failure_case cases[] = {
        {"no-handle", 1, memFullErr},
        {"no-handle=2", 1, memFullErr},
        {"missing-parameters=3", 3, filterBadParameters},
        {"missing-data=3", 3, filterBadParameters},
        {"missing-data=5", 5, filterBadParameters},
        {"lock-fail=1", 1, memFullErr},
        {"lock-fail=2", 2, memFullErr},
        {"lock-fail=3", 3, memFullErr},
        {"lock-fail=5", 5, memFullErr},
        {"lock-throw=2", 2, kExceptionErr},
        {"lock-throw=3", 3, kExceptionErr},
        {"lock-throw=5", 5, kExceptionErr},
    };
    for (const auto& fc : cases) {
        SCOPED_TRACE(fc.fault);
        // Finish follows only an editor that applied.
        if (fc.selector == 5 && std::getenv("DISPLAY") == nullptr) continue;
        ::setenv("LP_NUM_THREADS", "2", 0);
        auto dir = make_temp_dir("fail");
        auto doc = write_doc(dir, 40, 30, 3);
        std::vector<std::string> args = huevane::test::apply_at_once(dir);
        args.insert(args.end(), {"--fault", fc.fault, "run", kPlugin, doc.string()});
        auto r = huevane::test::run_host(kHost, dir, args);
        // Each of these failures ends huevane-host with exit code 3, whatever the selector's own
        // result.
        EXPECT_EQ(r.exit_code, 3) << r.out;
        EXPECT_EQ(r.selector_result(fc.selector), std::to_string(fc.result));
        EXPECT_EQ(r.events("end").back().get("result"), std::to_string(fc.result));
        // The run stops there: no later selector, and Finish only after a successful Start.
        for (int later = fc.selector + 1; later <= 5; ++later) EXPECT_FALSE(r.called(later)) << later;
        // After a failed creation or lock nothing is initialised or read: no lock succeeds in
        // that selector, and after an exception nothing is unlocked either.
        auto sel = std::to_string(fc.selector);
        for (const auto& e : r.events("handle", "selector", sel)) {
            if (e.get("op") == "lock") {
                // Only a lock the fault injected may appear in the failing selector; a real lock
                // there would mean a block was read.
                EXPECT_TRUE(e.has("injected")) << e.get("id");
            }
            if (fc.result == kExceptionErr) {
                EXPECT_NE(e.get("op"), "unlock");
            }
        }
    }
}

TEST(PsFailures, NoBlockIsInitialisedWhenAHandleCannotBeHad) {
    auto dir = make_temp_dir("nohandle");
    auto doc = write_doc(dir, 40, 30, 3);
    std::vector<std::string> args = huevane::test::apply_at_once(dir);
    args.insert(args.end(), {"--fault", "no-handle=2", "run", kPlugin, doc.string()});
    auto r = huevane::test::run_host(kHost, dir, args);
    EXPECT_EQ(r.exit_code, 3);
    // The parameter handle was made but never locked, so it holds no defaults.
    EXPECT_EQ(r.events("handle", "op", "new").size(), 2u);
    EXPECT_TRUE(r.events("handle", "op", "lock").empty());
}

// Three separate processes (run, repeat, about), so the startup line appears three times, and
// repeat skips selector 1 because it reuses the stored parameters.
TEST(PsLog, StartupLineOncePerProcessThenOneLinePerCall) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    auto dir = make_temp_dir("pslog");
    auto doc = write_doc(dir, 40, 30, 3);
    auto ps_log = fs::path(std::getenv("XDG_DATA_HOME")) / "Huevane" / "ps.log";
    std::vector<std::string> args = huevane::test::apply_at_once(dir);
    args.insert(args.end(), {"run", kPlugin, doc.string()});
    auto r = huevane::test::run_host(kHost, dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = huevane::test::run_host(kHost, dir, {"repeat", kPlugin, doc.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    r = huevane::test::run_host(kHost, dir, {"about", kPlugin});
    ASSERT_EQ(r.exit_code, 0) << r.out;

    std::vector<std::string> seen;
    auto text = read_text(ps_log);
    std::size_t pos = 0;
    // Splits on newlines; a last line without a newline is still taken, and pos moving past the
    // end stops the loop.
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        pos = end + 1;
        for (const char* m : {"Starting ZEM for PS", "PluginMain:"}) {
            // Keeps the text from the marker onwards, dropping whatever the logger writes before
            // it on the line.
            auto at = line.find(m);
            if (at != std::string::npos) seen.push_back(line.substr(at));
        }
    }
    // Start leaves the last tile requested, so the host calls Continue once.
    EXPECT_EQ(seen, (std::vector<std::string>{"Starting ZEM for PS", "PluginMain:1", "PluginMain:2", "PluginMain:3",
                                              "PluginMain:4", "PluginMain:5", "Starting ZEM for PS", "PluginMain:2",
                                              "PluginMain:3", "PluginMain:4", "PluginMain:5", "Starting ZEM for PS",
                                              "PluginMain:0"}));
}

TEST(PsAbout, ShowsTheAboutText) {
    auto dir = make_temp_dir("about");
    auto r = huevane::test::run_host(kHost, dir, {"about", kPlugin});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Huevane\n\nVersion 25.1.0\n"), std::string::npos) << r.out;
    // The about selector is 0 and it succeeds with the result "0".
    EXPECT_EQ(r.selector_result(0), "0");
}
