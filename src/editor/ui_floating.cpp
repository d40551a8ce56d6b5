// The floating windows' room: each one is kept inside the editor window and below the menu
// bar, whatever imgui.ini or an earlier, smaller window left it at, and the pointer events a
// GUI window lies under are the GUI's alone.
#include "src/editor/ui_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace zem {

namespace {

// Whether the caller's SetNextWindowPos takes effect in this frame's Begin, as Begin decides.
bool next_position_applies(const ImGuiContext& g, const ImGuiWindow* window, bool saved) {
    if ((g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasPos) == 0) {
        return false;
    }
    const ImGuiCond cond = g.NextWindowData.PosCond == 0 ? ImGuiCond_Always : g.NextWindowData.PosCond;
    if (cond == ImGuiCond_Always) {
        return true;
    }
    if (window == nullptr) {
        // A window made from imgui.ini takes no first-use position.
        return cond != ImGuiCond_FirstUseEver || !saved;
    }
    const bool appearing = window->LastFrameActive < g.FrameCount - 1;
    return ((cond & ImGuiCond_Appearing) != 0 && appearing) || (window->SetWindowPosAllowFlags & cond) != 0;
}

} // namespace

void UiManager::keep_window_inside(const char* name, glm::vec2 display) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    const ImGuiWindowSettings* saved = window == nullptr ? ImGui::FindWindowSettings(ImHashStr(name)) : nullptr;
    const ImGuiNextWindowData& next = g.NextWindowData;
    ImVec2 size(0.0f, 0.0f);
    if (window != nullptr) {
        size = window->SizeFull;
    } else if (saved != nullptr) {
        size = ImVec2(saved->Size.x, saved->Size.y);
    } else if ((next.Flags & ImGuiNextWindowDataFlags_HasSize) != 0) {
        size = next.SizeVal;
    }
    ImVec2 at;
    if (next_position_applies(g, window, saved != nullptr)) {
        at = ImVec2(next.PosVal.x - next.PosPivotVal.x * size.x, next.PosVal.y - next.PosPivotVal.y * size.y);
    } else if (window != nullptr) {
        at = window->Pos;
    } else if (saved != nullptr) {
        at = ImVec2(saved->Pos.x, saved->Pos.y);
    } else {
        // The GUI's own first place; checked once the window exists.
        return;
    }
    const float top = m_menu_bar_height > 0.0f ? m_menu_bar_height : ImGui::GetFrameHeight();
    const ImVec2 room(display.x, display.y - top);
    // A window the person sizes is never made larger than the room; one that sizes itself to
    // its content keeps its size and shows its top left corner.
    if (window != nullptr && (window->Flags & ImGuiWindowFlags_AlwaysAutoResize) == 0 && room.x >= 1.0f &&
        room.y >= 1.0f && (size.x > room.x || size.y > room.y)) {
        size = ImVec2(std::min(size.x, room.x), std::min(size.y, room.y));
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    }
    const ImVec2 lo(0.0f, top);
    const ImVec2 hi(std::max(lo.x, display.x - size.x), std::max(lo.y, display.y - size.y));
    const ImVec2 to(std::clamp(at.x, lo.x, hi.x), std::clamp(at.y, lo.y, hi.y));
    if (to.x != at.x || to.y != at.y) {
        ImGui::SetNextWindowPos(to, ImGuiCond_Always);
    }
}

bool UiManager::gui_window_at(glm::vec2 p) const {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) {
        return false;
    }
    // Front to back, as the GUI finds the window under the pointer; the windows of the last
    // frame, which the person saw.
    for (int i = g->Windows.Size - 1; i >= 0; --i) {
        const ImGuiWindow* w = g->Windows[i];
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs) != 0) {
            continue;
        }
        // The edges a person resizes a window by are the window's too.
        const bool resizable = (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_AlwaysAutoResize)) == 0 &&
                               g->IO.ConfigWindowsResizeFromEdges;
        ImRect area = w->OuterRectClipped;
        area.Expand(resizable ? ImMax(g->Style.TouchExtraPadding, ImVec2(4.0f, 4.0f)) : g->Style.TouchExtraPadding);
        if (!area.Contains(ImVec2(p.x, p.y))) {
            continue;
        }
        return w->RootWindow == nullptr || std::strcmp(w->RootWindow->Name, k_main_window) != 0;
    }
    return false;
}

std::optional<std::string> UiManager::window_rect(std::string_view name) const {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) {
        return std::nullopt;
    }
    for (const ImGuiWindow* w : g->Windows) {
        if (name == w->Name) {
            if (!w->Active || w->Hidden) {
                break;
            }
            return fmt::format("{},{},{},{}", w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
        }
    }
    return std::string{};
}

} // namespace zem
