// Probe words of the information windows.
#include "src/editor/dialog_renderer.h"

namespace zem {

std::optional<std::string> DialogRenderer::query_info(std::string_view) { return std::nullopt; }

} // namespace zem
