#pragma once
// The editor's .cube callbacks: "Import 3D LUT" bakes a chosen file into the grids, "Export
// 3D LUT" writes a private copy of the grade on a background task, so that editing goes on.
#include <future>
#include <memory>
#include <string>

namespace zem {
class DialogRenderer;
class RemapData;
}

namespace huevane::ps {

// The most recent export. Giving it a new task, or destroying it, waits for the one it held;
// OnExportLut gives it one only once that has ended.
using ExportTaskHandle = std::future<void>;

inline constexpr unsigned kExportLutSize = 64;

// Editor thread: the open dialog, then the import into the renderer's grade; a refused file
// is told in a notification, with the reason.
void OnImportLut(zem::DialogRenderer& renderer, void* parent);
// Editor thread: copies the grade under its mutex, in the interface's colour model, asks for
// the file and starts the export; while one runs, only says so.
void OnExportLut(const std::weak_ptr<zem::DialogRenderer>& renderer, ExportTaskHandle* task, void* parent);
// The background export: writes the file and says how it went.
void ExportLutTask(std::string path, std::shared_ptr<zem::RemapData> copy,
                   std::shared_ptr<zem::DialogRenderer> renderer);

// Installs both callbacks on the renderer's UI.
void InstallLutCallbacks(const std::shared_ptr<zem::DialogRenderer>& renderer, ExportTaskHandle* task);

} // namespace huevane::ps
