// The Start selector. The blocks are locked first; nothing runs when that fails.
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"

void DoStart() {
    if (!LockHandles()) return;
    DoFilter();
}

// The remap of the filter rectangle is not wired in yet: the document is left as it is.
void DoFilter() {}
