#pragma once
// Whole-image work of the host (sample conversions, copies) split over a few threads.
#include <cstddef>
#include <functional>

namespace huevane::host {

// Calls part(begin, end) for contiguous parts covering [0, n), on up to one thread per core
// (at most 8), the caller taking the first part; returns when all are done. Parts hold at
// least `grain` items; a job of fewer than two grains runs on the caller alone, as does
// everything when no thread can be started. part must not throw.
void parallel_parts(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& part);

// memcpy of large buffers in parallel parts.
void parallel_copy(void* dst, const void* src, std::size_t bytes);

// Asks the kernel to back a large buffer with huge pages, so that its first touch costs a
// fault per 2 MB rather than per 4 KB. Only a hint; nothing is touched.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace huevane::host
