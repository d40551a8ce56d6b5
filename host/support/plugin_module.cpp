#include "host/support/plugin_module.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>

#include "host/resource_format.h"
#include "host/support/elf_file.h"

namespace huevane::host {

std::optional<plugin_module> inspect_plugin(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<plugin_module> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    std::string why;
    auto elf = elf_file::open(path, &why);
    if (!elf) {
        if (error) *error = why;
        return std::nullopt;
    }
    auto pipl_bytes = elf->section(resources::k_pipl_section, &why);
    if (!pipl_bytes && !why.empty()) return fail(why);
    if (!pipl_bytes) return fail("no property list (section " + std::string(resources::k_pipl_section) + ")");

    plugin_module m;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    m.path = ec ? path : absolute.string();
    m.file_name = std::filesystem::path(path).filename().string();
    auto pipl = parse_pipl(*pipl_bytes, &why);
    if (!pipl) return fail(why);
    m.pipl = std::move(*pipl);
    auto info = decode_plugin_info(m.pipl, &why);
    if (!info) return fail(why);
    m.info = std::move(*info);

    if (!m.info.kind) return fail("the property list has no kind");
    if (*m.info.kind != resources::k_kind_filter)
        return fail("not a filter module (kind " + fourcc_text(*m.info.kind) + ")");
    if (!m.info.entry_point || m.info.entry_point->empty()) return fail("the property list names no entry point");

    // No terminology is a plug-in without it; terminology that cannot be read is an error.
    if (auto aete_bytes = elf->section(resources::k_aete_section, &why)) {
        auto aete = parse_aete(*aete_bytes, &why);
        if (!aete) return fail(why);
        m.aete = std::move(*aete);
    } else if (!why.empty()) {
        return fail(why);
    }
    m.file = std::move(*elf);
    return m;
}

bool plugin_accepts(const plugin_module& m, const enable_context& ctx, int width, int height, std::string* why) {
    if (m.info.enable_rule) {
        auto ok = evaluate_enable_rule(*m.info.enable_rule, ctx, why);
        if (!ok) return false;
        if (!*ok) {
            if (why)
                *why = "the filter is not enabled for " + image_mode_name(ctx.image_mode) + " at " +
                       std::to_string(ctx.depth) + " bits";
            return false;
        }
    } else if (m.info.mode_flags) {
        if ((*m.info.mode_flags & resources::mode_flag_bit(ctx.image_mode)) == 0) {
            if (why) *why = "the filter does not support " + image_mode_name(ctx.image_mode);
            return false;
        }
    }
    if (m.info.max_width && m.info.max_height && (width > *m.info.max_width || height > *m.info.max_height)) {
        if (why)
            *why = "the document (" + std::to_string(width) + " x " + std::to_string(height) +
                   ") is larger than the filter's maximum (" + std::to_string(*m.info.max_width) + " x " +
                   std::to_string(*m.info.max_height) + ")";
        return false;
    }
    return true;
}

bool load_plugin(plugin_module& m, std::string* error, const std::function<void()>& before_load) {
    // The loader is given the descriptor whose resources were read, never the name again: a
    // file renamed into place since is not the one loaded. The descriptor stays open with the
    // module for the life of the process, so the loader's name for the plug-in
    // (/proc/self/fd/N, what dladdr reports) keeps leading to its file.
    std::string name = m.path;
    if (m.file && m.file->fd() >= 0) {
        if (std::string why = m.file->changed_since_open(); !why.empty()) {
            if (error) *error = m.path + ": cannot load: " + why;
            return false;
        }
        name = "/proc/self/fd/" + std::to_string(m.file->fd());
    }
    if (before_load) before_load();
    // RTLD_NODELETE: even a stray dlclose must not unload a plug-in whose threads live on.
    void* lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!lib) {
        if (error) *error = m.path + ": cannot load: " + ::dlerror();
        return false;
    }
    void* sym = ::dlsym(lib, m.info.entry_point->c_str());
    if (!sym) {
        if (error) *error = m.path + ": the entry point " + *m.info.entry_point + " is not exported";
        return false;
    }
    m.entry = reinterpret_cast<PluginMainProc>(sym);
    return true;
}

} // namespace huevane::host
