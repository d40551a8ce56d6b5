// A module's thread_local lives in a dynamic TLS block, allocated with malloc on first use.
// Forty bytes put the block in the sanitizer allocator's 64-byte class.
#include <cstdlib>

namespace {
thread_local void* held[5];
}

// Allocates an object and either keeps it only in the TLS block or hands it back to be
// dropped. Returns the block's address through `block`.
extern "C" __attribute__((visibility("default"))) void* dynamic_tls_touch(bool keep, void** block) {
    *block = &held[0];
    void* object = std::malloc(64);
    held[3] = keep ? object : nullptr;
    return keep ? nullptr : object;
}
