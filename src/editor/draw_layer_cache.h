#pragma once
// A part of the grid panel painted once into a texture and shown from it while nothing it is
// painted from changes. A canvas with its distribution overlay is hundreds of thousands of tiny
// triangles; drawn every frame they cost a software rasteriser most of a frame.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <imgui.h>

namespace fenk::gl {
class framebuffer;
class imgui_renderer;
} // namespace fenk::gl

namespace zem {

class DrawLayerCache {
public:
    // Room the layer keeps around its rectangle for what is drawn just past its edges (an
    // outline's width, a dot on the border), in GUI pixels.
    static constexpr float margin = 8.0f;

    DrawLayerCache();
    DrawLayerCache(const DrawLayerCache&) = delete;
    DrawLayerCache& operator=(const DrawLayerCache&) = delete;
    ~DrawLayerCache();

    // Shows what `paint` draws into the current window's draw list around [min, max]. When
    // `key` (every input of the paint, as bytes), the rectangle or the window's clipping
    // differ from the last paint, `paint` runs into a list of its own and is rendered into
    // the texture first; otherwise it does not run. Without a renderer, or when the texture
    // cannot be made, `paint` draws straight into the window as it would without the cache.
    void draw(fenk::gl::imgui_renderer* renderer, std::span<const std::byte> key, ImVec2 min, ImVec2 max,
              const std::function<void()>& paint);
    // Forgets the picture; the next draw paints. With the GL context current when it held one.
    void release();

    // Times `paint` was rendered into the texture.
    unsigned paints() const { return m_paints; }
    // The last draw showed the texture.
    bool shown_from_texture() const { return m_shown_from_texture; }

private:
    bool render_layer(fenk::gl::imgui_renderer& renderer, ImVec2 origin, ImVec2 size, int width, int height);

    std::vector<std::byte> m_key;
    bool m_valid = false;
    std::unique_ptr<ImDrawList> m_list;
    std::unique_ptr<fenk::gl::framebuffer> m_target;
    unsigned m_paints = 0;
    bool m_shown_from_texture = false;
};

} // namespace zem
