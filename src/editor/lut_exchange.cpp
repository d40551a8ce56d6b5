// .cube exchange of the editor: baking an imported table into the grids, and evaluating a
// grade on a lattice for export.
#include "src/editor/lut_exchange.h"

#include <GL/glew.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "color/lut.h"
#include "core/file_read.h"
#include "core/log.h"
#include "gl/opengl_context.h"
#include "gl/texture.h"
#include "gl/texture_utils.h"
#include "src/color_mapper.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "src/lut_bake.h"
#include "src/eval/opengl_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "system/gl_context_state.h"

using fenk::core::utils::get_logger;

namespace zem {

namespace {

bool export_cpu(RemapData& remap, const std::string& path, unsigned n, std::string& reason) {
    remap.update_all_warp_points();
    std::vector<float> values(static_cast<std::size_t>(3) * n * n * n, 0.0f);
    const auto transform = remap.create_color_transform();
    if (!transform) {
        reason = path + ": the grade's colour model could not be set up";
        return false;
    }
    // The grids the filter leaves out (bypassed or at rest) stay out of the file too.
    const unsigned mask = remap.get_enable_mask();
    const WarpBase* grids[] = {remap.m_warp.get(), remap.m_cl1_warp.get(), remap.m_cl2_warp.get(),
                               remap.m_hl1_warp.get(), remap.m_hl2_warp.get()};
    WarpCombiner combiner;
    for (unsigned i = 0; i < 5; ++i) {
        if ((mask & (1u << i)) != 0) {
            combiner.add_mapper(grids[i]);
        }
    }
    if (!combiner.get_lut_data(values.data(), n, *transform)) {
        reason = path + ": the table could not be computed";
        return false;
    }
    return Lut::write_cube(values.data(), n, path, 3, k_lut_title, &reason);
}

// On a hidden context of its own: the calling thread (the export task's) has none, and the
// caller's context, when there is one, is current again afterwards.
bool export_gpu(RemapData& remap, const std::string& path, unsigned n, std::string& reason) {
    const auto size = fenk::gl::texture_utils::identity_lut_image_size(static_cast<int>(n));
    if (n < 5 || size.n != static_cast<int>(n)) {
        reason = fmt::format("{}: the GPU takes 5 to 256 points per edge, not {}", path, n);
        return false;
    }
    const std::string no_gpu = path + ": the GPU could not compute the table";
    std::unique_ptr<fenk::gl::opengl_context> context = fenk::gl::make_opengl_context();
    context->push_current();
    try {
        if (!context->create(nullptr)) {
            context->pop_current();
            reason = path + ": no OpenGL context could be made for the GPU";
            return false;
        }
    } catch (const fenk::gl::AESDK_OpenGL_Fault&) {
        context->pop_current();
        reason = path + ": no OpenGL context could be made for the GPU";
        return false;
    }
    bool ok = false;
    reason = no_gpu;
    {
        fenk::gl::texture_2d_gl source("", GL_LINEAR, GL_LINEAR);
        fenk::gl::texture_2d_gl result("", GL_LINEAR, GL_LINEAR);
        OpenGLBridge bridge;
        if (fenk::gl::texture_utils::make_identity_lut_texture(static_cast<int>(n), source, 4) &&
            source.width() == size.width && source.height() == size.height) {
            result.allocate(source.width(), source.height(), GL_FLOAT, GL_RGBA);
            remap.update_all_warp_points();
            // A grade the filter would not apply at all is the identity lattice itself; the
            // pass would only add the colour model's round trip to it.
            const bool identity = remap.get_enable_mask() == 0;
            if (identity ||
                (bridge.init(0, 0) &&
                 bridge.process_tex(static_cast<unsigned>(source.width()), static_cast<unsigned>(source.height()),
                                    source.id(), result.id(), GL_TEXTURE_2D, remap, true, 0))) {
                // Sized from the texture, which holds at least n^3 texels.
                std::vector<float> values(static_cast<std::size_t>(4) * size.width * size.height, 0.0f);
                if (fenk::gl::texture_utils::download(identity ? source : result, values.data())) {
                    reason.clear();
                    ok = Lut::write_cube(values.data(), n, path, 4, k_lut_title, &reason);
                }
            }
        }
        bridge.release();
        source.release();
        result.release();
    }
    fenk::system::release_context_objects();
    context->pop_current();
    context.reset();
    return ok;
}

} // namespace

std::string cube_refusal_reason(const std::string& path) {
    // Never a blocking open: a FIFO chosen here would freeze the editor.
    std::string why;
    const int fd = fenk::core::utils::open_regular_file(path, &why);
    if (fd < 0) {
        return "The file cannot be opened: " + why + ".";
    }
    ::close(fd);
    // The reader has refused the file already and knows why.
    Lut probe;
    if (!probe.load_slow(path, false) && !probe.get_fault().empty()) {
        return probe.get_fault();
    }
    return "It cannot be read as a .cube table.";
}

bool export_lut_file(RemapData& remap, const std::string& path, unsigned n, std::string* reason) {
    std::string why;
    bool ok = false;
    {
        std::lock_guard lock(remap.m_mutex);
        if (!remap.m_warp || !remap.m_warp_data) {
            why = path + ": there is no grade to export";
        } else {
            try {
                ok = get_zem_config(false).use_gpu_lut ? export_gpu(remap, path, n, why)
                                                       : export_cpu(remap, path, n, why);
            } catch (const std::exception& e) {
                fenk::core::utils::log_to_file(spdlog::level::err, "export_lut_file: {}", e.what());
                why = path + ": the table could not be computed (the log says why)";
                ok = false;
            }
        }
    }
    if (!ok) {
        if (why.empty()) {
            why = path + ": it could not be written";
        }
        get_logger()->error("The 3D LUT was not exported: {}", why);
        if (reason != nullptr) {
            *reason = why;
        }
    }
    return ok;
}

bool DialogRenderer::import_lut(const std::string& path) {
    if (!m_remap_data || !m_lut.load_slow(path, false)) {
        m_lut.clear();
        return false;
    }
    {
        std::lock_guard lock(m_remap_data->m_mutex);
        const fenk::color::color_transform& transform = m_ui.color_transform_or_default();
        const float shift = transform.m_angle_shift;
        bake_table(*m_remap_data, m_lut, transform);
        // The bake turned the saturation smoothing off; the UI's transform follows the grade.
        m_ui.set_color_transform_options(false, shift);
        m_lut.clear();
    }
    // The base-point tools and every Cancel go back to the current history item: without one
    // of its own the imported look would be thrown away by them.
    record_history("Import 3D LUT");
    m_frame_display.invalidate();
    m_dirty = true;
    return true;
}

} // namespace zem
