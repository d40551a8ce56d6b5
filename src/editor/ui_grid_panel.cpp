// The grid panel of the main window: page buttons, the grid area and the page sliders.
#include "src/editor/ui_manager.h"

namespace zem {

bool UiManager::draw_grid_widget(float, glm::vec2, int) { return false; }

} // namespace zem
