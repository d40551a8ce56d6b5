#pragma once
// The state of one grade: five warps, the flat parameter record with the point buffers the
// evaluators read, the colour model, the editor's history and the mutex that guards them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "color/color_transform.h"
#include "src/point_warp.h"
#include "src/warp_base.h"

namespace zem {

class ClSurfaceWarp;
class HlSurfaceWarp;
struct HistoryItem;

// Main-warp kinds as the record stores them.
inline constexpr std::int32_t WT_SURFACE = 0;
inline constexpr std::int32_t WT_CIRCLE = 1;

// Enable-mask bits: which warps may act.
inline constexpr unsigned enable_main = 1u << 0;
inline constexpr unsigned enable_cl1 = 1u << 1;
inline constexpr unsigned enable_cl2 = 1u << 2;
inline constexpr unsigned enable_hl1 = 1u << 3;
inline constexpr unsigned enable_hl2 = 1u << 4;
inline constexpr unsigned enable_all = 31u;

// The flat parameter record: grid sizes, hues and point counts that the warps write and the
// evaluators read, and the grade's settings. Both grids of a pair share their size fields.
// The fields a warp kind does not write keep their last value.
struct WarpDataRaw {
    std::int32_t type = 0;                // main warp: WT_SURFACE or WT_CIRCLE
    std::int32_t wres = 0;                // rectangular main warp: cells across
    std::int32_t hres = 0;                // cells down
    float cl_hue = 0.0f;                  // first luminosity/saturation grid's hue (turns)
    float cl_hue_range = 0.25f;           // half-width of the slices' hue band (turns)
    std::int32_t cl_wres = 0;             // luminosity/saturation grids: cells across
    std::int32_t cl_hres = 0;             // cells down
    float hl_hue = 0.0f;                  // first hue/luminosity grid's hue (turns)
    std::int32_t hl_wres = 0;             // hue/luminosity grids: cells across
    std::int32_t hl_hres = 0;             // cells down
    std::int32_t rcount = 0;              // circular main warp: rings
    std::int32_t fcount = 0;              // spokes
    std::int32_t warp_point_num = 0;      // points of the main warp
    std::int32_t cl_warp_point_num = 0;   // points of each luminosity/saturation grid
    std::int32_t hl_warp_point_num = 0;   // points of each hue/luminosity grid
    std::int32_t enable_mask = 31;        // enable_* bits
    std::int32_t smooth_saturation = 1;   // used as bool
    std::int32_t pinned_point_num = 0;    // length of the main pinned-index list
    std::int32_t cl1_pinned_point_num = 0;
    std::int32_t cl2_pinned_point_num = 0;
    std::int32_t hl1_pinned_point_num = 0;
    std::int32_t hl2_pinned_point_num = 0;
    float angle_shift = 0.125f;           // hue-wheel rotation (turns)

    // Every field 0, as a record made by `load` for a remap data that has none.
    static WarpDataRaw zeroed();
};

static_assert(sizeof(WarpDataRaw) == 92, "23 four-byte fields, stored in this order by the remap snapshot");
static_assert(std::is_trivially_copyable_v<WarpDataRaw>);
static_assert(offsetof(WarpDataRaw, angle_shift) == 88);

// Whether a grade moves no colour at all: every warp that `enable_mask` lets act is at rest
// (each of its points within warp_rest_tolerance of its rest position). Nothing else in a
// grade moves a colour by itself: the colour model, the wheel rotation, the slice and plane
// hues and the saturation smoothing only shape what a moved point does. A warp whose point
// buffer is missing or whose record count is 0 does not act (the evaluators leave it out).
// The evaluators, the filter and the preview hand such a grade's source back untouched,
// instead of sending it through the colour model and back (which is not exact).
// `points` holds the buffers of main, cl1, cl2, hl1 and hl2, in that order.
bool grade_at_rest(const WarpDataRaw& info, const PointWarpRaw* const points[5], unsigned enable_mask);

// Pinned-index list entry: the index of a pinned point, ascending within a list.
using PinnedIndex = std::uint16_t;

using PointBuffer = std::vector<PointWarpRaw>;
using PinnedList = std::vector<PinnedIndex>;

class RemapData {
public:
    // Every member empty or zero; the factories and `load` fill it.
    RemapData();
    RemapData(const RemapData&) = delete;
    RemapData& operator=(const RemapData&) = delete;
    ~RemapData();

    // New remap data from five warp strings (main, cl1, cl2, hl1, hl2): HSP, the record's
    // defaults, the warps loaded and the first history item "Empty state".
    static std::shared_ptr<RemapData> create(const std::string& main, const std::string& cl1, const std::string& cl2,
                                             const std::string& hl1, const std::string& hl2);
    // The default grids: a circular main warp of 6 rings x 8 spokes and four 8 x 8 grids.
    static std::shared_ptr<RemapData> create_default();
    // New remap data from a remap snapshot. The warps are not made when the import succeeds
    // (load_*_from_raw makes them); a failed import gives the default grids. No history.
    static std::shared_ptr<RemapData> create_from_binary(std::size_t size, const void* bytes);
    // An independent exact copy (grids, pins, record, colour model and the warps' own
    // settings) with its own mutex and an empty history. The caller holds this data's mutex
    // and has refreshed its point buffers.
    std::shared_ptr<RemapData> clone() const;

    // Loading from warp strings. A string that cannot be read never leaves a warp without
    // points or a point buffer empty.
    void load(const std::string& main, const std::string& cl1, const std::string& cl2, const std::string& hl1,
              const std::string& hl2);
    void load_warp_from_str(const std::string& text);
    void load_cl_warp_from_str(const std::string& text, int index);
    void load_hl_warp_from_str(const std::string& text, int index);

    // Refreshing the point buffers, pinned lists and record from the warps.
    void update_warp_points();
    void update_cl_warp_points(int index);
    void update_hl_warp_points(int index);
    void update_all_warp_points();

    // Rebuilding the warps from the record, point buffers and pinned lists.
    void load_warp_from_raw();
    void load_cl_warp_from_raw(int index);
    void load_hl_warp_from_raw(int index);

    // Keeps the bit of each warp that is not at rest; bits above 4 are cleared.
    unsigned filter_enable_mask(unsigned mask) const;
    // filter_enable_mask of the record's enable_mask.
    unsigned get_enable_mask() const;
    // grade_at_rest of the record, its enable mask and the point buffers (as the evaluators
    // read them; refreshed by update_*_warp_points). True without a record.
    bool is_at_rest() const;
    std::unique_ptr<fenk::color::color_transform> create_color_transform() const;

    // Applies a preset's JSON text; false (nothing changed) when a warp is missing. Takes no
    // lock and does not refresh the point buffers.
    bool load_preset(const std::string& json);

    // Remap snapshot: "KIRD", version 1, the record, the five point buffers, the five pinned
    // lists (16-bit entries). Length 100 + 16 x points + 2 x pinned points.
    static std::size_t binary_size(const WarpDataRaw& info);
    std::size_t get_binary_size() const; // of m_warp_data; 0 without a record
    bool export_binary(void* bytes, std::size_t size) const;
    bool import_binary(const void* bytes, std::size_t size);

    // A history item with snapshots of the five warps and the current time.
    std::shared_ptr<HistoryItem> make_history_item(const std::string& label) const;

    // The grids by index (0 or 1).
    std::shared_ptr<ClSurfaceWarp>& cl_warp(int index);
    const std::shared_ptr<ClSurfaceWarp>& cl_warp(int index) const;
    std::shared_ptr<HlSurfaceWarp>& hl_warp(int index);
    const std::shared_ptr<HlSurfaceWarp>& hl_warp(int index) const;
    std::shared_ptr<PointBuffer>& cl_warp_points(int index);
    std::shared_ptr<PointBuffer>& hl_warp_points(int index);
    std::shared_ptr<PinnedList>& cl_pinned_idx(int index);
    std::shared_ptr<PinnedList>& hl_pinned_idx(int index);

    std::shared_ptr<WarpBase> m_warp;             // SurfaceWarp or CircularWarp
    std::shared_ptr<ClSurfaceWarp> m_cl1_warp;    // luminosity/saturation, index 0
    std::shared_ptr<ClSurfaceWarp> m_cl2_warp;    // index 1
    std::shared_ptr<HlSurfaceWarp> m_hl1_warp;    // hue/luminosity, index 0
    std::shared_ptr<HlSurfaceWarp> m_hl2_warp;    // index 1
    std::shared_ptr<WarpDataRaw> m_warp_data;
    std::shared_ptr<PointBuffer> m_warp_points;
    std::shared_ptr<PointBuffer> m_cl1_warp_points;
    std::shared_ptr<PointBuffer> m_cl2_warp_points;
    std::shared_ptr<PointBuffer> m_hl1_warp_points;
    std::shared_ptr<PointBuffer> m_hl2_warp_points;
    std::shared_ptr<PinnedList> m_pinned_idx;
    std::shared_ptr<PinnedList> m_cl1_pinned_idx;
    std::shared_ptr<PinnedList> m_cl2_pinned_idx;
    std::shared_ptr<PinnedList> m_hl1_pinned_idx;
    std::shared_ptr<PinnedList> m_hl2_pinned_idx;
    std::uint8_t m_color_space = 0; // a fenk::color::color_space
    std::mutex m_mutex;             // guards everything above and the history
    std::vector<std::shared_ptr<HistoryItem>> m_history;
    int m_history_index = 0;

private:
    // Both grids of a pair share their size fields in the record, and the evaluators read both
    // point buffers with that one count. When the grids of a pair differ in size, one takes
    // the other's (keeping its mapping as well as that size allows): a grid left out as
    // damaged never gives the pair its size, and follows quietly, for the person was told
    // already; otherwise the second follows the first, with a warning. True when one was resized.
    static bool match_pair(WarpBase* first, WarpBase* second, bool first_left_out = false,
                           bool second_left_out = false);
    // Five empty point buffers and pinned lists.
    void make_empty_buffers();
    WarpDataRaw& record();

    // The grids whose last string was left out as damaged, as enable_* bits.
    unsigned m_left_out = 0;
};

} // namespace zem
