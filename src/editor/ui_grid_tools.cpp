// Grid tools of the grid panel: grid type, grid size, the context menu and the tool popups.
#include "src/editor/ui_manager.h"

namespace zem {

bool UiManager::draw_grid_tools(float, int) { return false; }

} // namespace zem
