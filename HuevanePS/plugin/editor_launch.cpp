// The editor branch of Start. The editor is not part of this build: a run that asks for it
// goes on with the parameters as they are, as if the editor had been accepted unchanged.
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "core/log.h"

bool DoUI() {
    fenk::core::utils::get_logger()->info("DoUI: no editor in this build, filtering with the current parameters");
    SetResult(noErr);
    return true;
}
