#pragma once
// Writing a grade out as a .cube file for other applications.
#include <string>

namespace zem {

class RemapData;

// The title line of exported files.
inline constexpr const char* k_lut_title = "Huevane";

// Evaluates the grade of `remap` (a private copy: its mutex is held for the whole call) on
// an n x n x n lattice and writes it to `path`. The grids its filtered enable mask leaves
// out are left out here too. With the configuration's use_gpu_lut the lattice goes through
// the GPU evaluator on a hidden context of this call's own (n must be 5 to 256); otherwise
// through the grids on the CPU. False when nothing complete was written: then a terminal
// line says why, and so does *reason (when given), in a person's words naming the file
// ("look.cube: is a FIFO; left as it is").
bool export_lut_file(RemapData& remap, const std::string& path, unsigned n, std::string* reason = nullptr);

// Why the .cube file at `path` was refused for import, in words for the person: that it
// cannot be opened, or the reader's own reason (a 1-D table, no size or one outside 2 to 256,
// a bad domain, an entry that is not a finite number, a short or damaged table).
std::string cube_refusal_reason(const std::string& path);

} // namespace zem
