/*
 * Keeps one gl_context_state per live OpenGL context in a process-wide registry keyed by native
 * handle, and hands it out through current_gl_context. Each look-up first checks the state's
 * marker sampler, so a handle reused by a new context gets a fresh state instead of the dead
 * context's names. A new state takes a serial from a counter under the registry mutex, then has
 * its version and direct state access detected and a marker made while its context is current.
 * Texture deletions queued from other threads wait in the owner's pending list and run on the
 * owner's next look-up or release; release_context_objects deletes everything and drops the entry.
 */
#include "system/gl_context_state.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace fenk::system {

namespace {

// Test switch read by use_dsa; it starts on, so only contexts without support take the fallback
// paths.
std::atomic<bool> g_dsa_enabled{true};

// by_native maps a native handle to its state. next_serial starts at 1 so that 0 can mean "no
// context" in current_gl_context_serial and queue_texture_deletion.
struct context_registry {
    std::mutex mutex;
    tsl::robin_map<void*, gl_context_ref> by_native;
    std::uint64_t next_serial = 1;
};

context_registry& registry() {
    // Never destroyed: worker threads and late GL work may still reach it during exit.
    static auto* r = new context_registry;
    return *r;
}

// Fixed values written into every marker sampler and compared on each look-up, alongside the
// colour derived from the serial.
constexpr float marker_alpha = 0.6875f;
constexpr float marker_min_lod = -977.25f;

// Spreads the serial's low three bytes over red, green and blue as k/256: serial 0x010203 gives
// (3/256, 2/256, 1/256, marker_alpha). Each k/256 is exact in float, which lets marker_matches
// compare the read-back colour byte for byte.
void marker_colour(std::uint64_t serial, float out[4]) {
    out[0] = static_cast<float>(serial & 0xFFu) / 256.0f;
    out[1] = static_cast<float>((serial >> 8) & 0xFFu) / 256.0f;
    out[2] = static_cast<float>((serial >> 16) & 0xFFu) / 256.0f;
    out[3] = marker_alpha;
}

// Sampler objects are core from 3.3; the null check covers a driver that reports the version but
// gave GLEW no entry point. It reads the version detect_direct_state_access stored, so detection
// must run first.
bool has_sampler_objects(const gl_context_state& s) {
    return (s.gl_major > 3 || (s.gl_major == 3 && s.gl_minor >= 3)) && glGenSamplers != nullptr;
}

// Without sampler objects the state keeps marker_sampler 0, which marker_matches treats as always
// matching.
void make_marker(gl_context_state& s) {
    if (!has_sampler_objects(s)) {
        return;
    }
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    float colour[4];
    marker_colour(s.serial, colour);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, colour);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, marker_min_lod);
    s.marker_sampler = sampler;
}

// True while the context this state was made for is the current one: a new context that
// got the same native handle has no sampler with this state's border colour.
bool marker_matches(const gl_context_state& s) {
    if (s.marker_sampler == 0) {
        return true;  // no sampler objects: the native handle is all there is
    }
    // A name from a dead context is unknown to the new one, so glIsSampler fails; if the new
    // context made a sampler of that same name, the colour and LOD comparison below rejects it.
    if (glIsSampler(s.marker_sampler) != GL_TRUE) {
        return false;
    }
    float expected[4];
    marker_colour(s.serial, expected);
    float colour[4] = {};
    glGetSamplerParameterfv(s.marker_sampler, GL_TEXTURE_BORDER_COLOR, colour);
    float lod = 0.0f;
    glGetSamplerParameterfv(s.marker_sampler, GL_TEXTURE_MIN_LOD, &lod);
    return std::memcmp(colour, expected, sizeof colour) == 0 && lod == marker_min_lod;
}

// Whole-word search in a space-separated extension list: a hit counts only when bounded by the
// list's start or a space and by its end or a space, so "GL_X" does not match inside "GL_X_more".
// After a partial hit the search resumes len characters further on.
bool list_has(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        if ((p == list || p[-1] == ' ') && (p[len] == '\0' || p[len] == ' ')) {
            return true;
        }
    }
    return false;
}

// Version of the context and whether it offers direct state access.
void detect_direct_state_access(gl_context_state& s) {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) {
        return;
    }
    int major = 0;
    int minor = 0;
    // "4.6.0 vendor text" reads as 4 and 6; a string that does not start with two numbers, such as
    // an OpenGL ES one, counts as 0.0 and falls through to the extension-string test.
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2) {
        major = minor = 0;
    }
    s.gl_major = major;
    s.gl_minor = minor;
    const char* reason = nullptr;
    if (major > 4 || (major == 4 && minor >= 5)) {
        reason = "core";
    } else if (glGetStringi != nullptr && major >= 3) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count && reason == nullptr; ++i) {
            const auto* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
            if (ext != nullptr && std::strcmp(ext, "GL_ARB_direct_state_access") == 0) {
                reason = "GL_ARB_direct_state_access";
            }
        }
    } else if (list_has(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)), "GL_ARB_direct_state_access")) {
        reason = "GL_ARB_direct_state_access";
    }
    auto log = core::utils::get_logger();
    if (reason != nullptr) {
        s.dsa_supported = true;
        log->info("OpenGL {}.{} detected - DSA optimizations enabled ({})", major, minor, reason);
    } else {
        log->info("OpenGL {}.{} detected - DSA optimizations disabled (requires 4.5+)", major, minor);
    }
}

// Swaps the list out under pending_mutex and deletes outside it, so queue_texture_deletion on
// other threads never waits on the GL call. It must run with this state's own context current.
void delete_pending(gl_context_state& s) {
    std::vector<std::uint32_t> names;
    {
        std::lock_guard lock(s.pending_mutex);
        names.swap(s.pending_textures);
    }
    if (!names.empty()) {
        glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    }
}

} // namespace

// Relaxed load: the switch is a lone flag with no other data published alongside it.
bool gl_context_state::use_dsa() const { return dsa_supported && g_dsa_enabled.load(std::memory_order_relaxed); }

void set_direct_state_access_enabled(bool enabled) { g_dsa_enabled.store(enabled); }
bool direct_state_access_enabled() { return g_dsa_enabled.load(); }

// Double-checked: a true flag returns without locking, otherwise the mutex keeps two threads from
// running glewInit at once. glewInit is skipped when both probe entry points already resolve. A
// failure is not stored as loaded, so the next call tries again.
bool ensure_gl_entry_points() {
    static std::mutex mutex;
    static std::atomic<bool> loaded{false};
    if (loaded.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard lock(mutex);
    if (glCreateShader == nullptr || glGenFramebuffers == nullptr) {
        glewExperimental = GL_TRUE;
        const GLenum err = glewInit();
        // Debian's GLEW is built for GLX; under EGL it loads the entry points and then
        // reports the missing GLX display.
        if (err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) {
            core::utils::get_logger()->error("render system: glewInit failed: {}",
                                             reinterpret_cast<const char*>(glewGetErrorString(err)));
            return false;
        }
    }
    // Success is judged by the two probe entry points, not by glewInit's result alone.
    const bool ok = glCreateShader != nullptr && glGenFramebuffers != nullptr;
    loaded.store(ok, std::memory_order_release);
    return ok;
}

gl_context_ref current_gl_context() {
    void* native = current_native_gl_context();
    if (native == nullptr || !ensure_gl_entry_points()) {
        return nullptr;
    }
    auto& reg = registry();
    gl_context_ref found;
    {
        std::lock_guard lock(reg.mutex);
        // Held only for the map look-up; marker_matches issues GL calls and runs outside the
        // registry lock.
        if (auto it = reg.by_native.find(native); it != reg.by_native.end()) {
            found = it->second;
        }
    }
    if (found && !marker_matches(*found)) {
        // The native handle was reused by a new context: the old state's names died with
        // its context and must never be used or deleted here.
        std::lock_guard lock(reg.mutex);
        // Erases only if the entry is still the stale state, so a state another thread put there
        // meanwhile survives.
        if (auto it = reg.by_native.find(native); it != reg.by_native.end() && it->second == found) {
            reg.by_native.erase(it);
        }
        found.reset();
    }
    if (!found) {
        auto state = std::make_shared<gl_context_state>();
        state->native = native;
        {
            std::lock_guard lock(reg.mutex);
            // Only the serial needs the lock; detection and the marker are GL work for the current
            // context and run unlocked before the state is published.
            state->serial = reg.next_serial++;
        }
        detect_direct_state_access(*state);
        make_marker(*state);
        std::lock_guard lock(reg.mutex);
        reg.by_native[native] = state;
        found = std::move(state);
    }
    // Runs on every look-up, so queued deletions happen the next time any caller asks for this
    // context while it is current.
    delete_pending(*found);
    return found;
}

std::uint64_t current_gl_context_serial() {
    auto ctx = current_gl_context();
    // 0 is never a real serial because next_serial starts at 1.
    return ctx ? ctx->serial : 0;
}

void queue_texture_deletion(std::uint64_t serial, const std::uint32_t* names, std::size_t count) {
    // Serial 0 means no context; zero entries in the list are skipped since 0 is not a texture
    // name.
    if (serial == 0 || count == 0) {
        return;
    }
    gl_context_ref owner;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // Linear scan, as the map is keyed by native handle rather than serial; with no match the
        // names are dropped.
        for (const auto& [native, state] : reg.by_native) {
            if (state->serial == serial) {
                owner = state;
                break;
            }
        }
    }
    if (!owner) {
        return;
    }
    std::lock_guard lock(owner->pending_mutex);
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i] != 0) {
            owner->pending_textures.push_back(names[i]);
        }
    }
}

void release_context_objects() {
    void* native = current_native_gl_context();
    if (native == nullptr) {
        return;
    }
    auto& reg = registry();
    gl_context_ref state;
    {
        std::lock_guard lock(reg.mutex);
        auto it = reg.by_native.find(native);
        if (it == reg.by_native.end()) {
            return;
        }
        state = it->second;
        // Removed from the registry before any deletion, so a concurrent look-up after this point
        // makes a new state instead of using one being torn down.
        reg.by_native.erase(it);
    }
    if (!marker_matches(*state)) {
        return;  // a stale state: its names are gone already
    }
    // Pending textures first, then, under the state mutex, the pools, cached samplers and linked
    // programs; a program entry of 0 failed to link and has nothing to delete.
    delete_pending(*state);
    std::lock_guard lock(state->mutex);
    if (state->pools_made) {
        glDeleteFramebuffers(gl_ring_size, state->framebuffers.data());
        glDeleteVertexArrays(gl_ring_size, state->vertex_arrays.data());
        glDeleteBuffers(gl_ring_size, state->vertex_buffers.data());
        state->pools_made = false;
    }
    for (const auto& [key, sampler] : state->samplers) {
        glDeleteSamplers(1, &sampler);
    }
    state->samplers.clear();
    for (const auto& [slot, prog] : state->programs) {
        if (prog.program != 0) {
            glDeleteProgram(prog.program);
        }
    }
    state->programs.clear();
    // Reset to 0 like the other fields, so the state refers to no GL name afterwards.
    if (state->marker_sampler != 0) {
        glDeleteSamplers(1, &state->marker_sampler);
        state->marker_sampler = 0;
    }
}

std::size_t known_gl_context_count() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.by_native.size();
}

} // namespace fenk::system
