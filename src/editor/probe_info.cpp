// Probe words of the information windows: `history-labels` (newest first, as the History
// window lists them, joined by " | "), `gallery-count` (thumbnails held), `picker-label` (the
// colour picker's text last frame, empty while hidden), `chart:K` (patch K's graded colour,
// "R,G,B") and `monitor-lut` ("1" while the image is shown through the display profile).
#include <charconv>

#include <fmt/format.h>

#include "src/editor/dialog_renderer.h"
#include "src/editor/info_windows.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

std::optional<std::string> DialogRenderer::query_info(std::string_view name) {
    if (name == "history-labels") {
        const auto labels = m_ui.m_get_history_labels ? m_ui.m_get_history_labels() : std::vector<std::string>{};
        std::string all;
        for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
            all += (all.empty() ? "" : " | ") + *it;
        }
        return all;
    }
    if (name == "gallery-count") {
        int count = 0;
        for (const auto& t : m_ui.m_thumbnails) {
            count += t && !t->empty() ? 1 : 0;
        }
        return std::to_string(count);
    }
    if (name == "picker-label") {
        return m_ui.m_picker_label;
    }
    if (name == "monitor-lut") {
        return m_ui.m_monitor_lut_used ? "1" : "0";
    }
    if (name.starts_with("chart:")) {
        const std::string_view digits = name.substr(6);
        int k = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
        if (ec != std::errc{} || end != digits.data() + digits.size() || k < 0 || k >= VirtualChart::patch_count) {
            return std::nullopt;
        }
        std::uint32_t c = m_ui.m_virtual_chart.destination[static_cast<std::size_t>(k)].color;
        // The grade as it stands, whether or not the chart's window is open.
        if (m_remap_data && m_remap_data->m_warp) {
            c = chart_destination_color(m_ui.m_virtual_chart.colors[static_cast<std::size_t>(k)], *m_remap_data->m_warp,
                                        {m_remap_data->m_cl1_warp.get(), m_remap_data->m_cl2_warp.get(),
                                         m_remap_data->m_hl1_warp.get(), m_remap_data->m_hl2_warp.get()},
                                        m_ui.color_transform_or_default());
        }
        return fmt::format("{},{},{}", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
    }
    return std::nullopt;
}

} // namespace zem
