/*
 * Reports failed internal checks, either through the program's logger or straight to stderr
 * without it. Each route has a formatter that picks one of four messages (expression and message,
 * expression only, message only, neither) and a fail function that formats, flushes and aborts.
 * The FENK_ASSERT macros pass the stringified expression, while FENK_UNREACHABLE passes an empty
 * string.
 */
#include "core/debug_assert.h"

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace fenk {

void debug_assert_log(const source_location& loc, const char* expression, const char* message) {
    auto logger = core::utils::get_logger();
    // An empty expression counts as none, so FENK_UNREACHABLE logs "Unreachable code reached"
    // rather than "Assertion '' failed".
    const bool has_expr = expression && *expression;
    if (has_expr && message)
        logger->error("[debug assert] {}:{}: Assertion '{}' failed - {}.", loc.file, loc.line, expression, message);
    else if (has_expr)
        logger->error("[debug assert] {}:{}: Assertion '{}' failed.", loc.file, loc.line, expression);
    else if (message)
        logger->error("[debug assert] {}:{}: Unreachable code reached - {}.", loc.file, loc.line, message);
    else
        logger->error("[debug assert] {}:{}: Unreachable code reached.", loc.file, loc.line);
}

void debug_assert_fail(const source_location& loc, const char* expression, const char* message) {
    debug_assert_log(loc, expression, message);
    // The line must reach the file before the process ends.
    core::utils::get_logger()->flush();
    std::abort();
}

void debug_assert_print(const source_location& loc, const char* expression, const char* message) {
    // Same four-way choice as debug_assert_log, so both routes give the same text apart from the
    // logger's own formatting.
    const bool has_expr = expression && *expression;
    if (has_expr && message)
        std::fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed - %s.\n", loc.file, loc.line, expression, message);
    else if (has_expr)
        std::fprintf(stderr, "[debug assert] %s:%u: Assertion '%s' failed.\n", loc.file, loc.line, expression);
    else if (message)
        std::fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached - %s.\n", loc.file, loc.line, message);
    else
        std::fprintf(stderr, "[debug assert] %s:%u: Unreachable code reached.\n", loc.file, loc.line);
}

void debug_assert_fail_stderr(const source_location& loc, const char* expression, const char* message) {
    debug_assert_print(loc, expression, message);
    // std::abort runs no exit handlers and need not flush open streams, so the message is pushed
    // out here first.
    std::fflush(stderr);
    std::abort();
}

} // namespace fenk
