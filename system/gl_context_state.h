#pragma once
// The render system's GL objects of one OpenGL context.
//
// GL names are only meaningful in the context that made them, and the filter's hidden
// contexts and the editor's window contexts share nothing. So the CPU side (pools,
// handles, caches) is process-wide while every GL object lives in the state of the context
// that was current when it was made. A context is found by its native handle; because a
// destroyed context's handle may come back for a new context, each state also owns a
// marker sampler with a unique border colour that is checked on every look-up, and a
// state whose marker is gone is dropped (its names died with its context).
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tsl/robin_map.h>

#include "system/handle.h"

namespace fenk::system {

inline constexpr std::uint32_t gl_ring_size = 256;

// FNV-1a (64-bit) over the four bytes of a key, lowest first.
struct fnv1a_u32_hash {
    std::size_t operator()(std::uint32_t key) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (int i = 0; i < 4; ++i) {
            h ^= (key >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
        return static_cast<std::size_t>(h);
    }
};

// Free indices of a fixed set of 256 GL names; both counters index with their low 8 bits.
struct name_ring {
    std::array<std::uint32_t, gl_ring_size> entries{};
    std::uint32_t write = 0;
    std::uint32_t read = 0;

    void fill() {
        for (std::uint32_t i = 0; i < gl_ring_size; ++i) {
            entries[i] = i;
        }
        write = gl_ring_size;
        read = 0;
    }
    std::uint32_t take() { return entries[read++ & 0xFFu]; }
    void give_back(std::uint32_t index) { entries[write++ & 0xFFu] = index; }
};

struct attribute_cache_entry {
    char name[64] = {};
    std::int32_t location = -1;  // -1: free entry
};

// A program of the shader pool as linked in one context.
struct context_program {
    std::uint32_t program = 0;   // 0: linking failed in this context
    std::array<attribute_cache_entry, 32> attributes{};
};

struct gl_context_state {
    std::uint64_t serial = 0;      // unique for the process, never reused
    void* native = nullptr;        // EGLContext or GLXContext
    int gl_major = 0;
    int gl_minor = 0;
    bool dsa_supported = false;    // OpenGL 4.5, or GL_ARB_direct_state_access
    std::uint32_t marker_sampler = 0;

    // Guards everything below; taken by render passes and program look-ups.
    std::mutex mutex;
    bool pools_made = false;
    std::array<std::uint32_t, gl_ring_size> framebuffers{};
    std::array<std::uint32_t, gl_ring_size> vertex_arrays{};
    std::array<std::uint32_t, gl_ring_size> vertex_buffers{};
    name_ring framebuffer_ring;
    name_ring buffer_ring;
    tsl::robin_map<std::uint32_t, std::uint32_t, fnv1a_u32_hash> samplers;
    // By resource-system instance (high 32 bits) and shader slot index.
    tsl::robin_map<std::uint64_t, context_program> programs;
    std::array<resource_handle, 63> program_stack{};
    int program_depth = 0;

    // Texture names released from another context, deleted when this one is next current.
    std::mutex pending_mutex;
    std::vector<std::uint32_t> pending_textures;

    // Direct state access for this context, unless switched off for tests.
    bool use_dsa() const;
};

using gl_context_ref = std::shared_ptr<gl_context_state>;

// The state of the calling thread's current context, made on first use (with the
// direct-state-access detection); null when no context is current. Deletes the texture
// names other contexts queued for it.
gl_context_ref current_gl_context();

// Serial of the calling thread's current context, 0 when none.
std::uint64_t current_gl_context_serial();

// Queues texture names made in context `serial` for deletion there. Names of a context
// that no longer exists are forgotten.
void queue_texture_deletion(std::uint64_t serial, const std::uint32_t* names, std::size_t count);

// Deletes every GL object the render system made in the current context and forgets the
// context. Call it while the context is still current, before destroying it.
void release_context_objects();

// Number of contexts the render system currently knows.
std::size_t known_gl_context_count();

// Test switch: false makes every context take the paths without direct state access.
void set_direct_state_access_enabled(bool enabled);
bool direct_state_access_enabled();

// Native handle of the calling thread's current EGL (desktop GL) or GLX context.
void* current_native_gl_context();

// Makes GLEW's entry points available once a context is current (idempotent).
bool ensure_gl_entry_points();

} // namespace fenk::system
