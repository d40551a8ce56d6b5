// The preview image and its remap pass (render system, GPU remap program).
#include "src/editor/frame_display.h"

#include <cstring>

#include "core/log.h"
#include "src/editor/image_ops.h"
#include "src/eval/gpu_bridge.h"
#include "src/eval/remap_program.h"
#include "src/remap_data.h"
#include "system/render_pass.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/system.h"
#include "system/texture_desc.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;
namespace fs = fenk::system;

// Texture labels in the same grid order as the point buffers in process: main, cl1, cl2, hl1, hl2;
// entry i is bound at pass slot i + 1.
constexpr std::array<const char*, 5> point_texture_labels = {"warp_data_tex", "cl1_warp_data_tex", "cl2_warp_data_tex",
                                                             "hl1_warp_data_tex", "hl2_warp_data_tex"};

// Shared by every frame display of the process: one program per colour model and set of
// grids with the main grid's shape (index model x 128 + program_grids), made when a pass
// first wants it.
std::array<fs::resource_handle, 9 * (program_grid_bits + 1)> g_remap_shaders{};

// Looks up or makes the program for a colour model and grid set; model must lie in 0..8, which
// process ensures, so that the key stays inside the table. The mask is cut to program_grid_bits
// first, so stray higher bits share a slot with the grids they leave.
fs::resource_handle remap_shader(fs::resource_system& res, int model, unsigned mask) {
    const std::size_t key = static_cast<std::size_t>(model) * (program_grid_bits + 1) + (mask & program_grid_bits);
    fs::resource_handle& handle = g_remap_shaders[key];
    // A zero handle was never made; a handle whose shader slot is gone was dropped by the resource
    // system. Either way a new program is requested and stored back into the shared table.
    if (handle == 0 || !res.shader_slot(handle)) {
        fs::shader_request request;
        request.label = FrameDisplay::pass_label;
        request.desc = &remap_pass_shader_desc(model, mask);
        handle = res.new_shader(request);
    }
    return handle;
}

} // namespace

// Unlike set_remap_data this leaves m_processed and m_error untouched.
bool FrameDisplay::init(unsigned, unsigned, std::shared_ptr<RemapData> data, GpuBridge&) {
    m_remap_data = std::move(data);
    get_logger()->debug("FrameDisplay: Initialized (sokol texture integration)");
    return true;
}

// Clearing the error through invalidate lets a pass that failed under the old grade be tried
// again.
void FrameDisplay::set_remap_data(std::shared_ptr<RemapData> data) {
    m_remap_data = std::move(data);
    invalidate();
}

void FrameDisplay::set_source_copy(unsigned width, unsigned height, std::vector<std::uint8_t> bytes, int channels,
                                   bool flip_rows, bool swap_red_blue) {
    // Computed in 64 bits so width x height x channels cannot wrap; for example 1920 x 1080 x 3
    // gives 6220800. A channel count of zero or less makes need 0.
    const std::uint64_t need = static_cast<std::uint64_t>(width) * height * static_cast<std::uint64_t>(channels > 0 ? channels : 0);
    auto pending = std::make_shared<std::vector<std::uint8_t>>();
    if (channels > 0 && need > 0 && bytes.size() >= need) {
        // Bytes past what the image needs are dropped, so the pending buffer is exactly w x h x
        // channels long.
        bytes.resize(static_cast<std::size_t>(need));
        *pending = std::move(bytes);
    } else {
        // A zero size is how set_source learns there is no image and releases both textures.
        width = height = 0;
    }
    // Only the hand-over is locked; the copy above is done without it. Clearing m_processed makes
    // the next process run the pass.
    std::lock_guard lock(m_mutex);
    m_pending_width = width;
    m_pending_height = height;
    m_channels = channels;
    m_flip_rows = flip_rows;
    m_swap_red_blue = swap_red_blue;
    m_pending_source = std::move(pending);
    m_source_dirty = true;
    m_processed = false;
}

// Copies exactly need bytes from pixels, so the caller must supply at least that many. With a null
// pointer or need 0 the vector stays empty, which set_source_copy turns into no image.
void FrameDisplay::set_source_shared(unsigned width, unsigned height, const std::uint8_t* pixels, int channels,
                                     bool flip_rows, bool swap_red_blue) {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t need = static_cast<std::uint64_t>(width) * height * static_cast<std::uint64_t>(channels > 0 ? channels : 0);
    if (pixels != nullptr && need > 0) {
        bytes.assign(pixels, pixels + need);
    }
    set_source_copy(width, height, std::move(bytes), channels, flip_rows, swap_red_blue);
}

void FrameDisplay::invalidate() {
    m_processed = false;
    m_error.clear();
}

// The existence check keeps a handle the resource system already dropped from being released
// again; the handle is zeroed in every case.
void FrameDisplay::release_handle(fs::resource_handle& handle) {
    if (handle != 0) {
        if (auto* res = fs::get_resource_system(); res != nullptr && res->texture_exists(handle)) {
            res->release_texture(handle);
        }
        handle = 0;
    }
}

// The result is an RGBA16F render target of the source's size; update_texture takes the current
// handle and its return replaces it. A zero side or no resource system releases it instead.
void FrameDisplay::update_result_texture(unsigned width, unsigned height) {
    auto* res = fs::get_resource_system();
    if (width == 0 || height == 0 || res == nullptr) {
        release_handle(m_result_texture);
        return;
    }
    fs::texture_desc d;
    d.render_target = true;
    d.width = static_cast<std::int32_t>(width);
    d.height = static_cast<std::int32_t>(height);
    d.pixel_format = fs::pixel_format::RGBA16F;
    d.min_filter = d.mag_filter = fs::filter_linear;
    d.swap_on_update = true;
    d.label = "FrameDisplay remap result";
    m_result_texture = res->update_texture(m_result_texture, d);
}

// Called from process with m_mutex held, so the pending fields cannot change mid-read. Clearing
// m_result_drawn keeps the no-pass check in process from reusing a result drawn from the old
// picture.
void FrameDisplay::set_source() {
    fs::profile_scope timer(&m_timings[1]);
    const unsigned w = m_pending_width, h = m_pending_height;
    m_width = w;
    m_height = h;
    m_result_drawn = false;
    ++m_source_generation;
    // A new picture may well convert where the last one failed.
    m_error.clear();
    if (w == 0 || h == 0 || !m_pending_source || m_pending_source->empty()) {
        m_width = m_height = 0;
        m_source_float.clear();
        m_source_rgba8.clear();
        release_handle(m_source_texture);
        release_handle(m_result_texture);
        return;
    }
    convert_preview_pixels(w, h, m_pending_source->data(), m_channels, m_flip_rows, m_swap_red_blue, m_source_rgba8,
                           m_source_float);
    // Without a resource system the pixels are still converted, so pixel_at works, but no texture
    // is made.
    auto* res = fs::get_resource_system();
    if (res == nullptr) {
        return;
    }
    fs::texture_desc d;
    d.width = static_cast<std::int32_t>(w);
    d.height = static_cast<std::int32_t>(h);
    d.pixel_format = fs::pixel_format::RGBA8;
    d.min_filter = d.mag_filter = fs::filter_linear;
    d.data = m_source_rgba8.data();
    d.data_size = m_source_rgba8.size();
    d.swap_on_update = true;
    d.label = "FrameDisplay source";
    m_source_texture = res->update_texture(m_source_texture, d);
    update_result_texture(w, h);
}

bool FrameDisplay::process(const fenk::color::color_transform& transform, GpuBridge&, glm::vec2, glm::vec2, glm::vec2,
                           bool skip) {
    // Slot 0 of m_timings times process, slot 1 times set_source.
    fs::profile_scope timer(&m_timings[0]);
    {
        std::lock_guard lock(m_mutex);
        // Resetting m_pending_source frees the host bytes once they are converted.
        if (m_source_dirty) {
            set_source();
            m_pending_source.reset();
            m_source_dirty = false;
        }
    }
    auto* res = fs::get_resource_system();
    auto* rs = fs::get_render_system();
    // Returns true without a pass when there is no source texture yet, the result is current, the
    // caller skips, or an earlier failure stands; that failure holds until invalidate or a new
    // picture clears m_error.
    if (res == nullptr || !res->is_texture_ready(m_source_texture) || m_processed || skip || !m_error.empty()) {
        return true;
    }
    // Marked processed so a missing render system or grade is not retried every frame.
    if (rs == nullptr || !m_remap_data) {
        m_processed = true;
        return true;
    }
    RemapData& data = *m_remap_data;
    // The grade stays locked for the rest of the pass, so points and the warp record cannot change
    // while they are read and uploaded.
    std::lock_guard lock(data.m_mutex);
    const unsigned mask = data.filter_enable_mask(applied_mask());
    // With no grid applying, m_result_drawn is cleared so shows_result is false and the UI shows
    // the source.
    if (mask == 0) {
        m_result_drawn = false;
        m_processed = true;
        return true;
    }
    const std::array<const PointBuffer*, 5> points = {data.m_warp_points.get(), data.m_cl1_warp_points.get(),
                                                      data.m_cl2_warp_points.get(), data.m_hl1_warp_points.get(),
                                                      data.m_hl2_warp_points.get()};
    for (const auto* p : points) {
        if (p == nullptr) {
            m_processed = true;
            return true;
        }
    }
    if (!data.m_warp_data) {
        m_processed = true;
        return true;
    }
    const WarpDataRaw& info = *data.m_warp_data;
    // Ids outside 0..8 copy the source, as a program without grids does.
    const int model = static_cast<int>(transform.get_color_space());
    const RemapPassParams params = make_remap_pass_params(info, mask, model);
    if (model >= 0 && model <= 8) {
        m_shader = remap_shader(*res, model, program_grids(mask, info));
    } else {
        // The hsp program with grid set 0 keeps the table index in range.
        m_shader = remap_shader(*res, static_cast<int>(fenk::color::color_space::hsp), 0);
    }

    // Each cl or hl pair shares one count from the record.
    const std::array<std::int32_t, 5> counts = {info.warp_point_num, info.cl_warp_point_num, info.cl_warp_point_num,
                                                info.hl_warp_point_num, info.hl_warp_point_num};
    // Never upload more points than a buffer holds, whatever the record says.
    std::array<std::size_t, 5> usable{};
    std::vector<PointWarpRaw> drawn;
    for (std::size_t i = 0; i < 5; ++i) {
        // For example a count of 40 with a 32-point buffer uploads 32, and a count of -3 uploads
        // none.
        usable[i] = std::min(static_cast<std::size_t>(std::max(0, counts[i])), points[i]->size());
        drawn.insert(drawn.end(), points[i]->begin(), points[i]->begin() + static_cast<std::ptrdiff_t>(usable[i]));
    }
    // Whatever marked the frame changed, a grade that draws what the result already holds
    // (same source, program, block and points) needs no pass.
    if (m_result_drawn && res->is_texture_ready(m_result_texture) &&
        std::memcmp(&params, &m_drawn_params, sizeof params) == 0 && drawn.size() == m_drawn_points.size() &&
        std::memcmp(drawn.data(), m_drawn_points.data(), drawn.size() * sizeof(PointWarpRaw)) == 0) {
        m_processed = true;
        return true;
    }

    update_result_texture(m_width, m_height);
    // A circular main grid goes to its lookup as rows of rings, as in the filter.
    const bool rings_used = info.type != 0 && (mask & 1u) != 0;
    const RingRows rings = rings_used ? circular_ring_rows(info, points[0]->data(), usable[0]) : RingRows{};
    bool points_ready = true;
    for (std::size_t i = 0; i < 5; ++i) {
        fs::texture_desc d;
        // At least one texel wide, so an empty grid still gets a valid texture, with no data.
        d.width = static_cast<std::int32_t>(std::max<std::size_t>(1, usable[i]));
        d.height = 1;
        d.pixel_format = fs::pixel_format::RGBA32F;
        d.min_filter = d.mag_filter = fs::filter_nearest;
        d.data = usable[i] > 0 ? points[i]->data() : nullptr;
        d.data_size = usable[i] * sizeof(PointWarpRaw);
        if (i == 0 && rings_used) {
            d.width = rings.width;
            d.height = rings.height;
            d.data = rings.texels.data();
            d.data_size = rings.texels.size() * sizeof(float);
        }
        d.swap_on_update = true;
        d.label = point_texture_labels[i];
        m_point_textures[i] = res->update_texture(m_point_textures[i], d);
        points_ready = points_ready && res->is_texture_ready(m_point_textures[i]);
    }
    // Any missing piece sets m_error, so later calls stop at the early return until the error is
    // cleared; this is the only path that returns false.
    if (m_shader == 0 || !res->is_texture_ready(m_result_texture) || !res->is_texture_ready(m_source_texture) ||
        !points_ready) {
        m_error = "WebGPU texture creation failed";
        m_processed = true;
        return false;
    }
    fs::render_pass_desc pass;
    pass.target = m_result_texture;
    pass.shader = m_shader;
    pass.width = static_cast<std::int32_t>(m_width);
    pass.height = static_cast<std::int32_t>(m_height);
    // The quad covers every pixel of the target: clearing it first would only cost a pass.
    pass.load_action = 1;
    pass.primitive = fs::primitive_triangle_strip;
    // Slot 0 is the source; slots 1 to 5 are the point textures in label order.
    pass.textures[0] = {0, m_source_texture};
    for (std::size_t i = 0; i < 5; ++i) {
        pass.textures[i + 1] = {static_cast<std::int32_t>(i + 1), m_point_textures[i]};
    }
    pass.uniforms[0] = {&params, sizeof params};
    pass.label = pass_label;
    fs::submit_render_pass(*rs, pass);
    ++m_pass_count;
    // Remembered so the next call can skip a pass that would draw the same thing.
    m_result_drawn = true;
    m_drawn_params = params;
    m_drawn_points = std::move(drawn);
    m_processed = true;
    return true;
}

// Tests the switches in m_enable_mask only, not applied_mask, along with a drawn and ready result.
bool FrameDisplay::shows_result() const {
    auto* res = fenk::system::get_resource_system();
    return m_enable_mask != 0 && m_result_drawn && res != nullptr && res->is_texture_ready(m_result_texture);
}

unsigned FrameDisplay::result_texture() const {
    if (shows_result()) {
        return fenk::system::get_resource_system()->gl_texture_id(m_result_texture);
    }
    return source_texture();
}

unsigned FrameDisplay::source_texture() const {
    auto* res = fenk::system::get_resource_system();
    if (res != nullptr && res->is_texture_ready(m_source_texture)) {
        return res->gl_texture_id(m_source_texture);
    }
    return 0;
}

// The zero handle means nothing to plot.
fenk::system::resource_handle FrameDisplay::display_texture() const {
    if (shows_result()) {
        return m_result_texture;
    }
    auto* res = fenk::system::get_resource_system();
    if (res != nullptr && res->is_texture_ready(m_source_texture)) {
        return m_source_texture;
    }
    return 0;
}

// Reads the float copy, which changes only in set_source (m_source_generation counts those
// changes).
glm::vec3 FrameDisplay::pixel_at(float x, float y) const {
    return rgba_pixel_at(m_source_float, m_width, m_height, x, y);
}

void FrameDisplay::set_hue_enabled(bool enabled) {
    m_enable_mask = enabled ? (m_enable_mask | enable_main) : (m_enable_mask & ~enable_main);
    m_processed = false;
}

void FrameDisplay::set_cl_enabled(bool enabled) {
    // The cl switch sets or clears both cl grids together, leaving the other bits as they are.
    m_enable_mask = enabled ? (m_enable_mask | (enable_cl1 | enable_cl2)) : (m_enable_mask & ~(enable_cl1 | enable_cl2));
    m_processed = false;
}

void FrameDisplay::set_hl_enabled(bool enabled) {
    m_enable_mask = enabled ? (m_enable_mask | (enable_hl1 | enable_hl2)) : (m_enable_mask & ~(enable_hl1 | enable_hl2));
    m_processed = false;
}

void FrameDisplay::set_enable_mask(unsigned mask) {
    // Bits outside enable_all are dropped; the default 31 turns every switch on.
    m_enable_mask = mask & enable_all;
    m_processed = false;
}

unsigned FrameDisplay::applied_mask() const {
    unsigned mask = m_enable_mask;
    // Without a warp record only the switches apply.
    if (m_remap_data && m_remap_data->m_warp_data) {
        mask &= static_cast<unsigned>(m_remap_data->m_warp_data->enable_mask);
    }
    return mask & enable_all;
}

// The shared programs and m_shader are kept; clearing m_result_drawn makes shows_result false
// until a pass draws again.
void FrameDisplay::release() {
    release_handle(m_source_texture);
    release_handle(m_result_texture);
    for (auto& h : m_point_textures) {
        release_handle(h);
    }
    m_result_drawn = false;
}

} // namespace zem
