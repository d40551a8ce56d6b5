#pragma once
// A filter plug-in file as the host sees it: its resources read from the file before
// loading, the checks a host makes before offering the filter, and the loaded entry point.
// A loaded plug-in is never unloaded: it may keep threads for the life of the process.
#include <functional>
#include <optional>
#include <string>

#include "host/filter_api.h"
#include "host/support/elf_file.h"
#include "host/support/enable_rule.h"
#include "host/support/plugin_resources.h"

namespace huevane::host {

struct plugin_module {
    std::string path;
    std::string file_name;  // the file's name without folders: the key of its state
    pipl_list pipl;
    plugin_info info;
    std::optional<aete_list> aete;  // when the file carries terminology
    std::optional<elf_file> file;   // the file the resources were read from, still open
    PluginMainProc entry = nullptr;
};

// Reads the PIPL (required) and AETE (optional) sections and checks that the file is a
// filter module with an entry-point name.
std::optional<plugin_module> inspect_plugin(const std::string& path, std::string* error);

// Whether the filter is offered for a document: the enable rule when the PIPL has one,
// else the mode flags; and the document within the maximum size.
bool plugin_accepts(const plugin_module& m, const enable_context& ctx, int width, int height, std::string* why);

// dlopen of the file that was inspected (through its open descriptor, whatever is at its name
// now) and the entry point named by the PIPL. `before_load` runs just before the loader opens
// it (tests).
bool load_plugin(plugin_module& m, std::string* error, const std::function<void()>& before_load = {});

} // namespace huevane::host
