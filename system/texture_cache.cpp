/*
 * Files released shared textures into buckets keyed by their shape and keeps running totals of
 * bytes and entries in atomics, so the budget can be read without locks. A put looks up or creates
 * the bucket under the map lock, then takes that bucket's own mutex to add the handle, and trims
 * first when the new entry would break the budget. Trim and contains always take the map lock
 * before a bucket mutex, which keeps the lock order the same everywhere. A trimmed texture is
 * unshared and released through the resource system.
 */
#include "system/texture_cache.h"

#include <algorithm>
#include <vector>

#include "system/resource_system.h"
#include "system/system.h"

namespace fenk::system {

namespace {

// On failure compare_exchange_weak reloads `current`, so the loop retries with the fresh value;
// the result floors at 0, so 5 minus 8 stores 0 instead of wrapping.
void subtract_saturating(std::atomic<std::uint64_t>& value, std::uint64_t amount) {
    std::uint64_t current = value.load();
    while (!value.compare_exchange_weak(current, current > amount ? current - amount : 0)) {
    }
}

} // namespace

texture_cache::texture_cache(resource_system& resources, std::uint64_t max_bytes, std::uint64_t max_entries)
    : m_resources(resources), m_max_bytes(max_bytes), m_max_entries(max_entries) {}

// Each field is masked to its width before shifting. For example, 256 by 128 RGBA8 (value 22) with
// one level and no render target gives 2 | 22<<5 | 128<<12 | 256<<26 = 17180394178. Sizes that
// differ only above their low 14 bits share a key.
std::uint64_t texture_cache::shape_key(const texture_desc& d) {
    const auto u = [](std::int64_t v, std::uint64_t mask) { return static_cast<std::uint64_t>(v) & mask; };
    return (d.render_target ? 1u : 0u) | (u(d.level_count, 0xF) << 1) |
           (u(static_cast<std::int32_t>(d.pixel_format), 0x7F) << 5) | (u(d.height, 0x3FFF) << 12) |
           (u(d.width, 0x3FFF) << 26);
}

void texture_cache::put(resource_handle handle) {
    const auto record = m_resources.texture_slot(handle);
    // Only a live record that is flagged shared and has no references left is filed.
    if (!record || (record->desc.flags & texture_flag_shared) == 0 || record->ref_count != 0) {
        return;
    }
    const std::uint64_t bytes = texture_byte_estimate(record->desc);
    // The check counts the new entry's bytes and slot, so trim makes room before the entry is
    // added.
    if (m_total_bytes.load() + bytes > m_max_bytes || m_count.load() + 1 > m_max_entries) {
        trim();
    }
    const std::uint64_t key = shape_key(record->desc);
    bucket* b = nullptr;
    {
        std::shared_lock lock(m_map_lock);
        if (auto it = m_buckets.find(key); it != m_buckets.end()) {
            b = it->second.get();
        }
    }
    // On a miss the exclusive lock is taken and the slot is checked again, because another thread
    // may have made the bucket between the two locks. Each bucket lives on the heap, so a rehash
    // of the map moves only its pointer.
    if (b == nullptr) {
        std::unique_lock lock(m_map_lock);
        auto& slot = m_buckets[key];
        if (!slot) {
            slot = std::make_unique<bucket>();
        }
        b = slot.get();
    }
    std::lock_guard lock(b->mutex);
    // A handle that is already filed only has its time stamp refreshed, so the totals never count
    // it twice.
    for (auto& entry : b->entries) {
        if (entry.first == handle) {
            entry.second = elapsed_ms();
            return;
        }
    }
    b->bytes += bytes;
    m_total_bytes += bytes;
    ++m_count;
    b->entries.emplace_back(handle, elapsed_ms());
}

void texture_cache::trim() {
    const auto within_budget = [this] { return m_total_bytes.load() <= m_max_bytes && m_count.load() <= m_max_entries; };
    if (within_budget()) {
        return;
    }
    // Sorting these pairs orders buckets by their byte total, smallest first, with the key
    // breaking ties.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // bucket bytes, key
    {
        std::shared_lock lock(m_map_lock);
        for (const auto& [key, b] : m_buckets) {
            std::lock_guard bucket_lock(b->mutex);
            if (!b->entries.empty()) {
                order.emplace_back(b->bytes, key);
            }
        }
    }
    std::sort(order.begin(), order.end());
    for (const auto& [listed_bytes, key] : order) {
        if (within_budget()) {
            break;
        }
        bucket* b = nullptr;
        {
            // The map lock was dropped after the snapshot, so the key is looked up again.
            std::shared_lock lock(m_map_lock);
            auto it = m_buckets.find(key);
            if (it == m_buckets.end()) {
                continue;
            }
            b = it->second.get();
        }
        std::lock_guard lock(b->mutex);
        if (b->entries.empty()) {
            continue;
        }
        // The back of the list is the most recently filed entry of this bucket.
        const resource_handle handle = b->entries.back().first;
        std::uint64_t bytes = 0;
        if (const auto estimate = m_resources.unshare_texture(handle)) {
            bytes = *estimate;
            m_resources.release_texture(handle);  // count 0 and no longer shared: freed
        } else {
            // Without an estimate from the resource system, the bucket's average is used: 3000
            // bytes over 3 entries removes 1000.
            bytes = b->bytes / b->entries.size();
        }
        // The clamp keeps the bucket total from wrapping below zero.
        bytes = std::min(bytes, b->bytes);
        b->bytes -= bytes;
        subtract_saturating(m_total_bytes, bytes);
        subtract_saturating(m_count, 1);
        b->entries.pop_back();
    }
}

// Scans every bucket under its mutex, so the cost grows with the number of cached entries.
bool texture_cache::contains(resource_handle handle) const {
    std::shared_lock lock(m_map_lock);
    for (const auto& [key, b] : m_buckets) {
        std::lock_guard bucket_lock(b->mutex);
        for (const auto& entry : b->entries) {
            if (entry.first == handle) {
                return true;
            }
        }
    }
    return false;
}

} // namespace fenk::system
