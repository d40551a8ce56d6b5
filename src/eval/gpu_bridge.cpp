/*
 * Holds what the two evaluators share. process_tex unpacks a RemapData into its raw record, five
 * point arrays, colour model and enable mask, checks each array against the record, and hands them
 * to the subclass's process_tex_raw. ensure_fenk_system_initialized brings up the resource and
 * render systems.
 */
#include "src/eval/gpu_bridge.h"

#include <cstddef>

#include "core/log.h"
#include "src/remap_data.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/system.h"

namespace zem {

using fenk::core::utils::get_logger;

GpuBridge::~GpuBridge() = default;

bool GpuBridge::process_tex(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture, int target,
                            RemapData& data, bool unused_flag, int unused_value) {
    // The record is needed before any of the point counts below can be read from it.
    const WarpDataRaw* info = data.m_warp_data.get();
    if (info == nullptr) {
        set_last_error("Missing warp data record!");
        get_logger()->error("{}", m_last_error);
        return false;
    }
    // Pairs each vector with the record count used for it. cl1 and cl2 share cl_warp_point_num,
    // and hl1 and hl2 share hl_warp_point_num.
    struct buffer_check {
        const std::shared_ptr<std::vector<PointWarpRaw>>& points;
        std::int32_t count;
        const char* empty_message;
    };
    const buffer_check checks[] = {
        {data.m_warp_points, info->warp_point_num, "Empty warp points vector!"},
        {data.m_cl1_warp_points, info->cl_warp_point_num, "Empty cl1 warp points vector!"},
        {data.m_cl2_warp_points, info->cl_warp_point_num, "Empty cl2 warp points vector!"},
        {data.m_hl1_warp_points, info->hl_warp_point_num, "Empty hl1 warp points vector!"},
        {data.m_hl2_warp_points, info->hl_warp_point_num, "Empty hl2 warp points vector!"},
    };
    for (const auto& c : checks) {
        // All five buffers must be present and non-empty, including those for grids that the
        // enable mask leaves off.
        if (!c.points || c.points->empty()) {
            set_last_error(c.empty_message);
            get_logger()->error("{}", m_last_error);
            return false;
        }
        // The evaluator uploads as many points as the record counts.
        if (c.count < 0 || c.points->size() < static_cast<std::size_t>(c.count)) {
            set_last_error("Point buffer shorter than its record count!");
            get_logger()->error("{}", m_last_error);
            return false;
        }
    }
    // The data() pointers stay valid only as long as the vectors are not resized while the call
    // runs.
    return process_tex_raw(width, height, src_texture, dst_texture, target, info, data.m_warp_points->data(),
                           data.m_cl1_warp_points->data(), data.m_cl2_warp_points->data(),
                           data.m_hl1_warp_points->data(), data.m_hl2_warp_points->data(),
                           static_cast<fenk::color::color_space>(data.m_color_space), unused_flag, unused_value,
                           data.get_enable_mask());
}

bool ensure_fenk_system_initialized() {
    const bool resources = fenk::system::get_resource_system() != nullptr;
    const bool renderer = fenk::system::get_render_system() != nullptr;
    if (resources && renderer) {
        return true;
    }
    // If exactly one of the two systems exists, an earlier set-up stopped halfway, and init is not
    // run over it.
    if (resources != renderer) {
        get_logger()->error("ensure_fenk_system_initialized found partially initialized fenk::system state");
        return false;
    }
    // No log file and no priority change. The calling thread is recorded as the main thread.
    fenk::system::init_desc desc;
    desc.log_path = nullptr;
    desc.raise_priority = false;
    desc.main_thread_id = fenk::system::current_thread_id();
    fenk::system::init(desc);
    // Success is judged by querying both systems again after init.
    return fenk::system::get_resource_system() != nullptr && fenk::system::get_render_system() != nullptr;
}

} // namespace zem
