// Probe words of the editor's settings and flags: the Bypass boxes and the grade's record
// as the preview reads them, the page sliders' hues, and the configuration as the file holds
// it now ("config:KEY") or as the UI mirror holds it ("ui:KEY").
#include <fmt/format.h>

#include "src/editor/dialog_renderer.h"
#include "src/editor/ui_settings.h"
#include "src/remap_data.h"

namespace zem {

std::optional<std::string> DialogRenderer::query_settings(std::string_view name) {
    if (name == "bypass") {
        // The boxes as drawn: "1" ticked, "0" clear, "-" a pair bypassed in part.
        const unsigned mask = m_ui.m_get_enable_mask ? m_ui.m_get_enable_mask() : enable_all;
        const bool flags[3] = {m_ui.m_bypass_hue_sat_flag, m_ui.m_bypass_lum_sat_flag, m_ui.m_bypass_hue_lum_flag};
        std::string boxes;
        for (std::size_t i = 0; i < 3; ++i) {
            boxes += i == 0 ? "" : ",";
            boxes += bypass_box_mixed(mask, i) ? "-" : flags[i] ? "1" : "0";
        }
        return boxes;
    }
    if (name == "enable-mask" || name == "angle-shift" || name == "smooth-saturation") {
        if (!m_remap_data) {
            return std::nullopt;
        }
        std::lock_guard lock(m_remap_data->m_mutex);
        if (!m_remap_data->m_warp_data) {
            return std::nullopt;
        }
        const WarpDataRaw& info = *m_remap_data->m_warp_data;
        if (name == "enable-mask") {
            return std::to_string(info.enable_mask);
        }
        if (name == "angle-shift") {
            return fmt::format("{}", info.angle_shift);
        }
        return std::to_string(info.smooth_saturation != 0 ? 1 : 0);
    }
    // The page sliders' values as the UI holds them, in turns.
    if (name == "cl-hue") {
        return fmt::format("{}", m_ui.m_cl_hue);
    }
    if (name == "hl-hue") {
        return fmt::format("{}", m_ui.m_hl_hue);
    }
    if (name == "cl-hue-range") {
        return fmt::format("{}", m_ui.m_cl_hue_range);
    }
    if (name.starts_with("config:")) {
        return config_field_text(get_zem_config(false), name.substr(7));
    }
    if (name.starts_with("ui:")) {
        Config mirror = get_zem_config(false);
        m_ui.mirror_into(mirror);
        return config_field_text(mirror, name.substr(3));
    }
    return std::nullopt;
}

} // namespace zem
