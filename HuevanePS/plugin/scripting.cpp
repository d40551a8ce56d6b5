// Scripting descriptor and descriptor-registry parameters. Not wired in yet: nothing is
// read or recorded, and every call reports success.
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"

OSErr ReadScriptParameters(bool* show_dialog) {
    if (!show_dialog) return errMissingParameter;
    *show_dialog = gData != nullptr && gData->query_for_parameters != 0;
    return noErr;
}

OSErr WriteScriptParameters() { return noErr; }

OSErr ReadRegistryParameters() { return noErr; }

OSErr WriteRegistryParameters() { return noErr; }
