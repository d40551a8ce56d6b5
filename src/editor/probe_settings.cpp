// Probe words of the editor's settings and flags.
#include "src/editor/dialog_renderer.h"

namespace zem {

std::optional<std::string> DialogRenderer::query_settings(std::string_view) { return std::nullopt; }

} // namespace zem
