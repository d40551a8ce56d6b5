// The floating windows' room: each one is shown inside the editor window and below the menu
// bar, whatever imgui.ini left it at, and is back at its own place and size once a smaller
// editor window grows again; the pointer events a GUI window lies under are the GUI's alone.
#include "src/editor/ui_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <glm/common.hpp>

namespace zem {

namespace {

// Whether the caller's SetNextWindowPos (or SetNextWindowSize) takes effect in this frame's
// Begin, as Begin decides.
bool next_applies(const ImGuiContext& g, const ImGuiWindow* window, bool saved, ImGuiNextWindowDataFlags what,
                  ImGuiCond cond, ImGuiCond allowed) {
    if ((g.NextWindowData.Flags & what) == 0) {
        return false;
    }
    cond = cond == 0 ? ImGuiCond_Always : cond;
    if (cond == ImGuiCond_Always) {
        return true;
    }
    if (window == nullptr) {
        // A window made from imgui.ini takes no first-use place or size.
        return cond != ImGuiCond_FirstUseEver || !saved;
    }
    const bool appearing = window->LastFrameActive < g.FrameCount - 1;
    return ((cond & ImGuiCond_Appearing) != 0 && appearing) || (allowed & cond) != 0;
}

glm::vec2 to_glm(ImVec2 v) { return {v.x, v.y}; }

// The person drags one of the window's edges or corners.
bool resize_held(const ImGuiContext& g, ImGuiWindow* window) {
    if (g.ActiveId == 0 || g.ActiveIdWindow != window) {
        return false;
    }
    for (int n = 0; n < 4; ++n) {
        if (g.ActiveId == ImGui::GetWindowResizeCornerID(window, n) ||
            g.ActiveId == ImGui::GetWindowResizeBorderID(window, static_cast<ImGuiDir>(n))) {
            return true;
        }
    }
    return false;
}

// The size Begin is about to give a window that fits itself to its content, from last frame's
// content: the size it has lags a frame behind, and content that grew (a wider number, a
// longer note) would carry a window at the edge past it for that frame.
glm::vec2 next_fitted_size(ImGuiWindow* window, bool always) {
    const glm::vec2 size = to_glm(window->SizeFull);
    if (window->Collapsed) {
        return size;
    }
    const glm::vec2 fit = to_glm(ImGui::CalcWindowNextAutoFitSize(window));
    // A new window fits itself for its first frames, and then only grows.
    auto axis = [&](int frames, float now, float fitted) {
        if (!always && frames <= 0) {
            return now;
        }
        return !always && window->AutoFitOnlyGrows ? std::max(now, fitted) : fitted;
    };
    return {axis(window->AutoFitFramesX, size.x, fit.x), axis(window->AutoFitFramesY, size.y, fit.y)};
}

// What Begin makes of `size` under the caller's size constraints and the style's smallest
// window: a window kept larger than its place would otherwise pass the edge.
glm::vec2 constrained(const ImGuiContext& g, const ImGuiWindow* window, glm::vec2 size) {
    if ((g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSizeConstraint) != 0 &&
        g.NextWindowData.SizeCallback == nullptr) {
        const ImRect& c = g.NextWindowData.SizeConstraintRect;
        if (c.Min.x >= 0.0f && c.Max.x >= 0.0f) {
            size.x = std::clamp(size.x, c.Min.x, c.Max.x);
        }
        if (c.Min.y >= 0.0f && c.Max.y >= 0.0f) {
            size.y = std::clamp(size.y, c.Min.y, c.Max.y);
        }
    }
    if ((window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_AlwaysAutoResize)) == 0) {
        size = glm::max(size, to_glm(g.Style.WindowMinSize));
    }
    return size;
}

// Frames in which a window that was just given its first place still settles its size.
constexpr int k_settling_frames = 4;

} // namespace

void UiManager::keep_window_inside(const char* name, glm::vec2 display) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    const ImGuiWindowSettings* saved = window == nullptr ? ImGui::FindWindowSettings(ImHashStr(name)) : nullptr;
    const ImGuiNextWindowData& next = g.NextWindowData;
    FloatingPlace& place = m_floating[name];
    const bool pos_given = next_applies(g, window, saved != nullptr, ImGuiNextWindowDataFlags_HasPos, next.PosCond,
                                        window != nullptr ? window->SetWindowPosAllowFlags : 0);
    const bool size_given = next_applies(g, window, saved != nullptr, ImGuiNextWindowDataFlags_HasSize, next.SizeCond,
                                         window != nullptr ? window->SetWindowSizeAllowFlags : 0);
    const bool sizes_itself = window != nullptr && (window->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;

    // The own place: where the window is, unless only this display put it there; a window
    // moved (by the person or the program) or sized by the person while it is shown squeezed
    // takes that as its own. (Size constraints keep some windows larger than they are shown.)
    std::optional<glm::vec2> fitted;
    if (window != nullptr) {
        const glm::vec2 pos = to_glm(window->Pos), size = to_glm(window->SizeFull);
        const bool moved = place.known && pos != place.shown_pos;
        const bool resized = resize_held(g, window) && size != place.shown_size;
        if (!place.known || !place.squeezed || resized) {
            place.own_pos = pos;
            place.own_size = size;
        } else if (moved) {
            place.own_pos = pos;
        }
        if (sizes_itself || window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0) {
            fitted = next_fitted_size(window, sizes_itself);
            // A display too small for the content bounds the fit: the own size stays the one
            // the content took with room.
            const glm::vec2 limit = to_glm(g.IO.DisplaySize) - 2.0f * to_glm(g.Style.DisplaySafeAreaPadding);
            if (fitted->x < limit.x && fitted->y < limit.y) {
                place.own_size = *fitted;
            }
        }
        if (moved || resized) {
            place.settling = 0;
        }
        place.known = true;
    } else if (saved != nullptr && (!place.known || !place.squeezed)) {
        place.own_pos = {saved->Pos.x, saved->Pos.y};
        place.own_size = {saved->Size.x, saved->Size.y};
        place.known = true;
    } else if (!place.known && !pos_given) {
        // The GUI's own first place; checked once the window exists.
        place.settling = k_settling_frames;
        return;
    }
    if (size_given) {
        place.own_size = to_glm(next.SizeVal);
    }
    if (pos_given) {
        const glm::vec2 pivot = to_glm(next.PosPivotVal);
        place.own_pos = glm::floor(to_glm(next.PosVal) - pivot * place.own_size);
        place.known = true;
        place.settling = next.PosCond == ImGuiCond_Always || next.PosCond == 0 ? 0 : k_settling_frames;
    }

    const float top = m_menu_bar_height > 0.0f ? m_menu_bar_height : ImGui::GetFrameHeight();
    if (place.settling > 0) {
        --place.settling;
        place.own_pos = clear_of_bottom_row(place.own_pos, place.own_size, top);
    }

    // Shown inside the display: a window the person sizes is never larger than the room; one
    // that sizes itself to its content keeps its size and shows its top left corner.
    const glm::vec2 room(display.x, display.y - top);
    glm::vec2 size = place.own_size;
    if (sizes_itself) {
        size = fitted.value_or(size);
    } else if (window != nullptr) {
        size = constrained(g, window, fitted.value_or(size));
    }
    if (window != nullptr && !sizes_itself && room.x >= 1.0f && room.y >= 1.0f) {
        size = glm::min(size, room);
    }
    const glm::vec2 lo(0.0f, top);
    const glm::vec2 hi = glm::max(lo, display - size);
    const glm::vec2 at = glm::floor(glm::clamp(place.own_pos, lo, hi));
    place.squeezed = at != place.own_pos || size != place.own_size;
    place.shown_pos = at;
    place.shown_size = size;
    // Every frame: a window whose place no one gives is pulled in by the GUI itself, with a
    // margin a display as low as the menu bar has no room for, and that move would pass for
    // the person's.
    ImGui::SetNextWindowPos(ImVec2(at.x, at.y), ImGuiCond_Always);
    if (window != nullptr && !sizes_itself && (size != to_glm(window->SizeFull) || size_given)) {
        ImGui::SetNextWindowSize(ImVec2(size.x, size.y), ImGuiCond_Always);
    }
}

void UiManager::keep_popup_inside(const char* title) {
    // A closed popup is never begun: a place given now would go to the next window begun.
    if (!ImGui::IsPopupOpen(title)) {
        return;
    }
    // On its first opening the GUI centres a modal popup once its size is known; until then
    // its place is the GUI's.
    const ImGuiWindow* window = ImGui::FindWindowByName(title);
    if (window == nullptr || window->SetWindowPosVal.x != FLT_MAX) {
        return;
    }
    keep_window_inside(title, m_display_size);
}

void UiManager::keep_own_places_saved() {
    for (const auto& [name, place] : m_floating) {
        if (!place.squeezed) {
            continue;
        }
        // The GUI writes a window of no saved settings from its settings entry as it stands.
        ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
        if (window == nullptr) {
            continue;
        }
        window->Flags |= ImGuiWindowFlags_NoSavedSettings;
        ImGuiWindowSettings* settings = ImGui::FindOrCreateWindowSettings(name.c_str());
        settings->Pos = ImVec2ih(ImVec2(place.own_pos.x, place.own_pos.y));
        settings->Size = ImVec2ih(ImVec2(place.own_size.x, place.own_size.y));
        settings->Collapsed = window->Collapsed;
    }
}

glm::vec2 UiManager::clear_of_bottom_row(glm::vec2 pos, glm::vec2 size, float top) const {
    bool covers = false;
    float row_top = std::numeric_limits<float>::max();
    for (const DrawnItem& button : m_bottom_row) {
        covers |= pos.x < button.max.x && button.min.x < pos.x + size.x && pos.y < button.max.y &&
                  button.min.y < pos.y + size.y;
        row_top = std::min(row_top, button.min.y);
    }
    if (!covers) {
        return pos;
    }
    const float above = std::floor(row_top - ImGui::GetStyle().ItemSpacing.y - size.y);
    return above >= top ? glm::vec2(pos.x, above) : pos;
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
