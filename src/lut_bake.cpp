#include "src/lut_bake.h"

#include "color/lut.h"
#include "src/color_mapper.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

void bake_table(RemapData& remap, const Lut& lut, const fenk::color::color_transform& transform) {
    if (remap.m_warp_data)
        remap.m_warp_data->smooth_saturation = 0;
    const auto plain = fenk::color::create_color_transform(transform.get_color_space(), transform.m_cl_hue,
                                                           transform.m_hl_hue, transform.m_cl_hue_range, false,
                                                           transform.m_angle_shift);
    // Each grid fits what the grids the filter applies before it leave of the table.
    const unsigned mask = remap.m_warp_data ? static_cast<unsigned>(remap.m_warp_data->enable_mask) : 31u;
    WarpCombiner before;
    if (remap.m_warp) {
        remap.m_warp->load_from_lut(lut, *plain);
        if ((mask & 1u) != 0)
            before.add_mapper(remap.m_warp.get());
    }
    const WarpCombiner main_only = before;
    if (remap.m_cl1_warp) {
        remap.m_cl1_warp->load_from_lut_after(lut, *plain, &before);
        if ((mask & 2u) != 0)
            before.add_mapper(remap.m_cl1_warp.get());
    }
    if (remap.m_cl2_warp)
        remap.m_cl2_warp->load_from_lut_after(lut, *plain, &before);
    // Between the slices' hues a colour takes part of each slice's change, and the first was
    // fitted while the second still stood at rest, so it claimed all of the change there;
    // fitted once more with the second after it, the two share it.
    if (remap.m_cl1_warp && remap.m_cl2_warp && (mask & 6u) == 6u) {
        WarpCombiner second;
        second.add_mapper(remap.m_cl2_warp.get());
        remap.m_cl1_warp->refit_lut(lut, *plain, &main_only, &second);
    }
    for (WarpBase* w : {static_cast<WarpBase*>(remap.m_hl1_warp.get()), static_cast<WarpBase*>(remap.m_hl2_warp.get())})
        if (w != nullptr)
            w->load_from_lut(lut, *plain);
    remap.update_all_warp_points();
}

} // namespace zem
