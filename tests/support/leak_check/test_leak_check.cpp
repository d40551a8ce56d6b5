// The leak check ends every sanitized test process. A dynamic TLS block that lands 16 bytes
// past a page boundary made it crash ("Tracer caught signal 11") after a passing test; the
// test command's sanitizer options must let it finish, and still find leaks.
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

} // namespace
