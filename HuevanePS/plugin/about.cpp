/*
 * Shows the about box from the host's about record, resource id and text.
 */
#include <string>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/resources.h"
#include "host/about_box.h"

void DoAbout() {
    ShowAboutBox(gAboutRecord, huevane::ps::kResourceId, std::string(huevane::ps::kAboutText));
}
