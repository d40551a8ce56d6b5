// The grid panel's views: canvases, distribution overlays and warp renderers of the visible page.
#include "src/editor/dialog_renderer.h"

namespace zem {

void DialogRenderer::rebuild_warp_renderers() {}
void DialogRenderer::update_grid_views() {}

} // namespace zem
