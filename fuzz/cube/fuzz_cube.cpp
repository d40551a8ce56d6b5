// Feeds arbitrary bytes as a .cube file to Lut::load_slow, then looks colours up in
// whatever table it produced.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "color/lut.h"

namespace {

// An anonymous in-memory file, reached through /proc: nothing is left behind on disk.
int scratch_fd() {
    static const int fd = [] {
        const int f = ::memfd_create("fuzz_cube", MFD_CLOEXEC);
        if (f < 0) {
            std::abort();
        }
        return f;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = scratch_fd();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    Lut lut;
    const bool loaded = lut.load_slow(path, false);
    if (loaded) {
        if (lut.get_data().size() != lut.get_full_size() || lut.get_size() < 2 || lut.get_size() > 256) {
            std::abort();
        }
    }
    std::uint8_t r = 0, g = 0, b = 0;
    const std::uint8_t probes[][3] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {200, 3, 77}};
    for (const auto& p : probes) {
        const bool ok = lut.lookup(p[0], p[1], p[2], r, g, b);
        if (loaded && !ok) {
            std::abort();
        }
    }
    return 0;
}
