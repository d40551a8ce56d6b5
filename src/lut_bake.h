#pragma once
// Baking a .cube table into a grade, as the editor's import does it.
#include "color/color_transform.h"

class Lut;

namespace zem {

class RemapData;

// Replaces the grade's hue/saturation grid and its two luminosity/saturation grids by the
// table, each fitted to what the grids before it in the chain leave; the hue/luminosity grids
// are kept. The grade's saturation smoothing is turned off: it keeps part of every colour's
// own saturation wherever the main grid sends it, so a table that takes colour away could not
// come out grey. `transform` gives the colour model, hues and hue shift. The caller holds
// the grade's mutex; the point buffers are refreshed.
void bake_table(RemapData& remap, const Lut& lut, const fenk::color::color_transform& transform);

} // namespace zem
