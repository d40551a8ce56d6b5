/*
 * Splits n items into contiguous parts, starts a thread for every part but the first, has the
 * caller run the first and any part whose thread could not be started, and joins all threads
 * before returning; parallel_copy runs memcpy through it in 8 MB grains, and advise_huge_pages
 * marks only the 2 MB-aligned interior of a buffer.
 */
#include "host/support/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace huevane::host {

void parallel_parts(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& part) {
    if (n == 0) return;
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    // For example, n of 20 MB at an 8 MB grain gives 2 parts; fewer bytes than two grains gives 1
    // part and no thread.
    const std::size_t parts = std::clamp<std::size_t>(n / std::max<std::size_t>(grain, 1), 1, cores);
    if (parts == 1) {
        part(0, n);
        return;
    }
    // Boundaries spread the remainder: n = 10 over 3 parts gives 0, 3, 6, 10.
    auto bounds = [&](std::size_t i) { return n * i / parts; };
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    std::size_t next = 1;
    for (; next < parts; ++next) {
        try {
            // next is copied because the loop changes it; the references to n, parts and part stay
            // valid because every thread is joined before return.
            threads.emplace_back([&, next] { part(bounds(next), bounds(next + 1)); });
        } catch (const std::system_error&) {
            // After a failed start, next is the first part without a thread.
            break;
        }
    }
    part(0, bounds(1));
    // Parts no thread could take run here.
    for (std::size_t i = next; i < parts; ++i) part(bounds(i), bounds(i + 1));
    for (auto& t : threads) t.join();
}

void parallel_copy(void* dst, const void* src, std::size_t bytes) {
    parallel_parts(bytes, std::size_t(8) << 20, [&](std::size_t begin, std::size_t end) {
        std::memcpy(static_cast<std::uint8_t*>(dst) + begin, static_cast<const std::uint8_t*>(src) + begin,
                    end - begin);
    });
}

void advise_huge_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t k_huge = std::uintptr_t(2) << 20;
    if (bytes < 4 * k_huge) return;
    // start rounds up and end rounds down to 2 MB: an 8 MB buffer at 0x100000 is advised from
    // 0x200000 to 0x800000, which is 6 MB.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + k_huge - 1) & ~(k_huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(k_huge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace huevane::host
