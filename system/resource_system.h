#pragma once
// Process-wide pools of textures and shader programs, addressed by generation-checked
// handles, and the shared shader cache that compiles each distinct program once.
//
// Every operation may be called from any thread; GL work runs on the calling thread's
// current context. Texture names belong to the context that made them: a texture used
// from another context is treated as not ready there, and its names are never used or
// deleted from that other context (they are queued for deletion in their own).
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "system/handle.h"
#include "system/shader_desc.h"
#include "system/texture_desc.h"

namespace fenk::system {

struct gl_context_state;
struct context_program;
class texture_cache;

struct texture_record {
    texture_desc desc{};            // as last given; data is not kept, label points at `label`
    std::string label;
    std::array<std::uint32_t, 2> gl_ids{};
    std::uint32_t current = 0;      // index into gl_ids
    std::uint32_t depth_stencil = 0;
    std::uint64_t owner_context = 0;  // serial of the context the names live in
    std::int32_t ref_count = 0;

    std::uint32_t current_gl_id() const { return gl_ids[current & 1u]; }
};

inline constexpr int max_shader_defines = 32;

struct shader_request {
    const char* label = nullptr;
    const shader_desc* desc = nullptr;
    // Name and value alternating, ended by the first null.
    std::array<const char*, max_shader_defines> defines{};
};

struct shader_record {
    std::string label;
    const shader_desc* desc = nullptr;
    std::string key;
    std::vector<std::string> defines;  // name and value alternating
    std::int32_t ref_count = 0;
};

// What a render pass needs of a texture, read under the pool mutex.
struct texture_view {
    std::int32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t gl_id = 0;
    std::uint32_t depth_stencil = 0;
    std::uint64_t owner_context = 0;
    std::int32_t min_filter = 0, mag_filter = 0, wrap_s = 0, wrap_t = 0, wrap_r = 0;
};

class resource_system {
public:
    static constexpr std::size_t default_texture_capacity = 16384;
    static constexpr std::size_t default_shader_capacity = 512;
    static constexpr std::size_t max_deferred_releases = 1024;

    explicit resource_system(std::size_t texture_capacity = default_texture_capacity,
                             std::size_t shader_capacity = default_shader_capacity);
    ~resource_system();
    resource_system(const resource_system&) = delete;
    resource_system& operator=(const resource_system&) = delete;

    // Where shared textures go on their last release (none: they are freed).
    void set_texture_cache(texture_cache* cache) { m_cache = cache; }

    // Allocates a slot and makes its GL storage in the current context; 0 on failure.
    resource_handle new_texture(const texture_desc& desc);
    // 0: as new_texture. Same shape and format: uploads the texels (when data_size is not
    // 0). Otherwise remakes the storage under the same handle. A stale handle is refused
    // (logged, result 0).
    resource_handle update_texture(resource_handle handle, const texture_desc& desc);
    // Drops one reference; frees, or files a shared texture in the texture cache, at the last.
    void release_texture(resource_handle handle);
    bool texture_exists(resource_handle handle) const;
    // Valid, made in the current context, and its current GL name is not 0.
    bool is_texture_ready(resource_handle handle) const;
    // Current GL name; 0 for an invalid handle or a texture of another context.
    std::uint32_t gl_texture_id(resource_handle handle) const;
    std::optional<texture_record> texture_slot(resource_handle handle) const;
    std::optional<texture_view> view_texture(resource_handle handle) const;
    // Clears the shared flag of a valid texture and returns its byte estimate.
    std::optional<std::uint64_t> unshare_texture(resource_handle handle);

    // Compiles once per distinct request (see shader_cache_key) and shares afterwards;
    // 0 when the description is missing, compiling or linking fails, or the pool is full.
    resource_handle new_shader(const shader_request& request);
    std::optional<shader_record> shader_slot(resource_handle handle) const;
    // The description a shader was made from; null for an invalid handle.
    const shader_desc* shader_description(resource_handle handle) const;
    // The program of a shader in the given (current) context, linked there on first use.
    // The caller holds ctx.mutex. Null for an invalid handle or a failed link.
    context_program* program_in_context(gl_context_state& ctx, resource_handle shader);
    // Attribute location through the program's cache (-1 when GL does not know the name).
    static int attribute_location(context_program& program, const char* name);

    // Runs fn once the render system's frame counter reaches its value now + frames.
    // Refused (false, logged) when the list is full; dropped when the task manager is gone.
    bool deferred_release(std::function<void()> fn, std::uint64_t frames);
    // Runs the entries that are due at `frame`; returns how many ran.
    std::size_t run_deferred_releases(std::uint64_t frame);
    std::size_t deferred_release_count() const;

    std::size_t texture_capacity() const { return m_textures.capacity(); }
    std::size_t shader_capacity() const { return m_shaders.capacity(); }
    std::size_t live_texture_count() const;

    // The cache key of a request (little-endian byte string; see the .cpp).
    static std::string shader_cache_key(const shader_request& request);

private:
    void create_storage(gl_context_state& ctx, texture_record& r, const void* data, std::uint64_t data_size);
    void upload(gl_context_state& ctx, texture_record& r, const texture_desc& d);
    // Deletes (current context) or queues (owner context) a record's GL names.
    void drop_gl_names(texture_record& r, std::uint64_t current_serial);
    void free_texture_locked(resource_handle handle, std::uint64_t current_serial);

    slot_pool<texture_record> m_textures;
    slot_pool<shader_record> m_shaders;
    texture_cache* m_cache = nullptr;
    std::uint32_t m_instance;  // tells this system's programs apart in a context's program map

    // The shared shader cache: key -> handle, and keys being compiled right now.
    std::mutex m_shader_cache_mutex;
    std::condition_variable m_shader_cache_cv;
    tsl::robin_map<std::string, resource_handle> m_shader_cache;
    tsl::robin_set<std::string> m_shaders_compiling;

    struct deferred_entry {
        std::function<void()> fn;
        std::uint64_t due_frame = 0;
    };
    mutable std::mutex m_deferred_mutex;
    std::vector<deferred_entry> m_deferred;
};

// Compiles and links a program in the current context. Compile or link failure is
// logged at error level and gives 0. Defines (name, value pairs) go after a leading
// #version line, one "#define name value" each.
std::uint32_t load_shader_string(const char* label, const char* vertex_source, const char* fragment_source,
                                 const std::vector<std::string>& defines = {});

} // namespace fenk::system
