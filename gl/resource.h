#pragma once
// Root of every named OpenGL resource. Each object owns the GL names it made and deletes
// them itself; every call runs on the thread whose context made them.
#include <cstdint>
#include <string>

namespace fenk::gl {

class resource_base {
public:
    explicit resource_base(const char* name) : m_name(name != nullptr ? name : "") {}
    virtual ~resource_base() = default;
    resource_base(const resource_base&) = delete;
    resource_base& operator=(const resource_base&) = delete;

    virtual const char* name() const { return m_name.c_str(); }
    // Bytes of GPU memory the resource accounts for.
    virtual std::uint64_t memory_size() const { return 0; }

protected:
    std::string m_name;
};

// The argument tags the kind: 1 framebuffer, 2 texture_2d_gl, 3 texture_3d, 5 shader,
// 6 vertex_array, 7 vertex_buffer, 9 primitive_renderer.
template <int N>
class resource : public resource_base {
public:
    static constexpr int kind = N;
    using resource_base::resource_base;
};

} // namespace fenk::gl
