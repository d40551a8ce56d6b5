// The editor's .cube callbacks and the background export.
#include "HuevanePS/plugin/editor_lut.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <utility>

#include "core/file_dialog.h"
#include "core/log.h"
#include "core/utils.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/lut_exchange.h"
#include "src/remap_data.h"

using fenk::core::utils::get_logger;

namespace huevane::ps {

void OnImportLut(zem::DialogRenderer& renderer, void* parent) {
    std::string path;
    if (!fenk::core::utils::open_file_dialog("CUBE", path, "", reinterpret_cast<std::uintptr_t>(parent),
                                             "Import 3D LUT")) {
        return;
    }
    if (renderer.import_lut(path)) return;
    // The person chose this file and sees no change: say which file was refused and why.
    const std::string reason = zem::cube_refusal_reason(path);
    get_logger()->warn("Import 3D LUT: {} refused: {}", path, reason);
    renderer.m_ui.push_notification("The 3D LUT could not be imported from:\n" + path + "\n" + reason + "\n\n");
}

void OnExportLut(const std::weak_ptr<zem::DialogRenderer>& weak, ExportTaskHandle* task, void* parent) {
    // The UI calls back from within the renderer's frame: the renderer is alive.
    std::shared_ptr<zem::DialogRenderer> renderer = weak.lock();
    if (!renderer || !renderer->m_remap_data || task == nullptr) return;
    // One export at a time: the editor thread starts exports and never waits for one, and
    // giving the handle a new task would wait for the one it holds. Only this thread starts
    // exports, so none can begin between this test and the start below.
    if (task->valid() && task->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        renderer->m_ui.push_notification("A 3D LUT is still being exported - try again when it is done.\n\n");
        return;
    }
    std::shared_ptr<zem::RemapData> copy;
    {
        std::lock_guard lock(renderer->m_remap_data->m_mutex);
        renderer->m_remap_data->update_all_warp_points();
        copy = renderer->m_remap_data->clone();
    }
    if (!copy) return;
    // The table holds the grade in the colour model the preview shows and Apply writes back,
    // which the Adjust panel's combo sets on the interface, not on the grade.
    copy->m_color_space = static_cast<std::uint8_t>(renderer->m_ui.color_transform_or_default().get_color_space());
    std::string path;
    if (!fenk::core::utils::save_file_dialog("CUBE", path, "", reinterpret_cast<std::uintptr_t>(parent),
                                             "Export 3D LUT")) {
        return;
    }
    renderer->m_ui.push_notification("Exporting a 3D LUT file - this might take a moment...\t\n\n");
    renderer->m_exports_running.fetch_add(1);
    try {
        // The export the handle held before has ended: nothing waits here.
        *task = std::async(std::launch::async, ExportLutTask, std::move(path), std::move(copy), renderer);
    } catch (const std::exception& e) {
        renderer->m_exports_running.fetch_sub(1);
        get_logger()->error("Export 3D LUT: the export task could not start: {}", e.what());
    }
}

void ExportLutTask(std::string path, std::shared_ptr<zem::RemapData> copy,
                   std::shared_ptr<zem::DialogRenderer> renderer) {
    bool ok = false;
    std::string reason;  // names the file, and says why in a person's words
    try {
        ok = zem::export_lut_file(*copy, path, kExportLutSize, &reason);
    } catch (const std::exception& e) {
        fenk::core::utils::log_to_file(spdlog::level::err, "ExportLutTask: {}", e.what());
        reason = path + ": " + fenk::core::utils::plain_reason(e);
        get_logger()->error("The 3D LUT was not exported: {}", reason);
    }
    if (ok) {
        renderer->m_ui.push_notification("A 3D LUT has been exported to:\n" + path + "\n\n");
    } else {
        renderer->m_ui.push_notification("The 3D LUT could not be written:\n" + reason + "\n\n");
    }
    renderer->m_exports_running.fetch_sub(1);
}

void InstallLutCallbacks(const std::shared_ptr<zem::DialogRenderer>& renderer, ExportTaskHandle* task) {
    zem::DialogRenderer* raw = renderer.get();
    renderer->m_ui.m_import_lut = [raw](void* parent) { OnImportLut(*raw, parent); };
    std::weak_ptr<zem::DialogRenderer> weak = renderer;
    renderer->m_ui.m_export_lut = [weak, task](void* parent) { OnExportLut(weak, task, parent); };
}

} // namespace huevane::ps
