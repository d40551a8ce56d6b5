// The dialog renderer's closures behind the UI manager's callback members. Members whose
// windows do not exist yet stay empty; the UI skips an empty member.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "src/color_mapper.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/warp_renderer.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/grid_tools.h"
#include "src/eval/gpu_bridge.h"
#include "src/eval/opengl_bridge.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "core/log.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// Converts a glm vector to the colour library's rgb component for component (x to red, y to green,
// z to blue), so that the transform's rgb_to_hsx can take a vector the UI hands over.
fenk::color::rgb to_rgb(const glm::vec3& c) { return {c.x, c.y, c.z}; }

// The five grids in the order they grade, each with its bit of the enable mask.
std::array<std::pair<unsigned, const WarpBase*>, 5> grids_by_bit(const RemapData& data) {
    // The array holds raw pointers taken from the record's shared pointers, so an absent grid
    // shows up as a null entry that callers must skip. The pointers stay valid only as long as the
    // RemapData keeps those grids.
    return {{{enable_main, data.m_warp.get()},
             {enable_cl1, data.m_cl1_warp.get()},
             {enable_cl2, data.m_cl2_warp.get()},
             {enable_hl1, data.m_hl1_warp.get()},
             {enable_hl2, data.m_hl2_warp.get()}}};
}

} // namespace

// Every closure captures this, so each one reads and changes this renderer's members at the time
// the UI calls it. Closures that write into the grids or the history take the record's mutex, and
// the ones that only flag a redraw set m_dirty. The function ends by passing the colour space and
// the stored transform options to the UI.
void DialogRenderer::connect_callbacks() {
    UiManager& ui = m_ui;
    // Clears the given bits from the shared enable mask when bypassing and sets them otherwise,
    // under the record's mutex. For example, bypassing the luma-saturation pair removes enable_cl1
    // and enable_cl2 together and leaves the other bits alone. Without warp data it does nothing.
    auto enable_bits = [this](unsigned bits, bool bypass) {
        if (m_remap_data && m_remap_data->m_warp_data) {
            std::lock_guard lock(m_remap_data->m_mutex);
            auto& mask = m_remap_data->m_warp_data->enable_mask;
            mask = bypass ? (mask & ~static_cast<std::int32_t>(bits)) : (mask | static_cast<std::int32_t>(bits));
        }
    };
    // Switches only the preview's three display flags. The three bypass callbacks below also
    // change the enable mask through enable_bits.
    ui.m_bypass_all = [this](bool bypass) {
        m_frame_display.set_hue_enabled(!bypass);
        m_frame_display.set_cl_enabled(!bypass);
        m_frame_display.set_hl_enabled(!bypass);
    };
    ui.m_bypass_hue_sat = [this, enable_bits](bool bypass) {
        enable_bits(enable_main, bypass);
        m_frame_display.set_hue_enabled(!bypass);
    };
    ui.m_bypass_lum_sat = [this, enable_bits](bool bypass) {
        enable_bits(enable_cl1 | enable_cl2, bypass);
        m_frame_display.set_cl_enabled(!bypass);
    };
    ui.m_bypass_hue_lum = [this, enable_bits](bool bypass) {
        enable_bits(enable_hl1 | enable_hl2, bypass);
        m_frame_display.set_hl_enabled(!bypass);
    };
    // With no record or warp data every grid is reported as enabled. Otherwise the stored signed
    // mask is reinterpreted as unsigned and limited to the enable_all bits.
    ui.m_get_enable_mask = [this]() -> unsigned {
        if (!m_remap_data || !m_remap_data->m_warp_data) {
            return enable_all;
        }
        return static_cast<unsigned>(m_remap_data->m_warp_data->enable_mask) & enable_all;
    };
    // Sets the shown flag on each of the three distribution graphs that exists, then records the
    // choice in the UI so that the state can be read back.
    ui.m_show_color_distribution = [this](bool show) {
        for (ColorDistGraph* graph : {static_cast<ColorDistGraph*>(m_hue_graph.get()),
                                      static_cast<ColorDistGraph*>(m_cl_graph.get()),
                                      static_cast<ColorDistGraph*>(m_hl_graph.get())}) {
            if (graph != nullptr) {
                graph->m_enabled = show;
            }
        }
        m_ui.m_show_color_distribution_flag = show;
    };
    // The float argument is ignored: a refresh only marks the view dirty, and the next draw does
    // the work.
    ui.m_request_refresh = [this](float) { m_dirty = true; };
    // Wraps a grid operation into a callback that takes a WarpType. get_warp finds the grid, and a
    // type with no grid behind it makes the call do nothing.
    auto on_warp = [this](auto op) {
        return [this, op](WarpType type) {
            if (WarpBase* w = get_warp(type)) {
                op(*w);
            }
        };
    };
    ui.m_average_selection = on_warp([](WarpBase& w) { w.average_selected_points(); });
    ui.m_reset_selection = on_warp([](WarpBase& w) { w.reset_selected_points(); });
    ui.m_pin_all_points = on_warp([](WarpBase& w) { w.pin_all_points(); });
    // Pinning the neutral axis always applies to both grids of the luma-saturation pair, so the
    // two planes stay consistent.
    ui.m_pin_neutral_cl = [this](bool pin) {
        if (m_remap_data) {
            m_remap_data->m_cl1_warp->set_pin_neutral(pin);
            m_remap_data->m_cl2_warp->set_pin_neutral(pin);
        }
    };
    ui.m_pin_neutral_hl = [this](bool pin) {
        if (m_remap_data) {
            m_remap_data->m_hl1_warp->set_pin_neutral(pin);
            m_remap_data->m_hl2_warp->set_pin_neutral(pin);
        }
    };
    ui.m_rotate_selection_pos = on_warp([](WarpBase& w) { w.rotate_selection_forward(); });
    ui.m_rotate_selection_neg = on_warp([](WarpBase& w) { w.rotate_selection_back(); });
    ui.m_reset_grid = on_warp([](WarpBase& w) { w.reset(); });
    ui.m_select_all = on_warp([](WarpBase& w) { w.select_all(); });
    ui.m_select_none = on_warp([](WarpBase& w) { w.clear_selection(); });
    ui.m_invert_selection = on_warp([](WarpBase& w) { w.invert_selection(); });

    // History and the pick under the cursor.
    ui.m_pick_color_under_cursor = [this] { pick_color_under_cursor(); };
    ui.m_push_history = [this](const std::string& label) { push_history(label); };
    ui.m_undo = [this] { undo(); };
    ui.m_revert_history = [this] { revert_history(); };
    ui.m_load_history_item = [this](int index) { load_history_item(index); };
    // Positions counted from the newest item; an index outside the list is clamped into it.
    ui.m_get_history_index = [this]() -> unsigned {
        if (!m_remap_data) {
            return 0;
        }
        std::lock_guard lock(m_remap_data->m_mutex);
        const int last = static_cast<int>(m_remap_data->m_history.size()) - 1;
        return static_cast<unsigned>(std::max(last - std::clamp(m_remap_data->m_history_index, 0, std::max(last, 0)), 0));
    };
    // This is the inverse mapping. With 5 items, a UI index of 1 stores 3, and an index of 9 is
    // first limited to 4 and then stores 0. An empty history stores 0. Nothing is changed while
    // the renderer is shutting down.
    ui.m_set_history_index = [this](unsigned i) {
        if (!m_remap_data || m_shutting_down) {
            return;
        }
        std::lock_guard lock(m_remap_data->m_mutex);
        const auto size = static_cast<unsigned>(m_remap_data->m_history.size());
        m_remap_data->m_history_index = size == 0 ? 0 : static_cast<int>(size - 1 - std::min(i, size - 1));
    };
    ui.m_get_history_labels = [this] { return get_history_labels(); };

    // The old grid's size is read before replace_hue_warp swaps the hue grid. The rectangular kind
    // (0) keeps the width. The circular kind stores w / 2 + 2 columns, so a width of 16 becomes
    // 10. A size of 0 skips the resize. With copy, the old shared pointer keeps the previous grid
    // alive until its mappings have been copied into the new one.
    auto switch_hue_grid = [this](int kind, bool copy) {
        if (!m_remap_data || !m_remap_data->m_warp) {
            return;
        }
        int w = 0, h = 0;
        m_remap_data->m_warp->get_size(w, h);
        std::shared_ptr<WarpBase> old = copy ? m_remap_data->m_warp : nullptr;
        replace_hue_warp(kind);
        if (w != 0 && h != 0) {
            if (kind == 0) {
                m_remap_data->m_warp->resize(w, h, false);
            } else {
                m_remap_data->m_warp->resize(w / 2 + 2, h, false);
            }
        }
        m_ui.m_hue_grid_kind = kind;
        if (old) {
            // The transform is fetched before the lock is taken. The copy then runs under the
            // mutex, because the new grid is shared with whoever grades from the record.
            const auto& transform = m_ui.color_transform_or_default();
            std::lock_guard lock(m_remap_data->m_mutex);
            m_remap_data->m_warp->copy_mappings_from(*old, transform);
        }
        m_dirty = true;
    };
    ui.m_set_rectangular_hue_grid = [switch_hue_grid](bool copy) { switch_hue_grid(0, copy); };
    ui.m_set_circular_hue_grid = [switch_hue_grid](bool copy) { switch_hue_grid(1, copy); };
    ui.m_update_zoom_window = [this] { update_zoom_window(m_zoom_center.x, m_zoom_center.y); };
    // Runs op on each of the five surface grids that get_warp returns. Missing grids are skipped,
    // and nothing runs without a record.
    auto each_warp = [this](auto op) {
        if (!m_remap_data) {
            return;
        }
        for (WarpBase* w : {get_warp(WarpType::Surface), get_warp(WarpType::Cl1Surface), get_warp(WarpType::Cl2Surface),
                            get_warp(WarpType::Hl1Surface), get_warp(WarpType::Hl2Surface)}) {
            if (w != nullptr) {
                op(*w);
            }
        }
    };
    ui.m_set_grid_scale = [each_warp](const glm::vec2& s) {
        // A zero size (the full-screen preview hides the panel) keeps the last scale: 1 / 0
        // would make the pick radius infinite.
        if (std::isfinite(s.x) && s.x > 0.0f) {
            // The point scale is the reciprocal of the panel scale, so a panel drawn twice as
            // large (2.0) gives each grid a point scale of 0.5.
            each_warp([&](WarpBase& w) { w.set_point_scale(1.0f / s.x); });
        }
    };
    ui.m_set_white_point_snap = [each_warp](bool snap) { each_warp([&](WarpBase& w) { w.set_white_point_snap(snap); }); };
    ui.m_set_always_reset = [each_warp](bool always) { each_warp([&](WarpBase& w) { w.set_always_reset(always); }); };
    // Only the warp data's stored value changes, and it is written without taking the mutex. The
    // grids themselves are not told here.
    ui.m_set_angle_shift = [this](float shift) {
        if (m_remap_data && m_remap_data->m_warp_data) {
            m_remap_data->m_warp_data->angle_shift = shift;
        }
    };
    ui.m_get_image_size = [this] {
        return glm::vec2(static_cast<float>(m_frame_display.width()), static_cast<float>(m_frame_display.height()));
    };
    ui.m_get_result_texture = [this] { return static_cast<std::uint64_t>(m_frame_display.result_texture()); };
    // A non-zero texture override is shown as the unremapped image in place of the frame display's
    // source texture.
    ui.m_get_unremapped_texture = [this] {
        return static_cast<std::uint64_t>(m_texture_override != 0 ? m_texture_override
                                                                   : m_frame_display.source_texture());
    };
    ui.m_set_vectorscope_gain = [this](float g) {
        for (ColorDistGraph* graph : {static_cast<ColorDistGraph*>(m_hue_graph.get()),
                                      static_cast<ColorDistGraph*>(m_cl_graph.get()),
                                      static_cast<ColorDistGraph*>(m_hl_graph.get())}) {
            if (graph != nullptr) {
                graph->m_gain = g;
            }
        }
        // The UI keeps the gain as gain_to_thousandths returns it, alongside the float value that
        // is passed to each graph.
        m_ui.m_colordist_gain = gain_to_thousandths(g);
    };
    ui.m_update_grid_views = [this] { update_grid_views(); };
    ui.m_set_renderer_flag = [this](bool flag) {
        if (m_hue_renderer) {
            m_hue_renderer->set_flag(flag ? 1 : 0);
        }
    };
    ui.m_get_selected_count = [this] {
        return m_remap_data && m_remap_data->m_warp ? static_cast<unsigned>(m_remap_data->m_warp->get_selection().size())
                                                    : 0u;
    };
    ui.m_get_hue_warp = [this] { return m_remap_data ? m_remap_data->m_warp.get() : nullptr; };
    ui.m_get_cl1_warp = [this] { return m_remap_data ? m_remap_data->m_cl1_warp.get() : nullptr; };
    ui.m_get_cl2_warp = [this] { return m_remap_data ? m_remap_data->m_cl2_warp.get() : nullptr; };
    ui.m_get_hl1_warp = [this] { return m_remap_data ? m_remap_data->m_hl1_warp.get() : nullptr; };
    ui.m_get_hl2_warp = [this] { return m_remap_data ? m_remap_data->m_hl2_warp.get() : nullptr; };
    // The target follows the UI's grid mode: 0 resizes the hue grid, 1 resizes both
    // luma-saturation grids and any other value resizes both hue-luma grids. A circular hue grid
    // gets w / 2 + 2 columns, as in switch_hue_grid. The whole change happens under the mutex.
    ui.m_change_grid_size = [this](int w, int h, bool copy) {
        if (!m_remap_data) {
            return;
        }
        std::lock_guard lock(m_remap_data->m_mutex);
        get_logger()->info("Change grid size: {}x{} copy:{}", w, h, copy);
        if (m_ui.m_grid_mode == 0) {
            if (m_remap_data->m_warp->get_type() == WarpType::Circular) {
                m_remap_data->m_warp->resize(w / 2 + 2, h, copy);
            } else {
                m_remap_data->m_warp->resize(w, h, copy);
            }
        } else if (m_ui.m_grid_mode == 1) {
            m_remap_data->m_cl1_warp->resize(w, h, copy);
            m_remap_data->m_cl2_warp->resize(w, h, copy);
        } else {
            m_remap_data->m_hl1_warp->resize(w, h, copy);
            m_remap_data->m_hl2_warp->resize(w, h, copy);
        }
        m_dirty = true;
    };
    // Without a record, w and h are left as the caller set them. For a pair, both grids are read
    // in turn, so the second grid's size is the one reported.
    ui.m_get_grid_size = [this](unsigned& w, unsigned& h) {
        if (!m_remap_data) {
            return;
        }
        std::lock_guard lock(m_remap_data->m_mutex);
        auto read = [&](const WarpBase* warp) {
            int iw = 0, ih = 0;
            warp->get_size(iw, ih);
            w = static_cast<unsigned>(iw);
            h = static_cast<unsigned>(ih);
        };
        if (m_ui.m_grid_mode == 0) {
            read(m_remap_data->m_warp.get());
        } else if (m_ui.m_grid_mode == 1) {
            read(m_remap_data->m_cl1_warp.get());
            read(m_remap_data->m_cl2_warp.get());
        } else {
            read(m_remap_data->m_hl1_warp.get());
            read(m_remap_data->m_hl2_warp.get());
        }
    };
    // Builds a combiner from the grids the preview currently applies, skipping identity grids, and
    // maps one colour through them. Without a record the colour comes back unchanged.
    ui.m_remap_color = [this](const glm::vec3& c) {
        if (!m_remap_data) {
            return c;
        }
        // The grids the preview applies, grid for grid.
        WarpCombiner combiner;
        const unsigned mask = m_frame_display.applied_mask();
        for (const auto& [bit, w] : grids_by_bit(*m_remap_data)) {
            if ((mask & bit) != 0 && w != nullptr && !w->is_identity()) {
                combiner.add_mapper(w);
            }
        }
        glm::vec3 out = c;
        combiner.map_color(out, c, m_ui.color_transform_or_default(), nullptr, nullptr);
        return out;
    };
    // Maps a colour onto the hue grid's plane through the current transform: rgb to hsx, then hsx
    // to a plane position. It needs no remap data.
    ui.m_color_to_grid = [this](const glm::vec3& rgb) {
        const auto& t = m_ui.color_transform_or_default();
        const auto p = t.hsx2xy_h(t.rgb_to_hsx(to_rgb(rgb)));
        return glm::vec2(p.x, p.y);
    };
    ui.m_grid_to_color = [this](const glm::vec2& p) {
        if (!m_remap_data || !m_remap_data->m_warp) {
            return glm::vec3(0.0f);
        }
        return m_remap_data->m_warp->position_to_color(p, m_ui.color_transform_or_default());
    };
    // A point counts as on the image when neither coordinate exceeds 1. picked is always set to
    // true, and the pixel is read at the converted uv coordinates in every case.
    ui.m_pick_color_at = [this](const glm::vec2& p, bool& on_image, bool& picked) {
        on_image = p.x <= 1.0f && p.y <= 1.0f;
        picked = true;
        const glm::vec2 uv = fraction_to_uv(p);
        return m_frame_display.pixel_at(uv.x, uv.y);
    };
    // m_result 1 means apply and 2 (set by m_cancel) means cancel. A refused apply leaves m_result
    // as it was.
    ui.m_apply = [this] {
        // A grade whose warp strings the filter cannot keep is not applied: the editor stays
        // open so that the grid can be made smaller, and nothing is written back.
        if (m_remap_data) {
            const auto lines = oversized_grids(*m_remap_data);
            if (!lines.empty()) {
                for (const auto& line : lines) {
                    get_logger()->error("Apply refused: {}", line);
                    m_ui.push_notification(line);
                }
                return;
            }
        }
        m_result = 1;
    };
    ui.m_cancel = [this] { m_result = 2; };
    // Unlike m_remap_color, this keeps identity grids too. It returns an empty combiner without a
    // record, and a new combiner on every call.
    ui.m_get_warp_combiner = [this] {
        auto combiner = std::make_shared<WarpCombiner>();
        if (m_remap_data) {
            const unsigned mask = m_frame_display.applied_mask();
            for (const auto& [bit, w] : grids_by_bit(*m_remap_data)) {
                if ((mask & bit) != 0 && w != nullptr) {
                    combiner->add_mapper(w);
                }
            }
        }
        return combiner;
    };
    ui.m_set_warp_mix_func = [this](WarpMixFunc f) {
        if (m_remap_data && m_remap_data->m_warp) {
            m_remap_data->m_warp->set_mix_func(f);
        }
    };
    ui.m_get_main_warp = [this] { return m_remap_data ? m_remap_data->m_warp.get() : nullptr; };
    // One hue for a pair of plane grids: the second grid's plane is a quarter turn on.
    const auto set_pair_hue = [this](auto& first, auto& second, float WarpDataRaw::*field, auto* graph,
                                     float a) {
        // A hue that is not a number would reach every colour of the slices.
        if (!m_remap_data || !std::isfinite(a)) {
            return;
        }
        {
            std::lock_guard lock(m_remap_data->m_mutex);
            first->set_hue(a);
            second->set_hue(std::fmod(a + 0.25f, 1.0f));
            if (m_remap_data->m_warp_data) {
                (*m_remap_data->m_warp_data).*field = a;
            }
        }
        if (graph != nullptr) {
            graph->m_hue = a;
        }
    };
    ui.m_set_cl_hue = [this, set_pair_hue](float a) {
        if (m_remap_data) {
            set_pair_hue(m_remap_data->m_cl1_warp, m_remap_data->m_cl2_warp, &WarpDataRaw::cl_hue, m_cl_graph.get(), a);
        }
    };
    ui.m_set_hl_hue = [this, set_pair_hue](float a) {
        if (m_remap_data) {
            set_pair_hue(m_remap_data->m_hl1_warp, m_remap_data->m_hl2_warp, &WarpDataRaw::hl_hue, m_hl_graph.get(), a);
        }
    };
    // Both grids of the luma-saturation pair get the same range with no offset. A range that is
    // not a finite number is ignored, as with hues.
    ui.m_set_cl_hue_range = [this](float r) {
        if (!m_remap_data || !std::isfinite(r)) {
            return;
        }
        {
            std::lock_guard lock(m_remap_data->m_mutex);
            m_remap_data->m_cl1_warp->set_hue_range(r);
            m_remap_data->m_cl2_warp->set_hue_range(r);
            if (m_remap_data->m_warp_data) {
                m_remap_data->m_warp_data->cl_hue_range = r;
            }
        }
        if (m_cl_graph) {
            m_cl_graph->m_hue_range = r;
        }
    };
    ui.m_rotate_grid = [this](float angle, bool only_selected, bool only_pinned) {
        if (m_remap_data && m_remap_data->m_warp) {
            m_remap_data->m_warp->rotate(angle, only_selected, only_pinned);
        }
    };
    ui.m_get_gpu_mode = [this] { return m_bridge ? m_bridge->get_gpu_mode() : WindowGpuMode::None; };
    ui.m_get_picked_color = [this] { return m_picked_color; };
    // The count is narrowed to 16 bits to match the index type of m_get_reference.
    ui.m_get_reference_count = [this] {
        return static_cast<std::uint16_t>(m_references != nullptr ? m_references->size() : 0);
    };
    // An index past the end, or a missing list, yields an empty pointer rather than an element.
    ui.m_get_reference = [this](std::uint16_t i) {
        return m_references != nullptr && i < m_references->size() ? (*m_references)[i]
                                                                    : std::shared_ptr<ReferenceData>();
    };
    // The preview textures keep the source's row order, stored bottom row first: both the
    // remapped and the unremapped image are shown upright, and zoomed, through the same
    // rectangle.
    ui.m_get_uv_rect = [this] { return std::pair{m_uv_min, m_uv_max}; };
    ui.m_is_texture_flipped = [] { return false; };
    ui.m_set_smooth_saturation = [this](bool smooth) {
        if (m_remap_data && m_remap_data->m_warp_data) {
            m_remap_data->m_warp_data->smooth_saturation = smooth ? 1 : 0;
        }
    };
    ui.m_get_frame_texture = [this] { return static_cast<std::uint64_t>(m_frame_display.result_texture()); };
    ui.m_get_background_color = [this] { return m_background_color; };
    ui.m_get_platform = [this] { return m_platform; };
    // The steps run in order: load the preset, rebuild the points, give the UI the preset's colour
    // transform, invalidate the cached frame, and refresh the mirrored hues. The history entry is
    // recorded last, so it captures the grids as the preset left them.
    ui.m_apply_preset = [this](const std::string& json, const std::string& name) {
        if (!m_remap_data) {
            return;
        }
        m_remap_data->load_preset(json);
        m_remap_data->update_all_warp_points();
        m_ui.set_color_transform(m_remap_data->create_color_transform());
        m_frame_display.invalidate();
        // The preset brings its own slice and plane hues.
        refresh_hue_mirrors();
        m_dirty = true;
        record_history("Applied preset: " + name);
    };
    // The OpenGL bridge is created the first time it is needed and then reused. It is kept apart
    // from m_bridge, and it always processes 2D textures.
    auto process_with = [this](unsigned w, unsigned h, unsigned source, unsigned target, RemapData& data) {
        if (!m_gl_bridge) {
            m_gl_bridge = std::make_shared<OpenGLBridge>();
        }
        m_gl_bridge->process_tex(w, h, source, target, GL_TEXTURE_2D, data, false, 0);
    };
    ui.m_process_with = process_with;
    ui.m_process = [this, process_with](unsigned w, unsigned h, unsigned source, unsigned target) {
        if (m_remap_data) {
            process_with(w, h, source, target, *m_remap_data);
        }
    };
    // ACES mode reaches the processor only when the active bridge is an OpenGLBridge. With any
    // other bridge, or none, the call does nothing.
    ui.m_set_aces_mode = [this](unsigned mode) {
        if (auto* gl = dynamic_cast<OpenGLBridge*>(m_bridge.get())) {
            gl->processor().set_aces_mode(static_cast<int>(mode));
        }
    };
    // The texture id is reported only once the monitor LUT is ready, and 0 stands for none until
    // then.
    ui.m_get_monitor_lut_texture = [this] { return m_monitor_lut_ready ? static_cast<int>(m_monitor_lut.id()) : 0; };
    ui.m_get_native_window = [this] { return m_native_window; };

    // --- point tools: each call recomputes the grids from the current history item, so a
    // strength slider can be dragged back and forth.
    auto base_point_tool = [this](GridTool tool) {
        // Each call starts from the current history item's snapshot instead of the live grid, so
        // repeated calls do not compound. Strength is a percentage: 50 gives 0.5. tool_grids
        // chooses which of the five grids this tool, grid type and link setting serve. An index
        // outside the history, or an empty item, makes the call do nothing.
        return [this, tool](WarpType type, int strength, bool link, bool only_selected, bool only_pinned) {
            if (!m_remap_data) {
                return;
            }
            std::lock_guard lock(m_remap_data->m_mutex);
            const auto& history = m_remap_data->m_history;
            const int index = m_remap_data->m_history_index;
            if (history.empty() || index < 0 || static_cast<std::size_t>(index) >= history.size() || !history[index]) {
                return;
            }
            const HistoryItem& item = *history[static_cast<std::size_t>(index)];
            const WarpSnapshot* snapshots[5] = {item.warp.get(), item.cl1.get(), item.cl2.get(), item.hl1.get(),
                                                item.hl2.get()};
            WarpBase* grids[5] = {m_remap_data->m_warp.get(), m_remap_data->m_cl1_warp.get(),
                                  m_remap_data->m_cl2_warp.get(), m_remap_data->m_hl1_warp.get(),
                                  m_remap_data->m_hl2_warp.get()};
            const auto served = tool_grids(tool, type, link);
            const float s = static_cast<float>(strength) / 100.0f;
            for (std::size_t i = 0; i < 5; ++i) {
                if (!served[i] || grids[i] == nullptr || snapshots[i] == nullptr) {
                    continue;
                }
                // The snapshot's points are copied, so the tool never changes the history item
                // itself.
                const std::vector<PointWarp> base = snapshots[i]->m_points;
                switch (tool) {
                case GridTool::Smooth: grids[i]->smooth(base, s, only_selected, only_pinned); break;
                case GridTool::Saturate: grids[i]->saturate(base, s, only_selected, only_pinned); break;
                case GridTool::Contrast:
                    // Contrast applies only to grids that are LSurfaceWarp. Any other grid that
                    // the tool serves is left untouched.
                    if (auto* luma = dynamic_cast<LSurfaceWarp*>(grids[i])) {
                        luma->contrast(base, s, only_selected, only_pinned);
                    }
                    break;
                }
            }
            m_dirty = true;
        };
    };
    // The canvases draw no skin line of their own; the flag is kept where the settings read it.
    ui.m_set_show_skin_line = [this](bool show) { m_ui.m_show_skin_line = show; };
    ui.m_smooth = base_point_tool(GridTool::Smooth);
    ui.m_saturate = base_point_tool(GridTool::Saturate);
    ui.m_contrast = base_point_tool(GridTool::Contrast);

    // The colour space and the stored smooth-saturation and angle-shift options are passed to the
    // UI once the callbacks are in place.
    m_ui.set_color_space(m_color_space_id);
    if (m_remap_data && m_remap_data->m_warp_data) {
        m_ui.set_color_transform_options(m_remap_data->m_warp_data->smooth_saturation != 0,
                                         m_remap_data->m_warp_data->angle_shift);
    }
}

} // namespace zem
