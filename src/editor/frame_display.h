#pragma once
// The editor's preview image and its remapped version. The host's 8-bit planes become an
// RGBA8 texture and a float copy (for colour picks); whenever the grade or the picture
// changed, one render pass of the GPU remap program (built for the colour model and the
// grids that apply) draws the remapped preview into a result texture that the UI shows. Used on the editor thread; only the hand-over of a new preview may come from
// another thread.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "color/color_transform.h"
#include "src/eval/remap_program.h"
#include "src/remap_data.h"
#include "system/handle.h"

namespace zem {

class GpuBridge;
class RemapData;

class FrameDisplay {
public:
    // Label of the remap program and of its passes in the render back end's log.
    static constexpr const char* pass_label = "FrameDisplay remap pass";

    FrameDisplay() = default;
    FrameDisplay(const FrameDisplay&) = delete;
    FrameDisplay& operator=(const FrameDisplay&) = delete;
    ~FrameDisplay() = default;

    // Links the grade; the sizes and the bridge are not used.
    bool init(unsigned width, unsigned height, std::shared_ptr<RemapData> data, GpuBridge& bridge);
    // Links another grade; the result is out of date.
    void set_remap_data(std::shared_ptr<RemapData> data);

    // Makes a preview pending (copied). A null pointer, a zero side, no channels or too few
    // bytes make "no image": the textures go and the UI shows nothing.
    void set_source_copy(unsigned width, unsigned height, std::vector<std::uint8_t> bytes, int channels,
                         bool flip_rows, bool swap_red_blue);
    void set_source_shared(unsigned width, unsigned height, const std::uint8_t* pixels, int channels, bool flip_rows,
                           bool swap_red_blue);

    // Converts a pending preview and, when the result is out of date, runs the remap pass.
    // False only when its textures could not be made (the text is in m_error). The bridge,
    // size and uv rectangle are not used.
    bool process(const fenk::color::color_transform& transform, GpuBridge& bridge, glm::vec2 size, glm::vec2 uv_min,
                 glm::vec2 uv_max, bool skip);

    // The grade changed: the result is out of date and an earlier failure may be retried.
    void invalidate();

    // GL name of the remapped preview (the source while no warp applies), 0 when none.
    unsigned result_texture() const;
    // GL name of the unremapped preview, 0 when none.
    unsigned source_texture() const;
    // Handle of what the graphs plot: the result when it applies, else the source.
    fenk::system::resource_handle display_texture() const;
    // The remap pass drew the result that result_texture returns.
    bool shows_result() const;

    // RGB floats of the source pixel (integer part of w x, of h y) in texture row order;
    // black outside the image.
    glm::vec3 pixel_at(float x, float y) const;

    // The bypass switches: one grid pair (or the main grid) at a time, or grid by grid.
    void set_hue_enabled(bool enabled);
    void set_cl_enabled(bool enabled);
    void set_hl_enabled(bool enabled);
    void set_enable_mask(unsigned mask);
    // The grids the pass applies before those at rest drop out: the switches within the
    // grade's own enable mask, which is what Apply writes. Never a grid the filter leaves out.
    unsigned applied_mask() const;

    // Releases the textures (with the owning context current).
    void release();

    unsigned width() const { return m_width; }
    unsigned height() const { return m_height; }
    const std::vector<std::uint8_t>& source_rgba8() const { return m_source_rgba8; }

    fenk::system::resource_handle m_source_texture = 0;
    fenk::system::resource_handle m_result_texture = 0;
    std::array<fenk::system::resource_handle, 5> m_point_textures{};
    fenk::system::resource_handle m_shader = 0;
    int m_channels = 0;
    std::vector<float> m_source_float;
    std::vector<std::uint8_t> m_source_rgba8;
    bool m_flip_rows = false;
    bool m_swap_red_blue = false;
    unsigned m_width = 0;
    unsigned m_height = 0;
    mutable std::mutex m_mutex;
    unsigned m_enable_mask = 31;
    std::array<int, 4> m_timings{};
    bool m_processed = false;
    std::string m_error;
    std::shared_ptr<RemapData> m_remap_data;
    std::shared_ptr<std::vector<std::uint8_t>> m_pending_source;
    bool m_source_dirty = false;
    // Remap passes submitted so far.
    unsigned m_pass_count = 0;
    // Counts the pictures taken in (m_source_float and the source texture changed).
    std::uint64_t m_source_generation = 0;

private:
    void set_source();
    void update_result_texture(unsigned width, unsigned height);
    void release_handle(fenk::system::resource_handle& handle);

    unsigned m_pending_width = 0;
    unsigned m_pending_height = 0;
    // The result holds a pass's output (not merely an allocation), drawn with this block and
    // these points (the five grids' in order).
    bool m_result_drawn = false;
    RemapPassParams m_drawn_params{};
    std::vector<PointWarpRaw> m_drawn_points;
};

} // namespace zem
