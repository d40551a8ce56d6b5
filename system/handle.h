#pragma once
// Generation-checked handles and the fixed slot pools they index.
//
// A handle is a 32-bit value: bits 0..23 the slot index, bits 24..31 the slot's generation
// when the handle was made. 0 means "no resource". Slots start at generation 1, an
// allocation moves 255 to 2 and anything else up by one, so a live handle never carries
// generation 0 or 1; freeing moves the generation on as well, so an old handle stops
// matching its slot as soon as the slot is given back.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/debug_assert.h"

namespace fenk::system {

using resource_handle = std::uint32_t;

inline constexpr std::uint32_t handle_index_mask = 0x00FF'FFFFu;
inline constexpr std::uint32_t max_pool_capacity = handle_index_mask + 1;

constexpr std::uint32_t handle_index(resource_handle h) { return h & handle_index_mask; }
constexpr std::uint8_t handle_generation(resource_handle h) { return static_cast<std::uint8_t>(h >> 24); }
constexpr resource_handle make_handle(std::uint32_t index, std::uint8_t generation) {
    return (index & handle_index_mask) | (static_cast<std::uint32_t>(generation) << 24);
}

// Fixed array of records with a free list. Every member ending in _locked expects the
// caller to hold mutex(); records are only touched under it.
template <class Record>
class slot_pool {
public:
    explicit slot_pool(std::size_t capacity) : m_slots(capacity) {
        FENK_ASSERT(capacity > 0 && capacity <= max_pool_capacity);
        for (std::size_t i = 0; i < capacity; ++i) {
            m_slots[i].next = i + 1 < capacity ? static_cast<std::int64_t>(i + 1) : -1;
        }
    }
    slot_pool(const slot_pool&) = delete;
    slot_pool& operator=(const slot_pool&) = delete;

    std::mutex& mutex() const { return m_mutex; }
    std::size_t capacity() const { return m_slots.size(); }
    std::size_t live_count_locked() const { return m_live; }

    // Takes the head of the free list and resets its record; 0 when every slot is in use.
    resource_handle allocate_locked() {
        if (m_head < 0) {
            return 0;
        }
        slot& s = m_slots[static_cast<std::size_t>(m_head)];
        const auto index = static_cast<std::uint32_t>(m_head);
        m_head = s.next;
        s.next = -1;
        s.generation = s.generation == 255 ? 2 : static_cast<std::uint8_t>(s.generation + 1);
        s.live = true;
        s.record = Record{};
        ++m_live;
        return make_handle(index, s.generation);
    }

    // The record of a live handle whose generation matches its slot; null otherwise.
    Record* lookup_locked(resource_handle h) {
        const std::uint32_t index = handle_index(h);
        if (h == 0 || index >= m_slots.size()) {
            return nullptr;
        }
        slot& s = m_slots[index];
        return s.live && s.generation == handle_generation(h) ? &s.record : nullptr;
    }
    const Record* lookup_locked(resource_handle h) const {
        return const_cast<slot_pool*>(this)->lookup_locked(h);
    }

    // Gives the slot back when the handle still matches it: the generation moves on
    // (255 becomes 1) and the slot goes to the front of the free list.
    bool free_locked(resource_handle h) {
        if (lookup_locked(h) == nullptr) {
            return false;
        }
        const std::uint32_t index = handle_index(h);
        slot& s = m_slots[index];
        s.generation = s.generation == 255 ? 1 : static_cast<std::uint8_t>(s.generation + 1);
        s.live = false;
        s.record = Record{};
        s.next = m_head;
        m_head = index;
        --m_live;
        return true;
    }

    // Generation byte of a slot (for tests and diagnostics).
    std::uint8_t generation_locked(std::uint32_t index) const { return m_slots.at(index).generation; }

private:
    struct slot {
        Record record{};
        std::int64_t next = -1;
        std::uint8_t generation = 1;
        bool live = false;
    };
    mutable std::mutex m_mutex;
    std::vector<slot> m_slots;
    std::int64_t m_head = 0;
    std::size_t m_live = 0;
};

} // namespace fenk::system
