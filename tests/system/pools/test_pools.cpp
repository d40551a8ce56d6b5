// Handles, slot pools and the pure parts of the resource descriptions (no GL context).
#include <GL/glew.h>

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "system/handle.h"
#include "system/resource_system.h"
#include "system/shader_desc.h"
#include "system/texture_cache.h"
#include "system/texture_desc.h"

namespace fs = fenk::system;

namespace {

// Element type for the pool tests; its value field shows whether allocation resets a reused slot.
struct record {
    int value = 0;
};

} // namespace

TEST(SystemSlotPool, GenerationsSkipZeroAndOneAndStaleHandlesAreRefused) {
    fs::slot_pool<record> pool(1);
    // Every _locked call below runs while this guard holds the pool's own mutex, for the whole
    // test.
    std::lock_guard lock(pool.mutex());
    std::set<fs::resource_handle> seen;
    fs::resource_handle previous = 0;
    // With a single slot every allocation lands on index 0, so 600 rounds go around the 127-handle
    // generation cycle several times and cross the wrap repeatedly.
    for (int round = 0; round < 600; ++round) {
        const fs::resource_handle h = pool.allocate_locked();
        ASSERT_NE(h, 0u);
        EXPECT_EQ(fs::handle_index(h), 0u);
        const auto gen = fs::handle_generation(h);
        EXPECT_GE(gen, 2) << "round " << round;
        ASSERT_NE(pool.lookup_locked(h), nullptr);
        // The first round has no earlier handle to check.
        if (previous != 0) {
            EXPECT_EQ(pool.lookup_locked(previous), nullptr) << "old handle matched its reused slot";
        }
        // A freed slot never matches the handle it gave out last.
        ASSERT_TRUE(pool.free_locked(h));
        EXPECT_EQ(pool.lookup_locked(h), nullptr);
        // Freeing an already freed handle reports false instead of freeing the slot again.
        EXPECT_FALSE(pool.free_locked(h));
        previous = h;
        seen.insert(h);
    }
    // Allocation moves 255 to 2, freeing moves 255 to 1: the cycle has 127 live generations.
    EXPECT_EQ(seen.size(), 127u);
}

TEST(SystemSlotPool, GenerationWrapRules) {
    fs::slot_pool<record> pool(1);
    std::lock_guard lock(pool.mutex());
    // A slot that was never allocated reports generation 1, which is odd like every freed slot.
    EXPECT_EQ(pool.generation_locked(0), 1);
    // Allocations give even generations and frees odd ones; walk until a free leaves 255.
    while (pool.generation_locked(0) != 255) {
        pool.free_locked(pool.allocate_locked());
    }
    const fs::resource_handle h = pool.allocate_locked();  // 255 -> 2
    EXPECT_EQ(fs::handle_generation(h), 2);
    EXPECT_NE(pool.lookup_locked(h), nullptr);
}

TEST(SystemSlotPool, CapacityFailsCleanlyAndAFreedSlotIsReusedUnderANewHandle) {
    // The pool uses the texture capacity, which the count check below pins at 16384 slots.
    fs::slot_pool<record> pool(fs::resource_system::default_texture_capacity);
    std::lock_guard lock(pool.mutex());
    std::vector<fs::resource_handle> handles;
    for (std::size_t i = 0; i < pool.capacity(); ++i) {
        handles.push_back(pool.allocate_locked());
        ASSERT_NE(handles.back(), 0u);
    }
    // A full pool answers with handle 0 rather than growing.
    EXPECT_EQ(pool.allocate_locked(), 0u);
    EXPECT_EQ(pool.live_count_locked(), 16384u);

    // Slot 1234 is the only free one, so the next allocation must land on it, with a new
    // generation.
    const fs::resource_handle freed = handles[1234];
    ASSERT_TRUE(pool.free_locked(freed));
    const fs::resource_handle again = pool.allocate_locked();
    EXPECT_EQ(fs::handle_index(again), 1234u);
    EXPECT_NE(again, freed);
    EXPECT_EQ(pool.lookup_locked(freed), nullptr);
    EXPECT_NE(pool.lookup_locked(again), nullptr);
    // Refilling the freed slot leaves the pool full again.
    EXPECT_EQ(pool.allocate_locked(), 0u);
}

TEST(SystemSlotPool, InvalidHandles) {
    fs::slot_pool<record> pool(4);
    std::lock_guard lock(pool.mutex());
    const fs::resource_handle h = pool.allocate_locked();
    EXPECT_EQ(pool.lookup_locked(0), nullptr);
    // Index 4 is one past the last valid index of a four-slot pool.
    EXPECT_EQ(pool.lookup_locked(fs::make_handle(4, 2)), nullptr) << "index beyond capacity";
    // Slot 1 was never allocated, so a handle that carries the free slot's current generation must
    // still be refused.
    EXPECT_EQ(pool.lookup_locked(fs::make_handle(1, 1)), nullptr) << "a free slot at its own generation";
    // Slot 0 holds generation 2 from its first allocation, so generation 3 does not match.
    EXPECT_EQ(pool.lookup_locked(fs::make_handle(0, 3)), nullptr) << "wrong generation";
    EXPECT_NE(pool.lookup_locked(h), nullptr);
    // Allocation resets the record.
    pool.lookup_locked(h)->value = 7;
    pool.free_locked(h);
    // Whichever slot the allocation returns, its record starts over at value 0.
    EXPECT_EQ(pool.lookup_locked(pool.allocate_locked())->value, 0);
}

TEST(SystemShaderCacheKey, LayoutIsLittleEndianWithLengthsDefinesStagesAndAddress) {
    fs::shader_desc desc;
    desc.vertex.source = "VS";
    desc.vertex.entry = "main";
    const unsigned char code[3] = {1, 2, 3};
    desc.fragment.source = nullptr;
    desc.fragment.entry = "main";
    desc.fragment.bytecode = code;
    desc.fragment.bytecode_size = 3;
    fs::shader_request req;
    req.desc = &desc;
    req.defines[0] = "A";
    // An empty define still counts and is written with length 0.
    req.defines[1] = "";
    // defines[2] is left null, so the define list ends there and this entry is ignored.
    req.defines[3] = "not counted: after the first null";

    std::string expected;
    // Both helpers append an integer little-endian, lowest byte first.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto u64 = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) expected.push_back(static_cast<char>(v >> (8 * i)));
    };
    // Each string is preceded by its length as a u32: 19 for the tag, 2 for "gl".
    u32(19);
    expected += "shared_shader_cache";
    u32(1);
    u32(2);
    expected += "gl";
    // Define count: "A" and the empty string, so 2.
    u32(2);
    u32(1);
    expected += "A";
    u32(0);
    // Vertex stage: source, entry, then a bytecode size of 0 followed by no bytes.
    u32(2);
    expected += "VS";
    u32(4);
    expected += "main";
    u64(0);
    // The fragment stage has a null source, written as an all-ones length followed by no text.
    u32(0xFFFFFFFFu);
    u32(4);
    expected += "main";
    // Bytecode is written as its u64 size followed by the raw bytes.
    u64(3);
    expected.append(reinterpret_cast<const char*>(code), 3);
    // The key ends with the description's address, so it identifies a description object and not
    // only its texts.
    u64(reinterpret_cast<std::uintptr_t>(&desc));

    EXPECT_EQ(fs::resource_system::shader_cache_key(req), expected);

    // Equal texts in another description are another program.
    fs::shader_desc twin = desc;
    fs::shader_request other = req;
    other.desc = &twin;
    EXPECT_NE(fs::resource_system::shader_cache_key(other), expected);
}

// Field widths follow from the masks: bit 0 render_target, 4 bits of levels, 7 bits of format,
// then 14 bits each for height and width. 1920 fits in 14 bits (at most 16383), and nothing is set
// above bit 39.
TEST(SystemTextureCacheKey, ShapeBits) {
    fs::texture_desc d;
    d.render_target = true;
    d.level_count = 3;
    d.pixel_format = fs::pixel_format::RGBA16F;  // 36
    d.width = 1920;
    d.height = 1080;
    const std::uint64_t key = fs::texture_cache::shape_key(d);
    EXPECT_EQ(key & 1u, 1u);
    EXPECT_EQ((key >> 1) & 0xF, 3u);
    EXPECT_EQ((key >> 5) & 0x7F, 36u);
    EXPECT_EQ((key >> 12) & 0x3FFF, 1080u);
    EXPECT_EQ((key >> 26) & 0x3FFF, 1920u);
    EXPECT_EQ(key >> 40, 0u);
}

// Under std140, scalars and two-component types align to their own size, while three- and
// four-component types, matrices and arrays align to 16. Each array element takes 16 bytes, so
// three floats span 48. Native layout aligns to 1 and packs elements tightly, so three int2 span
// 24. Type codes 0 and 10 are outside the table and give align 1, size 0.
TEST(SystemUniformLayout, AlignmentAndSizeTable) {
    struct row {
        std::int32_t layout, type;
        std::uint16_t count;
        std::uint32_t align, size;
    };
    const row rows[] = {
        {fs::uniform_layout_std140, fs::uniform_type_float, 1, 4, 4},
        {fs::uniform_layout_std140, fs::uniform_type_int, 0, 4, 4},  // 0 counts as 1
        {fs::uniform_layout_std140, fs::uniform_type_float2, 1, 8, 8},
        {fs::uniform_layout_std140, fs::uniform_type_int3, 1, 16, 12},
        {fs::uniform_layout_std140, fs::uniform_type_float4, 1, 16, 16},
        {fs::uniform_layout_std140, fs::uniform_type_mat4, 1, 16, 64},
        {fs::uniform_layout_std140, fs::uniform_type_float, 3, 16, 48},
        {fs::uniform_layout_std140, fs::uniform_type_int4, 4, 16, 64},
        {fs::uniform_layout_std140, fs::uniform_type_mat4, 2, 16, 128},
        {fs::uniform_layout_native, fs::uniform_type_float, 1, 1, 4},
        {fs::uniform_layout_native, fs::uniform_type_float3, 1, 1, 12},
        {fs::uniform_layout_native, fs::uniform_type_int2, 3, 1, 24},
        {fs::uniform_layout_native, fs::uniform_type_mat4, 2, 1, 128},
        {fs::uniform_layout_std140, 0, 1, 1, 0},
        {fs::uniform_layout_native, 10, 1, 1, 0},
    };
    for (const auto& r : rows) {
        const auto span = fs::uniform_layout_span(r.layout, r.type, r.count);
        EXPECT_EQ(span.align, r.align) << "layout " << r.layout << " type " << r.type << " count " << r.count;
        EXPECT_EQ(span.size, r.size) << "layout " << r.layout << " type " << r.type << " count " << r.count;
    }
}

TEST(SystemPixelFormats, TableEndsAndSpecialRows) {
    // Values outside the format table map to all-zero GL formats instead of failing.
    for (int v : {0, 42, -1, 1000}) {
        const auto f = fs::gl_format_of(v);
        EXPECT_EQ(f.internal_format, 0u) << v;
        EXPECT_EQ(f.format, 0u) << v;
        EXPECT_EQ(f.type, 0u) << v;
    }
    // BGRA8 keeps an RGBA8 internal format and differs only in the upload format.
    const auto bgra = fs::gl_format_of(fs::pixel_format::BGRA8);
    EXPECT_EQ(bgra.internal_format, static_cast<std::uint32_t>(GL_RGBA8));
    EXPECT_EQ(bgra.format, static_cast<std::uint32_t>(GL_BGRA));
    const auto r8 = fs::gl_format_of(1);
    EXPECT_EQ(r8.internal_format, static_cast<std::uint32_t>(GL_R8));
    const auto ds = fs::gl_format_of(fs::pixel_format::DEPTH_STENCIL);
    EXPECT_EQ(ds.internal_format, static_cast<std::uint32_t>(GL_DEPTH24_STENCIL8));
    EXPECT_EQ(ds.type, static_cast<std::uint32_t>(GL_UNSIGNED_INT_24_8));
    const auto f11 = fs::gl_format_of(fs::pixel_format::RG11B10F);
    EXPECT_EQ(f11.internal_format, static_cast<std::uint32_t>(GL_R11F_G11F_B10F));
    // The small integer codes of filters, wraps and targets map to the GL enums checked here.
    EXPECT_EQ(fs::gl_filter(5), static_cast<std::uint32_t>(GL_LINEAR_MIPMAP_LINEAR));
    EXPECT_EQ(fs::gl_wrap(2), static_cast<std::uint32_t>(GL_CLAMP_TO_BORDER));
    EXPECT_EQ(fs::gl_texture_target(2), static_cast<std::uint32_t>(GL_TEXTURE_RECTANGLE));
}

TEST(SystemPixelFormats, ByteEstimate) {
    struct row {
        fs::pixel_format f;
        std::uint64_t bytes;
    };
    // The texture is 20x10 = 200 texels, so each estimate is 200 times the bytes per texel: 1 for
    // R8, 2 for R16F, 4 for RGBA8, 8 for RGBA16F and RG32F, 16 for RGBA32F.
    for (const row& r : {row{fs::pixel_format::R8, 200}, row{fs::pixel_format::R16F, 400},
                         row{fs::pixel_format::RGBA16F, 1600}, row{fs::pixel_format::RGBA32F, 3200},
                         row{fs::pixel_format::RGBA8, 800}, row{fs::pixel_format::RG32F, 800}}) {
        fs::texture_desc d;
        d.width = 20;
        d.height = 10;
        d.pixel_format = r.f;
        EXPECT_EQ(fs::texture_byte_estimate(d), r.bytes) << static_cast<int>(r.f);
    }
}
