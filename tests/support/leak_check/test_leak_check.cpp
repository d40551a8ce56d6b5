// The leak check ends every sanitized test process. A dynamic TLS block that lands 16 bytes
// past a page boundary made it crash ("Tracer caught signal 11") after a passing test; the
// tests' sanitizer options (the test main's, whoever runs the test) must let it finish, and
// still find leaks, also those of ours that only the toolkits' frames stand above.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

using huevane::test::run_child;

TEST(LeakCheck, FinishesOverADynamicTlsBlockJustPastAPage) {
    struct probe_case {
        const char* mode;
        bool leaks;
    };
    // "keep": the object is held only in the TLS block, so it is no leak; "drop": it is one.
    for (const probe_case c : {probe_case{"keep", false}, probe_case{"drop", true}}) {
        const auto r = run_child({DYNAMIC_TLS_PROBE, DYNAMIC_TLS_MODULE, c.mode});
        ASSERT_NE(r.out.find("block page offset 16\n"), std::string::npos)
            << c.mode << ": the block did not land where the fault shows\n" << r.out;
        EXPECT_EQ(r.out.find("Tracer caught"), std::string::npos) << c.mode << "\n" << r.out;
        EXPECT_EQ(r.out.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << c.mode;
        if (c.leaks) {
            EXPECT_NE(r.out.find("Direct leak of 64 byte(s) in 1 object(s)"), std::string::npos) << r.out;
            EXPECT_NE(r.exit_code, 0);
        } else {
            EXPECT_EQ(r.out.find("leak"), std::string::npos) << r.out;
            EXPECT_EQ(r.exit_code, 0) << r.out;
        }
    }
}

// GLib, GObject, GTK and Qt keep some of what they make to the end of the process, which the
// suppressions name by the libraries' own functions. A leak of ours in a callback of their
// loops or in a handler of their signals has only their frames above ours (for GLib's g_malloc
// not even ours: the fast unwinder skips it), so a suppression by module hid it; it must be
// reported, and what the toolkits keep when nothing of ours leaks must not.
TEST(LeakCheck, ALeakOfOursInAToolkitsCallbackIsReported) {
    struct probe_case {
        const char* toolkit;
        bool keep;
        const char* report;  // nullptr: nothing is reported
    };
    const probe_case cases[] = {
        {"glib", true, nullptr},
        {"glib", false, "Direct leak of 48 byte(s) in 1 object(s)"},
        {"qt", true, nullptr},
        // The QObject and its private part point at each other: both count as indirect.
        {"qt", false, "leak of 16 byte(s) in 1 object(s)"},
        {"gobject", true, nullptr},
        {"gobject", false, "Direct leak of 56 byte(s) in 1 object(s)"},
        {"gtk", true, nullptr},
        {"gtk", false, "Direct leak of 72 byte(s) in 1 object(s)"},
    };
    for (const probe_case& c : cases) {
        const std::string name = std::string(c.toolkit) + (c.keep ? " keep" : " drop");
        const auto r = run_child({TOOLKIT_LEAK_PROBE, c.toolkit, c.keep ? "keep" : "drop"});
        EXPECT_NE(r.out.find(std::string(c.toolkit) + (c.keep ? " kept done\n" : " dropped done\n")), std::string::npos)
            << name << "\n" << r.out;
        if (c.report == nullptr) {
            EXPECT_EQ(r.out.find("leak"), std::string::npos) << name << "\n" << r.out;
            EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.out;
            continue;
        }
        EXPECT_NE(r.out.find(c.report), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.exit_code, 0) << name;
        if (std::string(c.toolkit) != "glib") {
            EXPECT_NE(r.out.find("toolkit_leak_probe.cpp"), std::string::npos) << "our frame\n" << r.out;
        }
    }
}

} // namespace
