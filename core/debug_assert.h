#pragma once
// Consistency checks of internal invariants. A failed check logs (or prints) a fixed
// message with the source location and ends the process. Data from outside is never
// checked with these: its readers reject it with a log line instead.
#include <cstdint>

namespace fenk {

struct source_location {
    const char* file;
    std::uint32_t line;
};

void debug_assert_log(const source_location& loc, const char* expression, const char* message);
[[noreturn]] void debug_assert_fail(const source_location& loc, const char* expression, const char* message);

void debug_assert_print(const source_location& loc, const char* expression, const char* message);
[[noreturn]] void debug_assert_fail_stderr(const source_location& loc, const char* expression,
                                           const char* message);

} // namespace fenk

#define FENK_SOURCE_LOCATION (::fenk::source_location{__FILE__, static_cast<std::uint32_t>(__LINE__)})

#define FENK_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::fenk::debug_assert_fail(FENK_SOURCE_LOCATION, #expr, nullptr))
#define FENK_ASSERT_MSG(expr, msg) \
    ((expr) ? static_cast<void>(0) : ::fenk::debug_assert_fail(FENK_SOURCE_LOCATION, #expr, msg))
#define FENK_UNREACHABLE() ::fenk::debug_assert_fail(FENK_SOURCE_LOCATION, "", nullptr)
#define FENK_UNREACHABLE_MSG(msg) ::fenk::debug_assert_fail(FENK_SOURCE_LOCATION, "", msg)

#define FENK_ASSERT_STDERR(expr) \
    ((expr) ? static_cast<void>(0) : ::fenk::debug_assert_fail_stderr(FENK_SOURCE_LOCATION, #expr, nullptr))
#define FENK_ASSERT_STDERR_MSG(expr, msg) \
    ((expr) ? static_cast<void>(0) : ::fenk::debug_assert_fail_stderr(FENK_SOURCE_LOCATION, #expr, msg))
