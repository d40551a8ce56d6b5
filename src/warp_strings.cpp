/*
 * Turns each warp kind's grid into base64 text and back, and checks such text without loading it.
 * A record is a four-byte head (tag, kind, two grid counts), then the kind's header floats, then
 * one entry per point holding its moved x, moved y and a pin flag as floats. Each saver refuses a
 * grid it cannot describe and hands the points to write_record. Each loader decodes the text,
 * checks the tag, kind, counts and, when the entry count fits the grid, every position, then
 * rebuilds the grid with create. It then either copies the entries back or, on a count mismatch,
 * interpolates with update.
 */
#include "src/warp_strings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/base64.h"
#include "color/turns.h"
#include "core/log.h"
#include "src/circular_warp.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// Floats are copied byte for byte with memcpy, so the record's byte order is the machine's; this
// assert stops a build where that order would not be little-endian.
static_assert(std::endian::native == std::endian::little, "records are written in memory order");

// Offsets where the entries start, each counting the four-byte head: the surface adds no floats,
// the circular grid one and the luminosity grids two.
constexpr std::size_t k_surface_first = 4;  // no kind header
constexpr std::size_t k_circular_first = 8; // m_inv_w
constexpr std::size_t k_luma_first = 12;    // hue, hue range (or an unused float)

// memcpy avoids a misaligned or aliasing read; the caller must keep at + 4 within rec.
float read_float(const std::vector<std::uint8_t>& rec, std::size_t at) {
    float v;
    std::memcpy(&v, rec.data() + at, sizeof v);
    return v;
}

void write_float(std::uint8_t* at, float v) {
    std::memcpy(at, &v, sizeof v);
}

// Only for log lines: 0 names the first grid of a pair, any other value the second.
const char* index_name(std::uint8_t index) {
    return index == 0 ? "One" : "Two";
}

// Fills `buf` with the record and returns its text. The buffer is the caller's scratch space,
// kept between saves so that saving one grid size again does not allocate.
std::string write_record(std::vector<std::uint8_t>& buf, WarpType type, int size1, int size2,
                         std::initializer_list<float> header, const std::vector<PointWarp>& pts) {
    // The head plus four bytes per header float: {m_inv_w} gives 8 and two floats give 12,
    // matching the k_*_first offsets the loaders use.
    const std::size_t first = 4 + 4 * header.size();
    buf.resize(first + warp_string_entry_size * pts.size());
    std::uint8_t* out = buf.data();
    out[0] = warp_string_tag;
    out[1] = static_cast<std::uint8_t>(type);
    // The byte casts keep only the low 8 bits, so the savers run their size checks before calling
    // this.
    out[2] = static_cast<std::uint8_t>(size1);
    out[3] = static_cast<std::uint8_t>(size2);
    out += 4;
    for (float f : header) {
        write_float(out, f);
        out += 4;
    }
    for (const auto& p : pts) {
        write_float(out, p.dst_x);
        write_float(out + 4, p.dst_y);
        // The pin becomes exactly 1.0 or 0.0; apply_entries treats only an exact 1.0 as pinned.
        write_float(out + 8, p.pinned ? 1.0f : 0.0f);
        out += warp_string_entry_size;
    }
    return fenk::core::utils::base64_encode(buf.data(), buf.size());
}

// Why a string was refused is for the log file; the grade's caller tells the person which
// grid was left out.
void reject(const char* who) {
    fenk::core::utils::log_to_file(spdlog::level::err, "{} - serialized data is incorrect", who);
}

// The tag and length check (an error line when it fails) and the type check (silent).
bool accept_record(const std::vector<std::uint8_t>& rec, std::size_t first, WarpType own, const char* who) {
    // The size check comes before any indexing, and since every first is at least 4, rec[1] in the
    // type check below is in range.
    if (rec.size() < first || rec[0] != warp_string_tag) {
        reject(who);
        return false;
    }
    // A kind mismatch is not logged, so a caller can try the text against another warp kind
    // without filling the log.
    return rec[1] == static_cast<std::uint8_t>(own);
}

std::size_t entry_count(const std::vector<std::uint8_t>& rec, std::size_t first) {
    // Needs rec.size() >= first, which accept_record ensures, or the subtraction wraps. Integer
    // division drops a trailing partial entry: 2 whole entries plus 5 stray bytes count as 2.
    return (rec.size() - first) / warp_string_entry_size;
}

// A record whose entries will be copied must carry positions an edited grid can have: NaN,
// infinite or huge ones (a damaged action) would overflow the lookups and reach the colour
// models' float-to-int conversions. The first offending point is logged.
bool entries_in_bounds(const std::vector<std::uint8_t>& rec, std::size_t first, std::size_t n, const char* who) {
    // Callers run this only when the count matches the grid, because a mismatched record is never
    // copied and its values never reach the lookups.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = first + i * warp_string_entry_size;
        const float x = read_float(rec, at);
        const float y = read_float(rec, at + 4);
        if (!warp_coordinate_ok(x) || !warp_coordinate_ok(y)) {
            fenk::core::utils::log_to_file(spdlog::level::err, "{} - point {} at ({}, {}) lies beyond the bound {}",
                                           who, i, x, y, max_warp_coordinate);
            return false;
        }
    }
    return true;
}

// Copies the entries into the rebuilt grid when their number matches it: the positions and
// pins come back exactly as saved, with no second interpolation (the rectangular update is
// not idempotent). False, with the mismatch logged, when the numbers differ: the grid stays
// at rest and the caller interpolates it.
bool apply_entries(const std::vector<std::uint8_t>& rec, std::size_t first, std::vector<PointWarp>& pts) {
    if (entry_count(rec, first) != pts.size()) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Warp size mismatch!");
        return false;
    }
    // The caller's create has already rebuilt pts at rest; only the moved positions and pins are
    // overwritten, so rest positions always come from the grid size.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const std::size_t at = first + i * warp_string_entry_size;
        pts[i].dst_x = read_float(rec, at);
        pts[i].dst_y = read_float(rec, at + 4);
        pts[i].pinned = read_float(rec, at + 8) == 1.0f ? 1 : 0;
    }
    return true;
}

// Points of a grid of `type` with the given counts: cells across and down, or for the
// circular grid rings and spokes (the centre and every spoke of each ring but the centre's).
// 0 for Undefined or a count below 1.
std::size_t grid_points(WarpType type, int size1, int size2) {
    if (type == WarpType::Undefined || size1 < 1 || size2 < 1)
        return 0;
    const auto a = static_cast<std::size_t>(size1), b = static_cast<std::size_t>(size2);
    // A circular grid with 5 rings and 12 spokes has 1 + 4 * 12 = 49 points. A rectangular grid of
    // 4 x 3 cells has 5 * 4 = 20.
    return type == WarpType::Circular ? 1 + (a - 1) * b : (a + 1) * (b + 1);
}

bool rect_grid_ok(const std::vector<PointWarp>& pts, int w, int h) {
    // Both the size rule and the point count must hold, so a grid whose point list drifted from
    // m_w and m_h is not written with a header that misdescribes it.
    return SurfaceWarpBase::is_valid_size(w, h) && pts.size() == grid_points(WarpType::Surface, w, h);
}

} // namespace

std::size_t warp_string_header_size(WarpType type) {
    switch (type) {
    case WarpType::Surface: return k_surface_first;
    case WarpType::Circular: return k_circular_first;
    case WarpType::Cl1Surface:
    case WarpType::Cl2Surface:
    case WarpType::Hl1Surface:
    case WarpType::Hl2Surface: return k_luma_first;
    case WarpType::Undefined: break;
    }
    // Undefined has no record, and 0 tells warp_string_length to give up.
    return 0;
}

std::size_t warp_string_length(WarpType type, int size1, int size2) {
    const std::size_t first = warp_string_header_size(type);
    const std::size_t points = grid_points(type, size1, size2);
    if (first == 0 || points == 0) {
        return 0;
    }
    const std::size_t bytes = first + warp_string_entry_size * points;
    // Base64 with padding: four characters for every started group of three bytes. For example,
    // 100 bytes give 4 * 34 = 136 characters.
    return 4 * ((bytes + 2) / 3);
}

WarpType get_serialized_warp_type(const std::string& text) {
    if (text.empty())
        return WarpType::Undefined;
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    if (rec.size() < 2 || rec[0] != warp_string_tag)
        return WarpType::Undefined;
    // Needs only the tag and kind bytes. A kind byte above Undefined (say 9) is clamped to
    // Undefined rather than cast to a value outside the enum.
    return static_cast<WarpType>(std::min<int>(rec[1], static_cast<int>(WarpType::Undefined)));
}

bool warp_string_complete(const std::string& text) {
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    // Kinds at or beyond Undefined are refused here, before warp_string_header_size would return 0
    // for them.
    if (rec.size() < 4 || rec[0] != warp_string_tag || rec[1] >= static_cast<std::uint8_t>(WarpType::Undefined))
        return false;
    const auto type = static_cast<WarpType>(rec[1]);
    const std::size_t first = warp_string_header_size(type);
    if (rec.size() < first)
        return false;
    if (type == WarpType::Circular) {
        // In a circular record byte 2 holds the spoke count and byte 3 the ring count, while
        // is_valid_size and grid_points take rings first.
        const int f_count = rec[2], r_count = rec[3];
        return CircularWarp::is_valid_size(r_count, f_count) &&
               entry_count(rec, first) == grid_points(type, r_count, f_count);
    }
    // A partial trailing entry does not stop the match, since entry_count ignores it.
    return SurfaceWarpBase::is_valid_size(rec[2], rec[3]) &&
           entry_count(rec, first) == grid_points(type, rec[2], rec[3]);
}

// --- SurfaceWarp --------------------------------------------------------------------------

std::string SurfaceWarp::save_to_string() const {
    // One scratch buffer per thread, kept between calls, so saves running on different threads
    // never share it.
    thread_local std::vector<std::uint8_t> scratch;
    if (!rect_grid_ok(get_points(), m_w, m_h)) {
        get_logger()->error("SurfaceWarp::save_to_string() - grid {}x{} cannot be written", m_w, m_h);
        return {};
    }
    return write_record(scratch, WarpType::Surface, m_w, m_h, {}, get_points());
}

bool SurfaceWarp::load_from_string(const std::string& text) {
    static constexpr const char* who = "SurfaceWarp::load_from_string()";
    get_logger()->debug("{}", who);
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    if (!accept_record(rec, k_surface_first, WarpType::Surface, who))
        return false;
    const int w = rec[2];
    const int h = rec[3];
    // Counts come from single bytes, so they are at most 255 before is_valid_size sees them.
    if (!is_valid_size(w, h)) {
        reject(who);
        return false;
    }
    const std::size_t n = grid_points(WarpType::Surface, w, h);
    // Bounds are checked only for an exact match. A mismatched record is still accepted, but only
    // its size is used: the grid is rebuilt at rest and interpolated.
    const bool exact = entry_count(rec, k_surface_first) == n;
    if (exact && !entries_in_bounds(rec, k_surface_first, n, who)) {
        reject(who);
        return false;
    }
    // create must come first so that apply_entries finds a point list of the new size. When the
    // counts differ, update interpolates from the pins that create set.
    create(w, h);
    if (!apply_entries(rec, k_surface_first, points()))
        update();
    return true;
}

// --- CircularWarp -------------------------------------------------------------------------

std::string CircularWarp::save_to_string() const {
    thread_local std::vector<std::uint8_t> scratch;
    if (!has_grid()) {
        get_logger()->error("CircularWarp::save_to_string() - grid of {} rings and {} spokes cannot be written", m_w,
                            m_h);
        return {};
    }
    // Counts go spokes first (m_h), then rings (m_w), the order the loader reads back; the one
    // header float is m_inv_w.
    return write_record(scratch, WarpType::Circular, m_h, m_w, {m_inv_w}, get_points());
}

bool CircularWarp::load_from_string(const std::string& text) {
    static constexpr const char* who = "CircularWarp::load_from_string()";
    get_logger()->debug("{}", who);
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    if (!accept_record(rec, k_circular_first, WarpType::Circular, who))
        return false;
    const int f_count = rec[2];
    const int r_count = rec[3];
    if (!is_valid_size(r_count, f_count)) {
        reject(who);
        return false;
    }
    const std::size_t n = grid_points(WarpType::Circular, r_count, f_count);
    const bool exact = entry_count(rec, k_circular_first) == n;
    if (exact && !entries_in_bounds(rec, k_circular_first, n, who)) {
        reject(who);
        return false;
    }
    // m_inv_w is restored from the header before the grid is rebuilt.
    m_inv_w = read_float(rec, 4);
    create(r_count, f_count);
    // With an exact copy update is skipped, so the identity flag is recomputed from the copied
    // points here.
    if (apply_entries(rec, k_circular_first, points()))
        m_is_identity = compute_identity();
    else
        update();
    return true;
}

// --- ClSurfaceWarp ------------------------------------------------------------------------

std::string ClSurfaceWarp::save_to_string() const {
    thread_local std::vector<std::uint8_t> scratch;
    if (!rect_grid_ok(get_points(), m_w, m_h)) {
        get_logger()->error("ClSurfaceWarp::save_to_string() - grid {}x{} cannot be written", m_w, m_h);
        return {};
    }
    // get_type() is written rather than a fixed kind, so each of the two luminosity/saturation
    // grids writes and accepts only its own kind.
    return write_record(scratch, get_type(), m_w, m_h, {m_hue, m_hue_range}, get_points());
}

bool ClSurfaceWarp::load_from_string(const std::string& text) {
    static constexpr const char* who = "ClSurfaceWarp::load_from_string()";
    get_logger()->debug("{}", who);
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    if (!accept_record(rec, k_luma_first, get_type(), who))
        return false;
    get_logger()->debug("ClSurfaceWarp::load_from_string() loaded {} type", index_name(m_index));
    const int w = rec[2];
    const int h = rec[3];
    const float hue = read_float(rec, 4);
    const float hue_range = read_float(rec, 8);
    // The hue and band width are stored only when finite. The hue is then wrapped with wrap_turns,
    // while the band width is stored as read.
    if (!is_valid_size(w, h) || !std::isfinite(hue) || !std::isfinite(hue_range)) {
        reject(who);
        return false;
    }
    get_logger()->debug("ClSurfaceWarp::load_from_string() loaded hue:{} hue_range:{}", hue, hue_range);
    const std::size_t n = grid_points(get_type(), w, h);
    const bool exact = entry_count(rec, k_luma_first) == n;
    if (exact && !entries_in_bounds(rec, k_luma_first, n, who)) {
        reject(who);
        return false;
    }
    m_hue = fenk::color::wrap_turns(hue);
    m_hue_range = hue_range;
    create(w, h);
    if (!apply_entries(rec, k_luma_first, points()))
        update();
    return true;
}

// --- HlSurfaceWarp ------------------------------------------------------------------------

std::string HlSurfaceWarp::save_to_string() const {
    thread_local std::vector<std::uint8_t> scratch;
    if (!rect_grid_ok(get_points(), m_w, m_h)) {
        get_logger()->error("HlSurfaceWarp::save_to_string() - grid {}x{} cannot be written", m_w, m_h);
        return {};
    }
    // The unused second float is written as 0 so the record keeps the twelve-byte luminosity
    // header that k_luma_first expects.
    return write_record(scratch, get_type(), m_w, m_h, {m_hue, 0.0f}, get_points());
}

bool HlSurfaceWarp::load_from_string(const std::string& text) {
    static constexpr const char* who = "HlSurfaceWarp::load_from_string()";
    get_logger()->debug("{}", who);
    const std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(text);
    if (!accept_record(rec, k_luma_first, get_type(), who))
        return false;
    get_logger()->debug("HlSurfaceWarp::load_from_string() loaded {} type", index_name(m_index));
    const int w = rec[2];
    const int h = rec[3];
    const float hue = read_float(rec, 4); // the float at 8 is not used
    if (!is_valid_size(w, h) || !std::isfinite(hue)) {
        reject(who);
        return false;
    }
    get_logger()->debug("HlSurfaceWarp::load_from_string() loaded hue:{}", hue);
    const std::size_t n = grid_points(get_type(), w, h);
    const bool exact = entry_count(rec, k_luma_first) == n;
    if (exact && !entries_in_bounds(rec, k_luma_first, n, who)) {
        reject(who);
        return false;
    }
    m_hue = fenk::color::wrap_turns(hue);
    // The counts, hue and bounds have all passed before any member changes, so a refused string
    // leaves the current grid untouched.
    create(w, h);
    if (!apply_entries(rec, k_luma_first, points()))
        update();
    return true;
}

} // namespace zem
