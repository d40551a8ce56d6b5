// The parts of HuevanePS.8bf that only the module itself carries: the resources in their
// named sections (read by the host from the file before loading) and the GPU-selection
// export. PluginMain comes from the plug-in library.
#include <array>
#include <cstdint>

#include "HuevanePS/plugin/resources.h"

namespace {

using huevane::ps::kAeteBlob;
using huevane::ps::kPiplBlob;

[[gnu::section(".huevane.pipl"), gnu::used]] constexpr std::array<std::uint8_t, kPiplBlob.size> kPiplSection =
    huevane::resources::fit_blob<kPiplBlob.size>(kPiplBlob);

[[gnu::section(".huevane.aete"), gnu::used]] constexpr std::array<std::uint8_t, kAeteBlob.size> kAeteSection =
    huevane::resources::fit_blob<kAeteBlob.size>(kAeteBlob);

} // namespace

// Asks systems with switchable NVIDIA graphics to run the host on the discrete GPU.
extern "C" {
__attribute__((visibility("default"))) std::uint32_t NvOptimusEnablement = 1;
}
