// The parts of HuevanePS.8bf that only the module itself carries: the resources in their
// named sections (read by the host from the file before loading), the GPU-selection export
// and the OpenGL display made as the module loads. PluginMain comes from the plug-in library.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "HuevanePS/plugin/resources.h"

namespace {

using huevane::ps::kAeteBlob;
using huevane::ps::kPiplBlob;

[[gnu::section(".huevane.pipl"), gnu::used]] constexpr std::array<std::uint8_t, kPiplBlob.size> kPiplSection =
    huevane::resources::fit_blob<kPiplBlob.size>(kPiplBlob);

[[gnu::section(".huevane.aete"), gnu::used]] constexpr std::array<std::uint8_t, kAeteBlob.size> kAeteSection =
    huevane::resources::fit_blob<kAeteBlob.size>(kAeteBlob);

// Loads and initialises Mesa's driver for the surfaceless EGL display every filter run draws
// on: about 70 ms of loading and linking libraries, which a host that loads the plug-in while
// it reads the document (huevane-host does) no longer waits for at Start, and which any
// other host pays once, here instead of there. The run asks for the same display, never
// terminated, and finds it ready. Only EGL itself is called: the plug-in library's own
// statics (its log among them) may not be made yet. Nothing happens where EGL has no
// surfaceless platform; the run then reports that.
bool PrepareDisplay() {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions == nullptr || std::strstr(extensions, "EGL_MESA_platform_surfaceless") == nullptr) return false;
    const auto get_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return false;
    const EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    return display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor) == EGL_TRUE;
}

[[maybe_unused]] const bool kDisplayPrepared = PrepareDisplay();

} // namespace

// Asks systems with switchable NVIDIA graphics to run the host on the discrete GPU.
extern "C" {
__attribute__((visibility("default"))) std::uint32_t NvOptimusEnablement = 1;
}
