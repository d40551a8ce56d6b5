// The editor's edit history: pushing, undoing, reverting to and loading items of the remap
// data's history list.
#include "src/editor/dialog_renderer.h"

namespace zem {

void DialogRenderer::push_history(const std::string&) {}
void DialogRenderer::undo() {}
void DialogRenderer::revert_history() {}
void DialogRenderer::load_history_item(int) {}
std::vector<std::string> DialogRenderer::get_history_labels() const { return {}; }

} // namespace zem
