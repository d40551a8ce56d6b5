/*
 * Makes undo history items from the five warps' snapshots, and turns a remap's state into a flat
 * binary snapshot and back. The layout is a 4-byte tag and an int32 version, then the WarpDataRaw
 * record, then the point buffers of main, cl1, cl2, hl1 and hl2, then their five pinned lists.
 * binary_size fixes the total length from the record's counts, and both export and import require
 * the buffer to match it exactly. Import checks the lists and positions before it copies anything
 * into the buffers. create_from_binary falls back to defaults when a snapshot is refused. clone
 * round-trips through the binary form and then rebuilds the warp objects, with their own settings,
 * from the copied data.
 */
#include "src/history.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "core/debug_assert.h"
#include "core/log.h"
#include "src/circular_warp.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

constexpr char k_tag[4] = {'K', 'I', 'R', 'D'};
constexpr std::int32_t k_version = 1;
constexpr std::size_t k_header_size = 8;
// Header plus the record; every snapshot is at least this long.
constexpr std::size_t k_fixed_size = k_header_size + sizeof(WarpDataRaw);

// A null warp gives an empty snapshot, so an item never holds a null snapshot.
std::shared_ptr<const WarpSnapshot> snapshot_of(const WarpBase* warp) {
    if (!warp)
        return std::make_shared<const WarpSnapshot>();
    return warp->get_snapshot();
}

// One point buffer and one pinned list of the snapshot, in the order they are stored.
struct Section {
    std::shared_ptr<PointBuffer>* buffer;
    std::int32_t points;
};

struct ListSection {
    std::shared_ptr<PinnedList>* list;
    std::int32_t count;
    // Index bound for the list: each index must be below this count.
    std::int32_t points; // of the grid the list names points of
};

} // namespace

// Stamped in whole seconds since the epoch by system_clock.
HistoryItem::HistoryItem(std::shared_ptr<const WarpSnapshot> warp_snapshot,
                         std::shared_ptr<const WarpSnapshot> cl1_snapshot,
                         std::shared_ptr<const WarpSnapshot> cl2_snapshot,
                         std::shared_ptr<const WarpSnapshot> hl1_snapshot,
                         std::shared_ptr<const WarpSnapshot> hl2_snapshot, std::string item_label)
    : warp(std::move(warp_snapshot)), cl1(std::move(cl1_snapshot)), cl2(std::move(cl2_snapshot)),
      hl1(std::move(hl1_snapshot)), hl2(std::move(hl2_snapshot)), label(std::move(item_label)),
      time(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count()) {}

std::shared_ptr<HistoryItem> RemapData::make_history_item(const std::string& label) const {
    return std::make_shared<HistoryItem>(snapshot_of(m_warp.get()), snapshot_of(m_cl1_warp.get()),
                                         snapshot_of(m_cl2_warp.get()), snapshot_of(m_hl1_warp.get()),
                                         snapshot_of(m_hl2_warp.get()), label);
}

// --- remap snapshot -----------------------------------------------------------------------

std::size_t RemapData::binary_size(const WarpDataRaw& info) {
    // A negative count gives 0. Import compares sizes for equality, so 0 always refuses.
    const std::int64_t counts[] = {info.warp_point_num,       info.cl_warp_point_num,    info.hl_warp_point_num,
                                   info.pinned_point_num,     info.cl1_pinned_point_num, info.cl2_pinned_point_num,
                                   info.hl1_pinned_point_num, info.hl2_pinned_point_num};
    for (std::int64_t c : counts)
        if (c < 0)
            return 0;
    // Sums in int64 so that large int32 counts cannot overflow. cl1/cl2 share one count, as do
    // hl1/hl2. Example: main 25, cl 16, hl 9 and 3 pins give 75 points and 3 indices after the
    // fixed part.
    const std::int64_t points = std::int64_t{info.warp_point_num} + 2 * std::int64_t{info.cl_warp_point_num} +
                                2 * std::int64_t{info.hl_warp_point_num};
    const std::int64_t pinned = std::int64_t{info.pinned_point_num} + info.cl1_pinned_point_num +
                                info.cl2_pinned_point_num + info.hl1_pinned_point_num + info.hl2_pinned_point_num;
    return k_fixed_size + static_cast<std::size_t>(points) * sizeof(PointWarpRaw) +
           static_cast<std::size_t>(pinned) * sizeof(PinnedIndex);
}

// With no record the size is 0, which clone asserts against.
std::size_t RemapData::get_binary_size() const {
    return m_warp_data ? binary_size(*m_warp_data) : 0;
}

bool RemapData::export_binary(void* bin, std::size_t bin_size) const {
    if (!m_warp_data || bin == nullptr)
        return false;
    const WarpDataRaw& info = *m_warp_data;
    if (bin_size != binary_size(info))
        return false;
    const std::shared_ptr<PointBuffer>* buffers[] = {&m_warp_points, &m_cl1_warp_points, &m_cl2_warp_points,
                                                     &m_hl1_warp_points, &m_hl2_warp_points};
    // cl1 and cl2 are both sized by cl_warp_point_num, and hl1 and hl2 by hl_warp_point_num.
    const std::int32_t buffer_points[] = {info.warp_point_num, info.cl_warp_point_num, info.cl_warp_point_num,
                                          info.hl_warp_point_num, info.hl_warp_point_num};
    const std::shared_ptr<PinnedList>* lists[] = {&m_pinned_idx, &m_cl1_pinned_idx, &m_cl2_pinned_idx,
                                                  &m_hl1_pinned_idx, &m_hl2_pinned_idx};
    const std::int32_t list_counts[] = {info.pinned_point_num, info.cl1_pinned_point_num, info.cl2_pinned_point_num,
                                        info.hl1_pinned_point_num, info.hl2_pinned_point_num};

    char* pos = static_cast<char*>(bin);
    // memcpy writes the version and the record in host byte order, so the layout is native-endian.
    std::memcpy(pos, k_tag, 4);
    std::memcpy(pos + 4, &k_version, 4);
    std::memcpy(pos + k_header_size, &info, sizeof info);
    pos += k_fixed_size;
    for (int i = 0; i < 5; ++i) {
        const auto n = static_cast<std::size_t>(buffer_points[i]);
        // A buffer with a zero count is skipped before the assert, so it may be null.
        if (n == 0)
            continue;
        FENK_ASSERT_MSG(*buffers[i] && (*buffers[i])->size() == n, "Point buffer size mismatch!");
        std::memcpy(pos, (*buffers[i])->data(), n * sizeof(PointWarpRaw));
        pos += n * sizeof(PointWarpRaw);
    }
    for (int i = 0; i < 5; ++i) {
        const auto n = static_cast<std::size_t>(list_counts[i]);
        if (n == 0)
            continue;
        FENK_ASSERT_MSG(*lists[i] && (*lists[i])->size() == n, "Pinned list size mismatch!");
        std::memcpy(pos, (*lists[i])->data(), n * sizeof(PinnedIndex));
        pos += n * sizeof(PinnedIndex);
    }
    FENK_ASSERT_MSG(static_cast<std::size_t>(pos - static_cast<char*>(bin)) == bin_size,
                    "Binary export size mismatch!");
    return true;
}

bool RemapData::import_binary(const void* bin, std::size_t bin_size) {
    // At most 8 bytes cannot hold more than the header and is refused before the tag is read.
    if (bin_size <= k_header_size || bin == nullptr)
        return false;
    const char* const begin = static_cast<const char*>(bin);
    std::int32_t version = 0;
    std::memcpy(&version, begin + 4, 4);
    if (std::memcmp(begin, k_tag, 4) != 0 || version != k_version)
        return false;
    // The record must be there before it is read.
    if (bin_size < k_fixed_size)
        return false;
    // The record is overwritten before the size check, so a later refusal leaves it in place while
    // the buffers and lists stay as they were.
    std::memcpy(&record(), begin + k_header_size, sizeof(WarpDataRaw));
    const WarpDataRaw& info = *m_warp_data;
    // Also refuses negative counts: binary_size is then 0, while bin_size is at least
    // k_fixed_size.
    if (binary_size(info) != bin_size)
        return false;

    const Section buffers[] = {{&m_warp_points, info.warp_point_num},
                               {&m_cl1_warp_points, info.cl_warp_point_num},
                               {&m_cl2_warp_points, info.cl_warp_point_num},
                               {&m_hl1_warp_points, info.hl_warp_point_num},
                               {&m_hl2_warp_points, info.hl_warp_point_num}};
    const ListSection lists[] = {{&m_pinned_idx, info.pinned_point_num, info.warp_point_num},
                                 {&m_cl1_pinned_idx, info.cl1_pinned_point_num, info.cl_warp_point_num},
                                 {&m_cl2_pinned_idx, info.cl2_pinned_point_num, info.cl_warp_point_num},
                                 {&m_hl1_pinned_idx, info.hl1_pinned_point_num, info.hl_warp_point_num},
                                 {&m_hl2_pinned_idx, info.hl2_pinned_point_num, info.hl_warp_point_num}};

    // Every list must name distinct points of its grid in ascending order; checked before
    // anything else is copied.
    std::size_t list_start = k_fixed_size;
    // The lists start after all five buffers.
    for (const auto& b : buffers)
        list_start += static_cast<std::size_t>(b.points) * sizeof(PointWarpRaw);
    const char* at = begin + list_start;
    for (const auto& l : lists) {
        // Starting at -1 lets index 0 through. For 25 points, {0, 4, 7} passes; {3, 3}, {5, 2} and
        // {25} are refused.
        std::int64_t previous = -1;
        for (std::int32_t k = 0; k < l.count; ++k) {
            PinnedIndex idx;
            std::memcpy(&idx, at, sizeof idx);
            at += sizeof idx;
            if (idx <= previous || idx >= l.points)
                return false;
            previous = idx;
        }
    }

    // Positions beyond what an edited grid can hold (or NaN) mark a damaged snapshot.
    for (const char* p = begin + k_fixed_size; p < begin + list_start; p += sizeof(float)) {
        float v;
        std::memcpy(&v, p, sizeof v);
        if (!warp_coordinate_ok(v)) {
            fenk::core::utils::get_logger()->error("import_binary: a point position ({}) lies beyond the bound {}", v,
                                max_warp_coordinate);
            return false;
        }
    }

    // Nothing is copied until both checks have passed. Null buffers and lists are created, and
    // each is resized to its count.
    const char* pos = begin + k_fixed_size;
    for (const auto& b : buffers) {
        auto& buffer = *b.buffer;
        if (!buffer)
            buffer = std::make_shared<PointBuffer>();
        buffer->resize(static_cast<std::size_t>(b.points));
        if (!buffer->empty())
            std::memcpy(buffer->data(), pos, buffer->size() * sizeof(PointWarpRaw));
        pos += buffer->size() * sizeof(PointWarpRaw);
    }
    for (const auto& l : lists) {
        auto& list = *l.list;
        if (!list)
            list = std::make_shared<PinnedList>();
        list->resize(static_cast<std::size_t>(l.count));
        if (!list->empty())
            std::memcpy(list->data(), pos, list->size() * sizeof(PinnedIndex));
        pos += list->size() * sizeof(PinnedIndex);
    }
    FENK_ASSERT_MSG(static_cast<std::size_t>(pos - begin) == bin_size, "Binary import size mismatch!");
    return true;
}

std::shared_ptr<RemapData> RemapData::create_from_binary(std::size_t size, const void* bytes) {
    auto data = std::make_shared<RemapData>();
    // The lock is taken on the new object, so the import and the fallback run under its mutex.
    std::lock_guard lock(data->m_mutex);
    // The binary does not carry the colour space; hsp stays until a caller sets it (clone does).
    data->m_color_space = static_cast<std::uint8_t>(fenk::color::color_space::hsp);
    WarpDataRaw defaults;
    defaults.type = WT_CIRCLE;
    data->m_warp_data = std::make_shared<WarpDataRaw>(defaults);
    data->make_empty_buffers();
    if (!data->import_binary(bytes, size)) {
        // A refused snapshot leaves nothing of itself behind: default record, default grids.
        *data->m_warp_data = defaults;
        data->make_empty_buffers();
        data->load("", "", "", "", "");
    }
    return data;
}

// Deep copy: export and import through a buffer of exactly get_binary_size() bytes, then rebuild
// the warp objects.
std::shared_ptr<RemapData> RemapData::clone() const {
    const std::size_t size = get_binary_size();
    FENK_ASSERT_MSG(size != 0, "Nothing to clone");
    std::vector<char> buffer(size, 0);
    const bool exported = export_binary(buffer.data(), size);
    FENK_ASSERT_MSG(exported, "Binary export failed");
    auto copy = create_from_binary(size, buffer.data());
    // Frees the buffer before the rebuild.
    buffer = {};

    std::lock_guard lock(copy->m_mutex);
    // The warps' own settings do not travel in the snapshot: they are given to empty warps,
    // which the raw loaders then fill (create honours m_edges_pinned; the pins themselves come
    // from the lists).
    const auto* source_main = dynamic_cast<const GenericWarp*>(m_warp.get());
    // A main warp is recreated only when its type matches the copied record's type (surface or
    // circular). Otherwise copy->m_warp is left as create_from_binary made it.
    if (source_main) {
        const bool surface = copy->m_warp_data->type == WT_SURFACE;
        if (surface && m_warp->get_type() == WarpType::Surface)
            copy->m_warp = std::make_shared<SurfaceWarp>();
        else if (!surface && m_warp->get_type() == WarpType::Circular)
            copy->m_warp = std::make_shared<CircularWarp>();
        if (copy->m_warp) {
            copy->m_warp->pin_edges(source_main->get_edges_pinned());
            if (const auto* circular = dynamic_cast<const CircularWarp*>(source_main))
                copy->m_warp->set_mix_func(circular->get_mix_func());
        }
    }
    // Each cl/hl warp present in the source gets a new warp with the same index, pin-neutral
    // setting and edge pinning.
    for (int i = 0; i < 2; ++i) {
        if (const auto& cl = cl_warp(i)) {
            auto w = std::make_shared<ClSurfaceWarp>(static_cast<std::uint8_t>(i));
            w->set_pin_neutral(cl->get_pin_neutral());
            w->pin_edges(cl->get_edges_pinned());
            copy->cl_warp(i) = std::move(w);
        }
        if (const auto& hl = hl_warp(i)) {
            auto w = std::make_shared<HlSurfaceWarp>(static_cast<std::uint8_t>(i));
            w->set_pin_neutral(hl->get_pin_neutral());
            w->pin_edges(hl->get_edges_pinned());
            copy->hl_warp(i) = std::move(w);
        }
    }

    // The raw loads run only after every warp object exists with its settings.
    copy->load_warp_from_raw();
    copy->load_cl_warp_from_raw(0);
    copy->load_cl_warp_from_raw(1);
    copy->load_hl_warp_from_raw(0);
    copy->load_hl_warp_from_raw(1);

    // The record holds one hue per pair; each grid's own hue is copied as it is.
    for (int i = 0; i < 2; ++i) {
        if (const auto& cl = cl_warp(i)) {
            copy->cl_warp(i)->set_hue(cl->get_hue());
            copy->cl_warp(i)->set_hue_range(cl->get_hue_range());
        }
        if (const auto& hl = hl_warp(i))
            copy->hl_warp(i)->set_hue(hl->get_hue());
    }
    // Copied last; create_from_binary had set hsp.
    copy->m_color_space = m_color_space;
    return copy;
}

} // namespace zem
