// Grid geometry of the pointer handling and the probe words of the grid pages.
#include "src/editor/dialog_renderer.h"

namespace zem {

bool DialogRenderer::hit_test_left(glm::vec2) const { return false; }
bool DialogRenderer::hit_test_right(glm::vec2) const { return false; }
bool DialogRenderer::is_nearer_second_slice(float) { return false; }

std::optional<std::pair<int, int>> DialogRenderer::locate_grids(std::string_view) { return std::nullopt; }
std::optional<std::string> DialogRenderer::query_grids(std::string_view) { return std::nullopt; }

} // namespace zem
