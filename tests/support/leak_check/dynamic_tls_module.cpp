// A module's thread_local lives in a dynamic TLS block, allocated with malloc on first use.
// Forty bytes put the block in the sanitizer allocator's 64-byte class.
#include <cstdlib>

namespace {
thread_local void* held[5];
void* volatile last_dropped = nullptr;
}

// Allocates an object and either keeps it only in the TLS block or drops it. Returns the
// block's address.
extern "C" __attribute__((visibility("default"))) void* dynamic_tls_touch(bool keep) {
    void* object = std::malloc(64);
    if (keep) {
        held[3] = object;
    } else {
        last_dropped = object;  // written and overwritten: the allocation stays, unreachable
        last_dropped = nullptr;
    }
    return &held[0];
}
