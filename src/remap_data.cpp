/*
 * Holds a grade's five grids (main, two luminosity/saturation, two hue/luminosity), their point
 * buffers and pinned lists, and the shared WarpDataRaw record of counts and scalar settings. Grids
 * are loaded from warp strings, after which refresh writes each grid's points, pins and counts
 * into its buffers and the record. They can also be rebuilt from those buffers and the record,
 * once the buffer lengths are checked against the counts. Each pair is kept at one size through
 * match_pair; a grid whose text was rejected is marked in m_left_out, so the other grid of its
 * pair sets the size. The enable mask and the rest test read the grids and buffers only where they
 * are present and consistent.
 */
#include "src/remap_data.h"

#include "core/debug_assert.h"
#include "core/log.h"
#include "src/circular_warp.h"
#include "src/history.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// Used only for log text; any index other than 0 gives "Two".
const char* index_name(int index) {
    return index == 0 ? "One" : "Two";
}

void check_index(int index) {
    FENK_ASSERT_MSG(index == 0 || index == 1, "grid index out of range");
}

// Creates a default T only when p is null, and returns the same reference so calls can be chained.
template <class T>
std::shared_ptr<T>& ensure(std::shared_ptr<T>& p) {
    if (!p)
        p = std::make_shared<T>();
    return p;
}

// A pinned list to hand to load_from_raw: never null, so that an empty list still means
// "exactly these pins" (none) rather than "keep the pins of create".
const PinnedIndex* list_data(const PinnedList& list) {
    // Static, so the pointer stays valid after the function returns.
    static const PinnedIndex none = 0;
    return list.empty() ? &none : list.data();
}

// Loads a string into the warp unless it names a size but holds another number of points:
// the reader would make that a grid of the named size at rest, a size no edit made. Such a
// string is damaged, and the grid keeps what it held. The caller's warning tells the person;
// the mismatch itself is for the log file.
bool load_intact(WarpBase& warp, const std::string& text) {
    // Only a text of this warp's own type that is incomplete is rejected here. A text of another
    // type goes on to load_from_string, and its result decides.
    if (get_serialized_warp_type(text) == warp.get_type() && !warp_string_complete(text)) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Warp size mismatch!");
        return false;
    }
    return warp.load_from_string(text);
}

// The sizes are compared as 64-bit values, so a negative count never matches a buffer instead of
// wrapping around.
void check_sizes(const PointBuffer& buffer, std::int32_t points, const PinnedList& list, std::int32_t pinned) {
    FENK_ASSERT_MSG(static_cast<std::int64_t>(buffer.size()) == points, "Point buffer size mismatch!");
    FENK_ASSERT_MSG(static_cast<std::int64_t>(list.size()) == pinned, "Pinned list size mismatch!");
}

// Sizes the buffer and list to the warp and lets the warp fill them and the record.
void refresh(const WarpBase& warp, WarpDataRaw& info, std::shared_ptr<PointBuffer>& buffer,
             std::shared_ptr<PinnedList>& list) {
    // Both containers are resized to the warp's counts before save_to_raw writes through data();
    // new pin slots are zero-filled.
    ensure(buffer)->resize(warp.get_point_num());
    ensure(list)->resize(warp.get_pinned_point_num(), 0);
    warp.save_to_raw(info, buffer->data(), list->data());
}

} // namespace

// Bit k selects grid k in the order main, cl1, cl2, hl1, hl2, and each pair shares one count.
// Disabled, null or empty grids are skipped, so a mask of 0 gives true.
bool grade_at_rest(const WarpDataRaw& info, const PointWarpRaw* const points[5], unsigned enable_mask) {
    const std::int32_t counts[5] = {info.warp_point_num, info.cl_warp_point_num, info.cl_warp_point_num,
                                    info.hl_warp_point_num, info.hl_warp_point_num};
    for (unsigned bit = 0; bit < 5; ++bit) {
        if ((enable_mask & (1u << bit)) == 0 || points[bit] == nullptr || counts[bit] <= 0)
            continue;
        for (std::int32_t i = 0; i < counts[bit]; ++i) {
            const PointWarpRaw& p = points[bit][i];
            if (!point_at_rest(p.src_x, p.src_y, p.dst_x, p.dst_y))
                return false;
        }
    }
    return true;
}

// Only these four fields are set; the rest keep their default initialisers.
WarpDataRaw WarpDataRaw::zeroed() {
    WarpDataRaw r;
    r.cl_hue_range = 0.0f;
    r.enable_mask = 0;
    r.smooth_saturation = 0;
    r.angle_shift = 0.0f;
    return r;
}

RemapData::RemapData() = default;

RemapData::~RemapData() {
    // History first: its snapshots are copies of the warps, nothing refers back to them.
    m_history.clear();
}

// check_index asserts the range. If assertions are compiled out, any index other than 0 selects
// the second grid.
std::shared_ptr<ClSurfaceWarp>& RemapData::cl_warp(int index) {
    check_index(index);
    return index == 0 ? m_cl1_warp : m_cl2_warp;
}

const std::shared_ptr<ClSurfaceWarp>& RemapData::cl_warp(int index) const {
    check_index(index);
    return index == 0 ? m_cl1_warp : m_cl2_warp;
}

std::shared_ptr<HlSurfaceWarp>& RemapData::hl_warp(int index) {
    check_index(index);
    return index == 0 ? m_hl1_warp : m_hl2_warp;
}

const std::shared_ptr<HlSurfaceWarp>& RemapData::hl_warp(int index) const {
    check_index(index);
    return index == 0 ? m_hl1_warp : m_hl2_warp;
}

std::shared_ptr<PointBuffer>& RemapData::cl_warp_points(int index) {
    check_index(index);
    return index == 0 ? m_cl1_warp_points : m_cl2_warp_points;
}

std::shared_ptr<PointBuffer>& RemapData::hl_warp_points(int index) {
    check_index(index);
    return index == 0 ? m_hl1_warp_points : m_hl2_warp_points;
}

std::shared_ptr<PinnedList>& RemapData::cl_pinned_idx(int index) {
    check_index(index);
    return index == 0 ? m_cl1_pinned_idx : m_cl2_pinned_idx;
}

std::shared_ptr<PinnedList>& RemapData::hl_pinned_idx(int index) {
    check_index(index);
    return index == 0 ? m_hl1_pinned_idx : m_hl2_pinned_idx;
}

// Replaces all ten shared pointers with new empty containers. Holders of the old ones keep their
// own copies.
void RemapData::make_empty_buffers() {
    for (auto* b : {&m_warp_points, &m_cl1_warp_points, &m_cl2_warp_points, &m_hl1_warp_points, &m_hl2_warp_points})
        *b = std::make_shared<PointBuffer>();
    for (auto* l : {&m_pinned_idx, &m_cl1_pinned_idx, &m_cl2_pinned_idx, &m_hl1_pinned_idx, &m_hl2_pinned_idx})
        *l = std::make_shared<PinnedList>();
}

// Creates a zeroed record on first use; the loaders call this before writing any field.
WarpDataRaw& RemapData::record() {
    if (!m_warp_data)
        m_warp_data = std::make_shared<WarpDataRaw>(WarpDataRaw::zeroed());
    return *m_warp_data;
}

// Returns true only when one grid was resized. It returns false when either grid is missing or
// empty, or when both are already the same size. The first grid follows only when it was left out
// and the second was not; in every other case the second takes the first's size. The log is at
// debug level when a left-out grid explains the mismatch, and at warn level otherwise. For
// example, with cl1 left out at 5x5 and cl2 loaded at 7x7, cl1 is resized to 7x7.
bool RemapData::match_pair(WarpBase* first, WarpBase* second, bool first_left_out, bool second_left_out) {
    if (!first || !second || first->get_point_num() == 0 || second->get_point_num() == 0)
        return false;
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    first->get_size(w1, h1);
    second->get_size(w2, h2);
    if (w1 == w2 && h1 == h2)
        return false;
    const bool first_follows = first_left_out && !second_left_out;
    const bool told = first_follows || second_left_out;
    get_logger()->log(told ? spdlog::level::debug : spdlog::level::warn,
                      "grid pair of sizes {}x{} and {}x{}: the {} grid takes the {} one's size", w1, h1, w2, h2,
                      first_follows ? "first" : "second", first_follows ? "second" : "first");
    if (first_follows)
        first->resize(w2, h2, true);
    else
        second->resize(w1, h1, true);
    return true;
}

// --- factories ----------------------------------------------------------------------------

std::shared_ptr<RemapData> RemapData::create(const std::string& main, const std::string& cl1, const std::string& cl2,
                                             const std::string& hl1, const std::string& hl2) {
    auto data = std::make_shared<RemapData>();
    std::lock_guard lock(data->m_mutex);
    data->m_color_space = static_cast<std::uint8_t>(fenk::color::color_space::hsp);
    // A default WarpDataRaw, not zeroed(). record() leaves it in place because it already exists.
    data->m_warp_data = std::make_shared<WarpDataRaw>();
    data->make_empty_buffers();
    data->load(main, cl1, cl2, hl1, hl2);
    // History starts with one item, and the index points at it.
    data->m_history.push_back(data->make_history_item("Empty state"));
    data->m_history_index = 0;
    return data;
}

std::shared_ptr<RemapData> RemapData::create_default() {
    // Empty strings give each grid its default, and the main grid is circular.
    return create("", "", "", "", "");
}

// --- loading from warp strings ------------------------------------------------------------

void RemapData::load(const std::string& main, const std::string& cl1, const std::string& cl2, const std::string& hl1,
                     const std::string& hl2) {
    // The record is made first so that every loader below writes into the same record. The second
    // grid of each pair is loaded after the first, so match_pair sees both.
    record();
    load_warp_from_str(main);
    load_cl_warp_from_str(cl1, 0);
    load_cl_warp_from_str(cl2, 1);
    load_hl_warp_from_str(hl1, 0);
    load_hl_warp_from_str(hl2, 1);
}

// The text's type decides the warp's kind, and m_warp is replaced only when the kind differs. With
// an undefined type, the existing warp is kept (a circular one is made if there is none), the type
// field is left as it is, and loading is still attempted.
void RemapData::load_warp_from_str(const std::string& text) {
    auto log = get_logger();
    log->debug("load_warp_from_str starting...");
    WarpDataRaw& info = record();
    if (!text.empty()) {
        const WarpType t = get_serialized_warp_type(text);
        if (t == WarpType::Surface) {
            if (!m_warp || m_warp->get_type() != WarpType::Surface)
                m_warp = std::make_shared<SurfaceWarp>();
            info.type = WT_SURFACE;
        } else if (t == WarpType::Circular) {
            if (!m_warp || m_warp->get_type() != WarpType::Circular)
                m_warp = std::make_shared<CircularWarp>();
            info.type = WT_CIRCLE;
        } else {
            fenk::core::utils::log_to_file(spdlog::level::err,
                                           "load_lut_from_str: Undefined Warp type in the JSON string...");
            if (!m_warp) {
                m_warp = std::make_shared<CircularWarp>();
                info.type = WT_CIRCLE;
            }
        }
        // A rejected text leaves the grid as it was. Unlike the pair grids, no left-out bit is set
        // here.
        if (!load_intact(*m_warp, text))
            log->warn("the main hue/saturation grid is damaged and was left out");
        // A new warp whose text was rejected gets the default grid of its kind.
        if (m_warp->get_point_num() == 0)
            m_warp->create();
    } else {
        log->debug("load_warp_from_str string empty");
        if (!m_warp) {
            m_warp = std::make_shared<CircularWarp>();
            info.type = WT_CIRCLE;
        }
        log->debug("load_warp_from_str calling m_warp->create()");
        m_warp->create();
        log->debug("load_warp_from_str finished calling m_warp->create()");
    }
    // Runs on every path, so the buffers and the record always match the grid.
    update_warp_points();
}

// The expected type is Cl1Surface plus index, so Cl2Surface must follow Cl1Surface directly in
// WarpType.
void RemapData::load_cl_warp_from_str(const std::string& text, int index) {
    auto log = get_logger();
    log->debug("load_cl_warp_from_str starting... [{}]", index_name(index));
    auto& warp = cl_warp(index);
    if (!warp) {
        warp = std::make_shared<ClSurfaceWarp>(static_cast<std::uint8_t>(index));
        warp->create();
    }
    const unsigned bit = index == 0 ? enable_cl1 : enable_cl2;
    // The bit is cleared first, so a good text removes the mark a rejected one left earlier.
    m_left_out &= ~bit;
    if (!text.empty()) {
        const WarpType t = get_serialized_warp_type(text);
        const auto expected = static_cast<WarpType>(static_cast<int>(WarpType::Cl1Surface) + index);
        if (t != expected)
            fenk::core::utils::log_to_file(spdlog::level::warn, "load_cl_warp_from_str: warp type mismatch {} != {}",
                                           static_cast<int>(t), static_cast<int>(expected));
        // On a type mismatch, load_intact is never called and the grid keeps its earlier points.
        if (t != expected || !load_intact(*warp, text)) {
            log->warn("the luminosity/saturation grid {} is damaged and was left out", index + 1);
            m_left_out |= bit;
        }
    } else {
        log->debug("load_cl_warp_from_str [{}] string empty", index_name(index));
        warp->create();
    }
    // A rejected text may reach a grid that never had points (the first one made above
    // always has them; this guards grids installed from outside).
    if (warp->get_point_num() == 0)
        warp->create();
    // Either grid may be the one resized. The loaded one is refreshed in every case, and the other
    // is refreshed as well when its points changed.
    const bool resized = match_pair(m_cl1_warp.get(), m_cl2_warp.get(), (m_left_out & enable_cl1) != 0,
                                    (m_left_out & enable_cl2) != 0);
    update_cl_warp_points(index);
    if (resized)
        update_cl_warp_points(1 - index);
}

// Works like load_cl_warp_from_str, except that an undefined type is logged separately from a
// mismatch; both count as damaged.
void RemapData::load_hl_warp_from_str(const std::string& text, int index) {
    auto log = get_logger();
    log->debug("load_hl_warp_from_str starting... [{}]", index_name(index));
    auto& warp = hl_warp(index);
    if (!warp) {
        warp = std::make_shared<HlSurfaceWarp>(static_cast<std::uint8_t>(index));
        warp->create();
    }
    const unsigned bit = index == 0 ? enable_hl1 : enable_hl2;
    m_left_out &= ~bit;
    if (!text.empty()) {
        const WarpType t = get_serialized_warp_type(text);
        const auto expected = static_cast<WarpType>(static_cast<int>(WarpType::Hl1Surface) + index);
        if (t == WarpType::Undefined)
            fenk::core::utils::log_to_file(spdlog::level::warn, "load_hl_warp_from_str: warp type undefined");
        else if (t != expected)
            fenk::core::utils::log_to_file(spdlog::level::warn, "load_hl_warp_from_str: warp type mismatch {} != {}",
                                           static_cast<int>(t), static_cast<int>(expected));
        if (t != expected || !load_intact(*warp, text)) {
            log->warn("the hue/luminosity grid {} is damaged and was left out", index + 1);
            m_left_out |= bit;
        }
    } else {
        log->debug("load_hl_warp_from_str [{}] string empty", index_name(index));
        warp->create();
    }
    if (warp->get_point_num() == 0)
        warp->create();
    const bool resized = match_pair(m_hl1_warp.get(), m_hl2_warp.get(), (m_left_out & enable_hl1) != 0,
                                    (m_left_out & enable_hl2) != 0);
    // Also after an undefined text: the evaluators must never meet an empty buffer.
    update_hl_warp_points(index);
    if (resized)
        update_hl_warp_points(1 - index);
}

// --- point buffers ------------------------------------------------------------------------

void RemapData::update_warp_points() {
    // Does nothing when there is no main grid.
    if (!m_warp)
        return;
    refresh(*m_warp, record(), m_warp_points, m_pinned_idx);
}

void RemapData::update_cl_warp_points(int index) {
    const auto& warp = cl_warp(index);
    if (!warp)
        return;
    refresh(*warp, record(), cl_warp_points(index), cl_pinned_idx(index));
}

void RemapData::update_hl_warp_points(int index) {
    const auto& warp = hl_warp(index);
    if (!warp)
        return;
    refresh(*warp, record(), hl_warp_points(index), hl_pinned_idx(index));
}

void RemapData::update_all_warp_points() {
    update_warp_points();
    update_cl_warp_points(0);
    update_cl_warp_points(1);
    update_hl_warp_points(0);
    update_hl_warp_points(1);
}

// --- warps from the record ----------------------------------------------------------------

void RemapData::load_warp_from_raw() {
    // Any type other than WT_SURFACE gives a circular grid, and the warp is replaced only when its
    // kind differs. check_sizes then asserts that the buffer lengths equal the record's counts.
    const WarpDataRaw& info = record();
    const WarpType wanted = info.type == WT_SURFACE ? WarpType::Surface : WarpType::Circular;
    if (!m_warp || m_warp->get_type() != wanted) {
        if (wanted == WarpType::Surface)
            m_warp = std::make_shared<SurfaceWarp>();
        else
            m_warp = std::make_shared<CircularWarp>();
    }
    check_sizes(*ensure(m_warp_points), info.warp_point_num, *ensure(m_pinned_idx), info.pinned_point_num);
    // list_data keeps an empty pinned list meaning "no pins" rather than a null pointer.
    m_warp->load_from_raw(info, m_warp_points->data(), list_data(*m_pinned_idx));
}

// A grid made here gets no create() call; load_from_raw fills it from the buffer.
void RemapData::load_cl_warp_from_raw(int index) {
    auto& warp = cl_warp(index);
    if (!warp)
        warp = std::make_shared<ClSurfaceWarp>(static_cast<std::uint8_t>(index));
    const WarpDataRaw& info = record();
    const auto& buffer = *ensure(cl_warp_points(index));
    const auto& list = *ensure(cl_pinned_idx(index));
    check_sizes(buffer, info.cl_warp_point_num, list, index == 0 ? info.cl1_pinned_point_num : info.cl2_pinned_point_num);
    warp->load_from_raw(info, buffer.data(), list_data(list));
}

void RemapData::load_hl_warp_from_raw(int index) {
    auto& warp = hl_warp(index);
    if (!warp)
        warp = std::make_shared<HlSurfaceWarp>(static_cast<std::uint8_t>(index));
    const WarpDataRaw& info = record();
    const auto& buffer = *ensure(hl_warp_points(index));
    const auto& list = *ensure(hl_pinned_idx(index));
    check_sizes(buffer, info.hl_warp_point_num, list, index == 0 ? info.hl1_pinned_point_num : info.hl2_pinned_point_num);
    warp->load_from_raw(info, buffer.data(), list_data(list));
}

// --- enable mask and transform ------------------------------------------------------------

unsigned RemapData::filter_enable_mask(unsigned mask) const {
    // A bit is kept only when it is requested, its grid exists and the grid is not the identity.
    const WarpBase* warps[] = {m_warp.get(), m_cl1_warp.get(), m_cl2_warp.get(), m_hl1_warp.get(), m_hl2_warp.get()};
    unsigned out = 0;
    for (unsigned bit = 0; bit < 5; ++bit)
        if ((mask & (1u << bit)) && warps[bit] && !warps[bit]->is_identity())
            out |= 1u << bit;
    return out;
}

unsigned RemapData::get_enable_mask() const {
    // Without a record the mask is 0.
    return filter_enable_mask(m_warp_data ? static_cast<unsigned>(m_warp_data->enable_mask) : 0u);
}

// Without a record the grade counts as at rest. A null or empty buffer is skipped. A non-empty
// buffer with a negative count, or one shorter than its count, makes the grade not at rest; for
// example, 20 points against a count of 25 gives false.
bool RemapData::is_at_rest() const {
    if (!m_warp_data)
        return true;
    const WarpDataRaw& info = *m_warp_data;
    const std::shared_ptr<PointBuffer>* buffers[5] = {&m_warp_points, &m_cl1_warp_points, &m_cl2_warp_points,
                                                      &m_hl1_warp_points, &m_hl2_warp_points};
    const std::int32_t counts[5] = {info.warp_point_num, info.cl_warp_point_num, info.cl_warp_point_num,
                                    info.hl_warp_point_num, info.hl_warp_point_num};
    const PointWarpRaw* points[5] = {};
    for (int i = 0; i < 5; ++i) {
        const auto& b = *buffers[i];
        // A buffer shorter than its count is never read past (the evaluators refuse it).
        if (b && !b->empty() && counts[i] >= 0 && b->size() >= static_cast<std::size_t>(counts[i]))
            points[i] = b->data();
        else if (b && !b->empty())
            return false;
    }
    return grade_at_rest(info, points, static_cast<unsigned>(info.enable_mask));
}

std::unique_ptr<fenk::color::color_transform> RemapData::create_color_transform() const {
    // Uses a copy of the record, or default settings when there is none; a nonzero
    // smooth_saturation turns smoothing on.
    const WarpDataRaw info = m_warp_data ? *m_warp_data : WarpDataRaw{};
    return fenk::color::create_color_transform(static_cast<fenk::color::color_space>(m_color_space), info.cl_hue,
                                               info.hl_hue, info.cl_hue_range, info.smooth_saturation != 0,
                                               info.angle_shift);
}

} // namespace zem
