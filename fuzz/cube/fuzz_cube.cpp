// Feeds arbitrary bytes as a .cube file to Lut::load_slow, then looks colours up in
// whatever table it produced.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "color/lut.h"

namespace {

const std::string& scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_cube_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            std::abort();
        }
        ::close(fd);
        std::atexit([] { std::remove(scratch_path().c_str()); });
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data, 1, size, f);
    }
    std::fclose(f);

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
