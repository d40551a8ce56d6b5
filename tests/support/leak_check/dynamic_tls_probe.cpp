// Loads the module and makes its TLS block land 16 bytes past a page boundary: there the
// sanitizer runtime takes the 16 bytes before the block (its own chunk header) for an old
// glibc's TLS header, and the leak check at exit scans the "range" that header names.
//   dynamic_tls_probe MODULE keep|drop
// Prints the block's offset within its page; the leak check then runs at exit.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using touch_fn = void* (*)(bool);
    auto touch = reinterpret_cast<touch_fn>(dlsym(module, "dynamic_tls_touch"));
    if (touch == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }

    // The allocator hands out a size class's chunks in ascending order, each with a 16-byte
    // header: fill the class until the next chunk starts on a page.
    static void* fill[4096];
    for (auto& f : fill) {
        f = std::malloc(40);
        if (reinterpret_cast<std::uintptr_t>(f) % 4096 == 4096 - 64 + 16) break;
    }
    void* block = touch(std::strcmp(argv[2], "keep") == 0);
    std::printf("block page offset %lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(block) % 4096));
    std::fflush(stdout);
    return 0;
}
