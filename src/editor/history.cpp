// The editor's edit history: pushing, undoing, reverting to and loading items of the remap
// data's history list, and bringing the UI back in line with the grids after a restore.
#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/debug_assert.h"
#include "src/editor/dialog_renderer.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// "HH:MM:SS" of an item's time, local time.
std::string clock_text(std::int64_t seconds) {
    // localtime_r fills a caller-owned struct instead of a shared one; the buffer of 16 bytes
    // holds the 8 characters of "HH:MM:SS" and the terminator.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    char text[16] = {};
    // A failed conversion, or strftime returning 0 because the text did not fit, gives the
    // placeholder rather than an empty or partial string.
    if (localtime_r(&t, &local) == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) {
        return "--:--:--";
    }
    return text;
}

} // namespace

// Does nothing while shutting down or before the remap data exists; otherwise appends a snapshot
// made under the data's mutex and makes it the current item.
void DialogRenderer::push_history(const std::string& label) {
    if (m_shutting_down || !m_remap_data) {
        return;
    }
    RemapData& data = *m_remap_data;
    std::lock_guard lock(data.m_mutex);
    // The list records every state reached: items after the current one (undone ones) stay.
    data.m_history.push_back(data.make_history_item(label));
    // The new item is always current: with four items and index 1 after two undos, a push gives
    // five items and index 4.
    data.m_history_index = static_cast<int>(data.m_history.size()) - 1;
}

// Called by undo, revert_history and load_history_item with the data's mutex already held. It
// loads the item's snapshots into the live grids and reports whether the main warp had to be
// replaced, which finish_restore needs once the lock is released.
bool DialogRenderer::restore_history_item(const HistoryItem& item) {
    RemapData& data = *m_remap_data;
    // An item with no main snapshot reads as Undefined, which the assertion refuses.
    const WarpType snap_type = item.warp ? item.warp->type : WarpType::Undefined;
    FENK_ASSERT_MSG(snap_type == WarpType::Surface || snap_type == WarpType::Circular, "Incompatible warp type!");
    bool kind_changed = false;
    // A snapshot is loaded into a warp of its own kind, so the main warp is swapped first; the
    // stored warp data and the UI's grid-kind selector are set to the same kind so all three
    // agree.
    if (!data.m_warp || data.m_warp->get_type() != snap_type) {
        replace_hue_warp(static_cast<int>(snap_type));
        if (data.m_warp_data) {
            data.m_warp_data->type = static_cast<std::int32_t>(snap_type);
        }
        m_ui.m_hue_grid_kind = static_cast<int>(snap_type);
        kind_changed = true;
    }
    // Built after the replacement, so the main entry points at the new warp.
    const std::pair<WarpBase*, const WarpSnapshot*> parts[] = {
        {data.m_warp.get(), item.warp.get()},     {data.m_cl1_warp.get(), item.cl1.get()},
        {data.m_cl2_warp.get(), item.cl2.get()},  {data.m_hl1_warp.get(), item.hl1.get()},
        {data.m_hl2_warp.get(), item.hl2.get()},
    };
    for (const auto& [warp, snapshot] : parts) {
        // A grid missing on either side is left as it is rather than reset.
        if (warp != nullptr && snapshot != nullptr) {
            warp->load_snapshot(*snapshot);
        }
    }
    return kind_changed;
}

// Runs after the guard's scope has ended. Renderers are rebuilt only when the main warp's kind
// changed, then the hue mirrors are reloaded and the renderer is marked dirty.
void DialogRenderer::finish_restore(bool kind_changed) {
    if (kind_changed) {
        rebuild_warp_renderers();
    }
    // refresh_hue_mirrors takes the data's mutex itself, which is why this step comes after the
    // lock is released.
    refresh_hue_mirrors();
    m_dirty = true;
}

void DialogRenderer::undo() {
    if (m_shutting_down || !m_remap_data) {
        return;
    }
    bool restored = false, kind_changed = false;
    {
        RemapData& data = *m_remap_data;
        std::lock_guard lock(data.m_mutex);
        const int size = static_cast<int>(data.m_history.size());
        // Needs an older item: with index 0 there is nothing to step back to.
        if (size >= 2 && data.m_history_index > 0) {
            // Steps back one: index 3 of 5 becomes 2, and std::min turns an index of 7 with 5
            // items into 4, the last item.
            data.m_history_index = std::min(data.m_history_index, size) - 1;
            kind_changed = restore_history_item(*data.m_history[static_cast<std::size_t>(data.m_history_index)]);
            restored = true;
        }
    }
    if (restored) {
        finish_restore(kind_changed);
    }
}

// Reloads the current item without moving the index, discarding edits made since it was recorded;
// an index outside the list restores nothing.
void DialogRenderer::revert_history() {
    if (m_shutting_down || !m_remap_data) {
        return;
    }
    bool restored = false, kind_changed = false;
    {
        RemapData& data = *m_remap_data;
        std::lock_guard lock(data.m_mutex);
        const int i = data.m_history_index;
        if (i >= 0 && i < static_cast<int>(data.m_history.size())) {
            kind_changed = restore_history_item(*data.m_history[static_cast<std::size_t>(i)]);
            restored = true;
        }
    }
    if (restored) {
        finish_restore(kind_changed);
    }
}

// Jumps to any item and makes it current; the items after it stay, and a later push still goes to
// the end of the list.
void DialogRenderer::load_history_item(int index) {
    if (m_shutting_down || !m_remap_data) {
        return;
    }
    bool restored = false, kind_changed = false;
    {
        RemapData& data = *m_remap_data;
        std::lock_guard lock(data.m_mutex);
        if (index >= 0 && index < static_cast<int>(data.m_history.size())) {
            data.m_history_index = index;
            kind_changed = restore_history_item(*data.m_history[static_cast<std::size_t>(index)]);
            restored = true;
        }
    }
    if (restored) {
        finish_restore(kind_changed);
    }
}

// One label per item, oldest first, as the item's label followed by its local time, e.g. "Import
// 3D LUT (14:05:09)".
std::vector<std::string> DialogRenderer::get_history_labels() const {
    std::vector<std::string> labels;
    if (!m_remap_data) {
        return labels;
    }
    labels.reserve(m_remap_data->m_history.size());
    for (const auto& item : m_remap_data->m_history) {
        labels.push_back(item->label + " (" + clock_text(item->time) + ")");
    }
    return labels;
}

// Returns early when m_cl1_warp or m_hl1_warp is missing. Otherwise it reads their hues under the
// mutex, writes them into the stored warp data, and then copies them into the UI state, its colour
// transform and the setter callbacks.
void DialogRenderer::refresh_hue_mirrors() {
    if (!m_remap_data || !m_remap_data->m_cl1_warp || !m_remap_data->m_hl1_warp) {
        return;
    }
    // Copied out so that the UI updates below run without the lock.
    float cl_hue = 0.0f, cl_range = 0.0f, hl_hue = 0.0f;
    {
        std::lock_guard lock(m_remap_data->m_mutex);
        cl_hue = m_remap_data->m_cl1_warp->get_hue();
        cl_range = m_remap_data->m_cl1_warp->get_hue_range();
        hl_hue = m_remap_data->m_hl1_warp->get_hue();
        if (m_remap_data->m_warp_data) {
            m_remap_data->m_warp_data->cl_hue = cl_hue;
            m_remap_data->m_warp_data->cl_hue_range = cl_range;
            m_remap_data->m_warp_data->hl_hue = hl_hue;
        }
    }
    m_ui.m_cl_hue = cl_hue;
    m_ui.m_cl_hue_range = cl_range;
    m_ui.m_hl_hue = hl_hue;
    if (m_ui.m_color_transform) {
        m_ui.m_color_transform->m_cl_hue = cl_hue;
        m_ui.m_color_transform->m_cl_hue_range = cl_range;
        m_ui.m_color_transform->m_hl_hue = hl_hue;
    }
    // The setters reach the record and whatever else shows the hues (the graphs' planes).
    if (m_ui.m_set_cl_hue) {
        m_ui.m_set_cl_hue(cl_hue);
    }
    if (m_ui.m_set_cl_hue_range) {
        m_ui.m_set_cl_hue_range(cl_range);
    }
    if (m_ui.m_set_hl_hue) {
        m_ui.m_set_hl_hue(hl_hue);
    }
}

} // namespace zem
