#pragma once
// Released shared textures, filed by shape, kept within a byte and entry budget. Nothing
// takes a texture back out: a cached texture is freed by a later trim.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <tsl/robin_map.h>

#include "system/handle.h"
#include "system/texture_desc.h"

namespace fenk::system {

class resource_system;

class texture_cache {
public:
    static constexpr std::uint64_t default_max_bytes = 268'435'456;  // 256 MiB
    static constexpr std::uint64_t default_max_entries = 1'024;

    explicit texture_cache(resource_system& resources, std::uint64_t max_bytes = default_max_bytes,
                           std::uint64_t max_entries = default_max_entries);

    // Bits 0 render target, 1..4 level count, 5..11 pixel format, 12..25 height, 26..39 width.
    static std::uint64_t shape_key(const texture_desc& d);

    // Files a shared texture whose reference count reached 0 (trims first when the budget
    // would be exceeded).
    void put(resource_handle handle);
    // Evicts at most one entry per bucket, smallest buckets first, until within budget.
    void trim();

    std::uint64_t total_bytes() const { return m_total_bytes.load(); }
    std::uint64_t entry_count() const { return m_count.load(); }
    bool contains(resource_handle handle) const;

private:
    struct bucket {
        std::mutex mutex;
        std::list<std::pair<resource_handle, std::uint64_t>> entries;  // handle, time stamp (ms)
        std::uint64_t bytes = 0;
    };

    resource_system& m_resources;
    std::uint64_t m_max_bytes;
    std::uint64_t m_max_entries;
    mutable std::shared_mutex m_map_lock;
    tsl::robin_map<std::uint64_t, std::unique_ptr<bucket>> m_buckets;
    std::atomic<std::uint64_t> m_total_bytes{0};
    std::atomic<std::uint64_t> m_count{0};
};

} // namespace fenk::system
