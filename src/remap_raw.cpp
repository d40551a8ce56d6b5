// Raw transfer of the warps: each kind writes its sizes and counts into the flat record, its
// points into a point buffer and its pinned indices into a list, and is rebuilt from them.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/debug_assert.h"
#include "src/circular_warp.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// Writes rest and moved positions and the ascending pinned indices; returns how many
// indices it wrote.
unsigned write_raw(const std::vector<PointWarp>& pts, PointWarpRaw* raw, std::uint16_t* pinned_idx) {
    // Counts the pinned points as they are found; because `i` only rises, the indices land in the
    // list in ascending order, as the pinned-list format expects.
    unsigned pinned = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const PointWarp& p = pts[i];
        raw[i] = PointWarpRaw{p.src_x, p.src_y, p.dst_x, p.dst_y};
        if (p.pinned) {
            // List entries are 16-bit, so only points up to index 65535 can be listed as pinned.
            // The caller's list must have room for every pinned point, which is as many as
            // `get_pinned_point_num` reports.
            FENK_ASSERT_MSG(i <= 0xFFFF, "Pinned index does not fit the list");
            pinned_idx[pinned++] = static_cast<std::uint16_t>(i);
        }
    }
    return pinned;
}

// Copies positions into the rebuilt grid. With a list the pins become exactly the listed
// points; without one the pins of create stay. Nothing is interpolated: the positions are
// those the source had.
void read_raw(std::vector<PointWarp>& pts, const PointWarpRaw* raw, const std::uint16_t* pinned_idx,
              std::int32_t pinned_count) {
    // `raw` must hold at least `pts.size()` entries. Each `load_from_raw` asserts this by checking
    // the record's point count against the rebuilt grid before calling here.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        pts[i].src_x = raw[i].src_x;
        pts[i].src_y = raw[i].src_y;
        pts[i].dst_x = raw[i].dst_x;
        pts[i].dst_y = raw[i].dst_y;
    }
    // A null list means no pins are given, so the pins that `create` set on the fresh grid are
    // kept.
    if (!pinned_idx)
        return;
    // Clears every pin first, so that after the loop exactly the listed points are pinned,
    // whatever `create` set.
    for (auto& p : pts)
        p.pinned = 0;
    for (std::int32_t k = 0; k < pinned_count; ++k) {
        FENK_ASSERT_MSG(pinned_idx[k] < pts.size(), "Pinned index out of range");
        pts[pinned_idx[k]].pinned = 1;
    }
}

// The second grid of a pair sits a quarter turn past the first, wrapped below one turn: a hue of
// 0.9 gives 1.15, then 0.15. `fmod` keeps the sign of its first argument, so a sum below zero
// stays below zero.
float second_hue(float hue) {
    return std::fmod(hue + 0.25f, 1.0f);
}

} // namespace

// --- SurfaceWarp --------------------------------------------------------------------------

void SurfaceWarp::save_to_raw(WarpDataRaw& data, PointWarpRaw* points, std::uint16_t* pinned) const {
    WarpDataRaw* const info = &data;
    // The type tag is what each `load_from_raw` checks. It also tells which size pair holds this
    // warp's sizes: `wres`/`hres` here, `rcount`/`fcount` for the circular kind.
    info->type = WT_SURFACE;
    info->wres = m_w;
    info->hres = m_h;
    info->warp_point_num = static_cast<std::int32_t>(get_point_num());
    info->pinned_point_num = static_cast<std::int32_t>(get_pinned_point_num());
    // Cross-checks the warp's own pinned count, already stored in the record, against the pinned
    // flags actually found on its points.
    const unsigned pinned_idx = write_raw(get_points(), points, pinned);
    FENK_ASSERT_MSG(pinned_idx == get_pinned_point_num(), "Pinned point num mismatch");
}

void SurfaceWarp::load_from_raw(const WarpDataRaw& data, const PointWarpRaw* points, const std::uint16_t* pinned) {
    const WarpDataRaw* const info = &data;
    FENK_ASSERT_MSG(info->type == WT_SURFACE, "Type mismatch");
    // `create` rebuilds the grid from the stored sizes. Its point count must then equal the
    // record's, or the copy from `points` would read the wrong number of entries.
    create(info->wres, info->hres);
    FENK_ASSERT_MSG(m_points && static_cast<std::size_t>(info->warp_point_num) == m_points->size(), "Size mismatch!");
    read_raw(*m_points, points, pinned, info->pinned_point_num);
}

// --- CircularWarp -------------------------------------------------------------------------

void CircularWarp::save_to_raw(WarpDataRaw& data, PointWarpRaw* points, std::uint16_t* pinned) const {
    WarpDataRaw* const info = &data;
    info->type = WT_CIRCLE;
    // The circular kind keeps its rings in `m_w` and its spokes in `m_h`.
    info->rcount = m_w;
    info->fcount = m_h;
    info->warp_point_num = static_cast<std::int32_t>(get_point_num());
    info->pinned_point_num = static_cast<std::int32_t>(get_pinned_point_num());
    const unsigned pinned_idx = write_raw(get_points(), points, pinned);
    FENK_ASSERT_MSG(pinned_idx == get_pinned_point_num(), "Pinned point num mismatch");
}

void CircularWarp::load_from_raw(const WarpDataRaw& data, const PointWarpRaw* points, const std::uint16_t* pinned) {
    const WarpDataRaw* const info = &data;
    FENK_ASSERT_MSG(info->type == WT_CIRCLE, "Type mismatch");
    create(info->rcount, info->fcount);
    FENK_ASSERT_MSG(m_points && static_cast<std::size_t>(info->warp_point_num) == m_points->size(), "Size mismatch!");
    read_raw(*m_points, points, pinned, info->pinned_point_num);
    // This is computed after `read_raw`, so it reflects the copied positions rather than those
    // `create` gave the rest grid.
    m_is_identity = compute_identity();
}

// --- ClSurfaceWarp ------------------------------------------------------------------------

void ClSurfaceWarp::save_to_raw(WarpDataRaw& data, PointWarpRaw* points, std::uint16_t* pinned) const {
    WarpDataRaw* const info = &data;
    info->cl_wres = m_w;
    info->cl_hres = m_h;
    info->cl_warp_point_num = static_cast<std::int32_t>(get_point_num());
    // Both grids of the pair write the same `cl_hue_range` field, so the last grid saved is the
    // one whose value the record keeps.
    info->cl_hue_range = m_hue_range;
    (m_index == 0 ? info->cl1_pinned_point_num : info->cl2_pinned_point_num) =
        static_cast<std::int32_t>(get_pinned_point_num());
    // Only the first grid's hue is stored. The second's hue is not saved; on load it is derived
    // from the first through `second_hue`.
    if (m_index == 0)
        info->cl_hue = m_hue;
    const unsigned pinned_idx = write_raw(get_points(), points, pinned);
    FENK_ASSERT_MSG(pinned_idx == get_pinned_point_num(), "Pinned point num mismatch");
}

void ClSurfaceWarp::load_from_raw(const WarpDataRaw& data, const PointWarpRaw* points, const std::uint16_t* pinned) {
    const WarpDataRaw* const info = &data;
    // Both grids of a pair are rebuilt from the same `cl_wres`/`cl_hres`, so they always come back
    // the same size.
    create(info->cl_wres, info->cl_hres);
    FENK_ASSERT_MSG(m_points && static_cast<std::size_t>(info->cl_warp_point_num) == m_points->size(),
                    "Size mismatch!");
    m_hue_range = info->cl_hue_range;
    // With `cl_hue` at 0.8, grid 0 gets 0.8 and grid 1 gets `second_hue(0.8)`, which is 0.05.
    m_hue = m_index == 0 ? info->cl_hue : second_hue(info->cl_hue);
    // The pinned count is picked by `m_index`, matching the field that `save_to_raw` wrote for
    // this grid.
    read_raw(*m_points, points, pinned, m_index == 0 ? info->cl1_pinned_point_num : info->cl2_pinned_point_num);
}

// --- HlSurfaceWarp ------------------------------------------------------------------------

void HlSurfaceWarp::save_to_raw(WarpDataRaw& data, PointWarpRaw* points, std::uint16_t* pinned) const {
    WarpDataRaw* const info = &data;
    info->hl_wres = m_w;
    info->hl_hres = m_h;
    info->hl_warp_point_num = static_cast<std::int32_t>(get_point_num());
    (m_index == 0 ? info->hl1_pinned_point_num : info->hl2_pinned_point_num) =
        static_cast<std::int32_t>(get_pinned_point_num());
    // As with the luminosity/saturation grids, only grid 0 records its hue, and grid 1's hue is
    // derived on load.
    if (m_index == 0)
        info->hl_hue = m_hue;
    const unsigned pinned_idx = write_raw(get_points(), points, pinned);
    FENK_ASSERT_MSG(pinned_idx == get_pinned_point_num(), "Pinned point num mismatch");
}

void HlSurfaceWarp::load_from_raw(const WarpDataRaw& data, const PointWarpRaw* points, const std::uint16_t* pinned) {
    const WarpDataRaw* const info = &data;
    create(info->hl_wres, info->hl_hres);
    FENK_ASSERT_MSG(m_points && static_cast<std::size_t>(info->hl_warp_point_num) == m_points->size(),
                    "Size mismatch!");
    // The hue/luminosity pair has no hue range to restore. Only the hue is set, with grid 1 again
    // a quarter turn on.
    m_hue = m_index == 0 ? info->hl_hue : second_hue(info->hl_hue);
    read_raw(*m_points, points, pinned, m_index == 0 ? info->hl1_pinned_point_num : info->hl2_pinned_point_num);
}

} // namespace zem
