/*
 * Loads a built-in preset's JSON into a fresh default remap data, then writes its five warp grids
 * as strings into the block's slots and copies its colour model, smooth-saturation flag and hue
 * shift.
 */
#include "HuevanePS/plugin/preset_parameters.h"

#include <cstring>
#include <memory>
#include <string>

#include "HuevanePS/plugin/scripting.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace huevane::ps {

bool ParametersFromPreset(std::string_view preset_name, FilterParameters& params) {
    const zem::Preset* preset = zem::find_preset(preset_name);
    if (!preset) return false;
    auto data = zem::RemapData::create_default();
    if (!data->load_preset(preset->json)) return false;
    data->update_all_warp_points();

    // Zeroing first leaves the padding, and each slot's bytes after its text, as zeros.
    std::memset(&params, 0, sizeof params);
    const std::string texts[5] = {data->m_warp->save_to_string(), data->m_cl1_warp->save_to_string(),
                                  data->m_cl2_warp->save_to_string(), data->m_hl1_warp->save_to_string(),
                                  data->m_hl2_warp->save_to_string()};
    // A slot that refuses its string ends the fill with false, leaving `params` partly filled.
    for (int warp = 0; warp < 5; ++warp)
        if (!StoreSlot(Slot(params, warp), texts[warp], kSlotNames[warp])) return false;
    params.color_space = data->m_color_space;
    // The five low bits set: every grid on.
    params.enable_mask = 31;
    params.smooth_saturation = data->m_warp_data->smooth_saturation ? 1 : 0;
    params.angle_shift = data->m_warp_data->angle_shift;
    return true;
}

} // namespace huevane::ps
