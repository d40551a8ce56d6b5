// The editor branch of Start: the editor opens on an 8-bit preview of the filter area with
// the parameter block's grade, and an accepted grade goes back into the block. The host's
// thread waits while the editor runs on its own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HuevanePS/plugin/editor_launch.h"
#include "HuevanePS/plugin/editor_lut.h"
#include "HuevanePS/plugin/editor_script.h"
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/scripting.h"
#include "color/color_transform.h"
#include "color/icc_profile.h"
#include "core/log.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/zem_dialog.h"
#include "src/eval/cpu_bridge.h"
#include "src/eval/opengl_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

using namespace huevane::ps;
using fenk::core::utils::get_logger;
using fenk::core::utils::log_to_file;

namespace {

// An editor that could not open or run: an error of the filter, not the user's cancel.
constexpr OSErr kEditorFailed = kExceptionErr;
// The filter area's preview does not fit the data block: no memory is asked for.
constexpr OSErr kProxyTooLarge = memFullErr;
// An accepted grade that the parameter block cannot hold.
constexpr OSErr kGradeRefused = filterBadParameters;

// The proxy buffer goes back to the host on every way out of the editor launch.
class ProxyRelease {
public:
    ProxyRelease() = default;
    ~ProxyRelease() { FreeProxyBuffer(); }
    ProxyRelease(const ProxyRelease&) = delete;
    ProxyRelease& operator=(const ProxyRelease&) = delete;
};

std::string SlotString(const char (&slot)[kWarpSlotSize]) { return std::string(SlotText(slot)); }

// The colour model the filter grades a block's warps in: its low byte, and HSP for an id that
// names no model. The editor opens in that model, so an untouched Apply writes the same image.
std::uint8_t ColourModelOf(std::int32_t color_space) {
    const auto id = static_cast<std::uint8_t>(color_space & 0xFF);
    return id <= static_cast<std::uint8_t>(fenk::color::color_space::hsl_log2)
               ? id
               : static_cast<std::uint8_t>(fenk::color::color_space::hsp);
}

// The edited grade in the parameter block's terms.
EditedGrade GradeOf(const zem::DialogRenderer& renderer, zem::RemapData& data) {
    std::lock_guard lock(data.m_mutex);
    EditedGrade grade;
    grade.warps = {data.m_warp->save_to_string(), data.m_cl1_warp->save_to_string(),
                   data.m_cl2_warp->save_to_string(), data.m_hl1_warp->save_to_string(),
                   data.m_hl2_warp->save_to_string()};
    grade.enable_mask = data.m_warp_data->enable_mask;
    grade.color_space = renderer.m_color_space_id;
    grade.smooth_saturation = data.m_warp_data->smooth_saturation != 0;
    grade.angle_shift = data.m_warp_data->angle_shift;
    return grade;
}

} // namespace

bool DoUI() {
    FilterRecord* rec = gFilterRecord;
    const zem::Config config = zem::get_zem_config(true);
    std::shared_ptr<zem::GpuBridge> bridge;
    if (config.force_cpu) bridge = std::make_shared<zem::CpuBridge>();
    else bridge = std::make_shared<zem::OpenGLBridge>();

    auto edit_state = zem::RemapData::create(SlotString(gParams->hue), SlotString(gParams->luma1),
                                             SlotString(gParams->luma2), SlotString(gParams->hl1),
                                             SlotString(gParams->hl2));
    const std::uint8_t model = ColourModelOf(gParams->color_space);
    edit_state->m_color_space = model;
    auto renderer = std::make_shared<zem::DialogRenderer>(static_cast<zem::PluginPlatform>(4), bridge, "", "", "", "",
                                                          "", model);
    edit_state->m_warp_data->angle_shift = gParams->angle_shift;
    edit_state->m_warp_data->smooth_saturation = gParams->smooth_saturation ? 1 : 0;
    // The editor opens with the bypasses of the grade last applied: the Adjust panel's boxes
    // follow the edit state's mask, and the preview shows what the filter will write.
    const auto mask = static_cast<unsigned>(EnableMaskOf(gParams->enable_mask));
    edit_state->m_warp_data->enable_mask = static_cast<std::int32_t>(mask);
    renderer->m_frame_display.set_hue_enabled((mask & zem::enable_main) != 0);
    renderer->m_frame_display.set_cl_enabled((mask & (zem::enable_cl1 | zem::enable_cl2)) != 0);
    renderer->m_frame_display.set_hl_enabled((mask & (zem::enable_hl1 | zem::enable_hl2)) != 0);

    // A host that offers a script plays it instead of waiting for a person.
    EditorScript script(sSPBasic);
    if (script.present() && !script.load()) {
        SetResult(kEditorFailed);
        return false;
    }

    ProxyRelease release_proxy;
    if (!SetupPreviewProxy()) {
        SetResult(kProxyTooLarge);
        return false;
    }
    if (gData->proxy_pixel_count > 0) AllocateProxyBuffer();
    CopyPlanesToProxy();
    // Without pixels (no buffer, an empty area) the editor opens without an image.
    renderer->set_source_image(static_cast<unsigned>(gData->proxy_width), static_cast<unsigned>(gData->proxy_height),
                               gData->proxy_pixels, rec->planes, true, false);
    // Released before anything else: it waits for the last export, which holds the renderer.
    ExportTaskHandle export_task;
    InstallLutCallbacks(renderer, &export_task);

    int32 profile_size = 0;
    GetICCProfileBytes(nullptr, profile_size);
    if (profile_size > 0) {
        std::vector<std::uint8_t> profile(static_cast<std::size_t>(profile_size), 0);
        if (GetICCProfileBytes(profile.data(), profile_size))
            renderer->m_document_profile = fenk::color::load_icc_profile(profile);
    }

    const std::uintptr_t hwnd =
        rec->platformData ? static_cast<std::uintptr_t>(rec->platformData->hwnd) : std::uintptr_t{0};
    log_to_file(spdlog::level::info, "DoUI: the editor opens on a {} x {} preview{}", gData->proxy_width,
                gData->proxy_height, script.present() ? " with the host's script" : "");
    fenk::gl::dialog_run_options options = script.options();
    // The host's abort request (a Ctrl-C at its terminal) closes the editor as a cancel.
    options.stop_requested = [rec] { return rec->abortProc != nullptr && rec->abortProc() != 0; };
    const fenk::gl::dialog_end end = zem::run_zem_dialog(renderer, edit_state, hwnd, options);
    // The window is closed; an export still running is waited for before anything goes.
    if (export_task.valid()) export_task.wait();
    renderer->m_ui.m_import_lut = nullptr;
    renderer->m_ui.m_export_lut = nullptr;
    script.deliver();
    if (end == fenk::gl::dialog_end::display_lost) {
        // Neither the person's cancel nor a fault of the filter: said as what it is, once.
        log_to_file(spdlog::level::err, "DoUI: the editor's X connection was lost; the parameters stay as they were");
        get_logger()->error("the connection to the X display was lost, so the editor closed; the image is not graded "
                            "and the last grade stays as it was");
        SetResult(kErrorToldByPlugIn);
        return false;
    }
    if (end != fenk::gl::dialog_end::closed) {
        log_to_file(spdlog::level::err, "DoUI: the editor could not run; the parameters stay as they were");
        get_logger()->error("the editor could not run, so the image is not graded and the last grade stays as it "
                            "was");
        SetResult(kEditorFailed);
        return false;
    }

    const bool accepted = renderer->m_result == 1;
    if (accepted && !StoreGrade(*gParams, GradeOf(*renderer, renderer->m_remap_data ? *renderer->m_remap_data : *edit_state))) {
        SetResult(kGradeRefused);
        return false;
    }
    log_to_file(spdlog::level::info, "DoUI: the editor closed ({})", accepted ? "apply" : "cancel");
    SetResult(noErr);
    return accepted;
}
