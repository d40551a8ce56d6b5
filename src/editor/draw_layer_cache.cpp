// The grid panel's cached layers: painted into a texture of whole framebuffer pixels, shown
// from it with one quad.
#include "src/editor/draw_layer_cache.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <imgui_internal.h>

#include "core/log.h"
#include "gl/framebuffer.h"
#include "gl/imgui_context.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// The texture holds colours already multiplied by their alpha (what GUI blending builds from
// a clear, transparent start), so it goes over the window as such: the same result as
// painting the layer there directly, up to rounding.
void premultiplied_blending(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void gui_blending(const ImDrawList*, const ImDrawCmd*) {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

template <typename T>
void append(std::vector<std::byte>& out, const T& value) {
    const auto* p = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

bool finite(ImVec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

} // namespace

DrawLayerCache::DrawLayerCache() = default;

DrawLayerCache::~DrawLayerCache() = default;

void DrawLayerCache::draw(fenk::gl::imgui_renderer* renderer, std::span<const std::byte> key, ImVec2 min, ImVec2 max,
                          const std::function<void()>& paint) {
    m_shown_from_texture = false;
    ImGuiWindow* window = ImGui::GetCurrentContext() != nullptr ? ImGui::GetCurrentWindowRead() : nullptr;
    ImDrawList* target = window != nullptr ? window->DrawList : nullptr;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 scale = io.DisplayFramebufferScale;
    if (renderer == nullptr || target == nullptr || target->_ClipRectStack.empty() ||
        glGenFramebuffers == nullptr || !finite(min) || !finite(max) || !(scale.x > 0.0f) || !(scale.y > 0.0f)) {
        paint();
        return;
    }
    // The layer: the rectangle with its margin, inside the window's clipping, in whole
    // framebuffer pixels so that the texture's texels are the window's pixels.
    const ImVec4 clip = target->_ClipRectStack.back();
    const float x0 = std::max(min.x - margin, clip.x);
    const float y0 = std::max(min.y - margin, clip.y);
    const float x1 = std::min(max.x + margin, clip.z);
    const float y1 = std::min(max.y + margin, clip.w);
    const float px0 = std::floor(x0 * scale.x);
    const float py0 = std::floor(y0 * scale.y);
    const float px1 = std::ceil(x1 * scale.x);
    const float py1 = std::ceil(y1 * scale.y);
    if (!(px1 > px0) || !(py1 > py0) || px1 - px0 > 16384.0f || py1 - py0 > 16384.0f) {
        paint();  // nothing of it shows, or it is larger than any texture: drawn as it is
        return;
    }
    const int width = static_cast<int>(px1 - px0);
    const int height = static_cast<int>(py1 - py0);
    const ImVec2 origin(px0 / scale.x, py0 / scale.y);
    const ImVec2 size(static_cast<float>(width) / scale.x, static_cast<float>(height) / scale.y);

    // Everything the picture depends on beyond the caller's inputs.
    std::vector<std::byte> full(key.begin(), key.end());
    append(full, origin);
    append(full, size);
    append(full, clip);
    append(full, scale);
    append(full, target->Flags);
    append(full, target->_FringeScale);
    append(full, io.Fonts->TexID);

    if (!m_valid || full != m_key) {
        m_valid = false;
        if (!m_list) {
            m_list = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        }
        m_list->_ResetForNewFrame();
        m_list->Flags = target->Flags;
        m_list->_FringeScale = target->_FringeScale;
        m_list->PushTextureID(io.Fonts->TexID);
        m_list->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), false);
        {
            // The paint draws into "the current window's draw list": this one, for the while.
            struct restore_list {
                ImGuiWindow* window;
                ImDrawList* list;
                ~restore_list() { window->DrawList = list; }
            } restore{window, target};
            window->DrawList = m_list.get();
            paint();
        }
        m_list->PopClipRect();
        m_list->PopTextureID();
        m_list->_PopUnusedDrawCmd();
        if (!render_layer(*renderer, origin, size, width, height)) {
            paint();  // straight into the window, as without the cache
            return;
        }
        m_key = std::move(full);
        m_valid = true;
        ++m_paints;
    }
    target->AddCallback(premultiplied_blending, nullptr);
    target->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(m_target->color_texture().id())),
                     origin, ImVec2(origin.x + size.x, origin.y + size.y), ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f));
    target->AddCallback(gui_blending, nullptr);
    m_shown_from_texture = true;
}

bool DrawLayerCache::render_layer(fenk::gl::imgui_renderer& renderer, ImVec2 origin, ImVec2 size, int width,
                                  int height) {
    if (!m_target) {
        m_target = std::make_unique<fenk::gl::framebuffer>("grid layer");
    }
    if (m_target->released() || m_target->width() != width || m_target->height() != height ||
        m_target->color_texture().id() == 0) {
        m_target->release();
        if (!m_target->create(width, height, GL_UNSIGNED_BYTE, GL_RGBA, GL_RGBA8, fenk::gl::framebuffer::flag_default,
                              false)) {
            get_logger()->warn("DrawLayerCache: no {}x{} layer texture; the grid panel is drawn directly", width,
                               height);
            m_target->release();
            return false;
        }
        m_target->color_texture().set_filter(GL_NEAREST, GL_NEAREST);
    }

    std::array<GLfloat, 4> clear_colour{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_colour.data());
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    m_target->bind();
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    ImDrawList* lists[] = {m_list.get()};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = m_list->VtxBuffer.Size;
    data.TotalIdxCount = m_list->IdxBuffer.Size;
    data.DisplayPos = origin;
    data.DisplaySize = size;
    data.FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
    renderer.render_draw_data(&data);

    m_target->unbind();
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
    if (scissor == GL_TRUE) {
        glEnable(GL_SCISSOR_TEST);
    }
    return true;
}

void DrawLayerCache::release() {
    if (m_target) {
        m_target->release();
        m_target.reset();
    }
    m_list.reset();
    m_valid = false;
    m_key.clear();
}

} // namespace zem
