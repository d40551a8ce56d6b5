// Texture slots and their GL storage, with and without direct state access.
#include <GL/glew.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/resource_system.h"
#include "system/texture_cache.h"
#include "tests/system/common/gl_readback.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;
using huevane::test::read_rgba8;

namespace {

// Builds an RGBA8, nearest-filtered description of the given size, with optional texels and a
// fixed label for log matching.
fs::texture_desc rgba8_desc(int w, int h, const void* data = nullptr, std::uint64_t size = 0) {
    fs::texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = fs::pixel_format::RGBA8;
    d.min_filter = d.mag_filter = fs::filter_nearest;
    d.data = data;
    d.data_size = size;
    d.label = "test texture";
    return d;
}

// Byte i is seed + 7*i modulo 256, so different seeds give different images of w*h*4 bytes.
std::vector<std::uint8_t> pattern(int w, int h, std::uint8_t seed) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return p;
}

// Each test runs once with direct state access on and once with it off. The switch is set before
// the context and the resource system are created.
class SystemTextures : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fs::set_direct_state_access_enabled(GetParam());
        context = huevane::test::make_current_context();
        ASSERT_TRUE(context);
        resources = std::make_unique<fs::resource_system>();
        // Registers the cache with the resource system, so releases of shared textures go to it.
        cache = std::make_unique<fs::texture_cache>(*resources, 1024 * 1024, 3);
        resources->set_texture_cache(cache.get());
    }

    // Declared first, the log capture is constructed before the context and resources and
    // destroyed after them.
    huevane::test::log_capture log;
    std::unique_ptr<fenk::gl::opengl_context> context;
    std::unique_ptr<fs::resource_system> resources;
    std::unique_ptr<fs::texture_cache> cache;
};

INSTANTIATE_TEST_SUITE_P(Paths, SystemTextures, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "dsa" : "no_dsa"; });

} // namespace

// A slot holds two GL names and an index to the current one. After creation both hold the texels,
// the reference count is 1, and the description no longer points at the caller's data.
TEST_P(SystemTextures, NewTextureGivesBothNamesTheSameTexels) {
    const auto texels = pattern(3, 2, 11);
    const fs::resource_handle h = resources->new_texture(rgba8_desc(3, 2, texels.data(), texels.size()));
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(resources->texture_exists(h));
    EXPECT_TRUE(resources->is_texture_ready(h));
    const auto rec = resources->texture_slot(h);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->ref_count, 1);
    EXPECT_EQ(rec->label, "test texture");
    EXPECT_EQ(rec->desc.data, nullptr);
    EXPECT_EQ(resources->gl_texture_id(h), rec->gl_ids[rec->current]);
    EXPECT_NE(rec->gl_ids[0], rec->gl_ids[1]);
    for (GLuint id : rec->gl_ids) {
        EXPECT_EQ(read_rgba8(id, 3, 2), texels);
    }

    // Single-channel rows of odd width are tightly packed too.
    const std::vector<std::uint8_t> r8 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    fs::texture_desc d = rgba8_desc(3, 3, r8.data(), r8.size());
    d.pixel_format = fs::pixel_format::R8;
    const fs::resource_handle hr = resources->new_texture(d);
    ASSERT_NE(hr, 0u);
    const auto back = read_rgba8(resources->gl_texture_id(hr), 3, 3);
    for (std::size_t i = 0; i < r8.size(); ++i) {
        // Read back as RGBA, each R8 value sits in the red byte at i*4.
        EXPECT_EQ(back[i * 4], r8[i]) << i;
    }
}

TEST_P(SystemTextures, SameShapeUpdateWritesOnlyTheCurrentNameAndSwapAlternates) {
    const auto first = pattern(2, 2, 1);
    fs::texture_desc d = rgba8_desc(2, 2, first.data(), first.size());
    d.swap_on_update = true;
    const fs::resource_handle h = resources->new_texture(d);
    const auto names = resources->texture_slot(h)->gl_ids;

    std::vector<GLuint> written;
    // With swap_on_update, each update writes the name that is not current and then makes it
    // current. Because the first write goes to names[1], the writes alternate names[1], names[0],
    // names[1].
    for (int i = 0; i < 4; ++i) {
        const auto next = pattern(2, 2, static_cast<std::uint8_t>(50 + i));
        d.data = next.data();
        d.data_size = next.size();
        ASSERT_EQ(resources->update_texture(h, d), h);
        const auto rec = resources->texture_slot(h);
        EXPECT_EQ(rec->gl_ids, names) << "storage must be kept";
        const GLuint current = resources->gl_texture_id(h);
        written.push_back(current);
        EXPECT_EQ(read_rgba8(current, 2, 2), next);
        const GLuint other = current == names[0] ? names[1] : names[0];
        // The name that was current before the update keeps its old texels.
        EXPECT_NE(read_rgba8(other, 2, 2), next) << "the displayed texture must not be written";
    }
    EXPECT_EQ(written[0], names[1]);
    EXPECT_EQ(written[1], names[0]);
    EXPECT_EQ(written[2], names[1]);

    // Without texels nothing is uploaded, with swap the other name becomes current anyway.
    d.data = nullptr;
    d.data_size = 0;
    const GLuint before = resources->gl_texture_id(h);
    EXPECT_EQ(resources->update_texture(h, d), h);
    EXPECT_NE(resources->gl_texture_id(h), before);
}

// Without swap every update writes the same current name, and the name does not change.
TEST_P(SystemTextures, UpdateWithoutSwapWritesTheSameName) {
    const auto first = pattern(2, 2, 1);
    fs::texture_desc d = rgba8_desc(2, 2, first.data(), first.size());
    const fs::resource_handle h = resources->new_texture(d);
    const GLuint id = resources->gl_texture_id(h);
    const auto next = pattern(2, 2, 99);
    d.data = next.data();
    d.data_size = next.size();
    EXPECT_EQ(resources->update_texture(h, d), h);
    EXPECT_EQ(resources->gl_texture_id(h), id);
    EXPECT_EQ(read_rgba8(id, 2, 2), next);
}

TEST_P(SystemTextures, ChangedShapeRecreatesTheStorageUnderTheSameHandle) {
    struct change {
        const char* what;
        void (*apply)(fs::texture_desc&);
    };
    // Changes to size, format, type, filters or wraps all count as a new shape. Each one must
    // delete the old names and make new storage under the same handle.
    const change changes[] = {
        {"width", [](fs::texture_desc& d) { d.width = 5; }},
        {"height", [](fs::texture_desc& d) { d.height = 1; }},
        {"format", [](fs::texture_desc& d) { d.pixel_format = fs::pixel_format::RGBA16F; }},
        {"type", [](fs::texture_desc& d) { d.type = fs::texture_type_3d; d.depth = 2; }},
        {"min filter", [](fs::texture_desc& d) { d.min_filter = fs::filter_linear; }},
        {"mag filter", [](fs::texture_desc& d) { d.mag_filter = fs::filter_linear; }},
        {"wrap s", [](fs::texture_desc& d) { d.wrap_s = fs::wrap_repeat; }},
        {"wrap t", [](fs::texture_desc& d) { d.wrap_t = fs::wrap_mirrored_repeat; }},
        {"wrap r", [](fs::texture_desc& d) { d.wrap_r = fs::wrap_clamp_to_border; }},
    };
    for (const auto& c : changes) {
        const fs::resource_handle h = resources->new_texture(rgba8_desc(2, 2));
        const auto old_names = resources->texture_slot(h)->gl_ids;
        fs::texture_desc d = rgba8_desc(2, 2);
        c.apply(d);
        ASSERT_EQ(resources->update_texture(h, d), h) << c.what;
        const auto rec = resources->texture_slot(h);
        EXPECT_NE(rec->gl_ids, old_names) << c.what;
        EXPECT_EQ(glIsTexture(old_names[0]), GL_FALSE) << c.what << ": old storage must be deleted";
        EXPECT_EQ(rec->desc.width, d.width) << c.what;
        EXPECT_EQ(rec->desc.type, d.type) << c.what;
        EXPECT_EQ(rec->desc.wrap_r, d.wrap_r) << c.what;
        EXPECT_TRUE(resources->is_texture_ready(h)) << c.what;
        // Each round releases its texture, so the rounds do not add up.
        resources->release_texture(h);
    }
}

TEST_P(SystemTextures, StaleAndDoubleReleasedHandlesAreRefused) {
    const fs::resource_handle h = resources->new_texture(rgba8_desc(2, 2));
    const GLuint id = resources->gl_texture_id(h);
    resources->release_texture(h);
    EXPECT_FALSE(resources->texture_exists(h));
    EXPECT_EQ(resources->gl_texture_id(h), 0u);
    EXPECT_EQ(glIsTexture(id), GL_FALSE);
    // The handle is already dead, so nothing is released and the live count stays 0.
    resources->release_texture(h);  // second release: nothing happens
    EXPECT_EQ(resources->live_texture_count(), 0u);

    // The slot is reused under a new generation; the old handle stays dead.
    const fs::resource_handle again = resources->new_texture(rgba8_desc(2, 2));
    EXPECT_EQ(fs::handle_index(again), fs::handle_index(h));
    EXPECT_NE(again, h);
    EXPECT_FALSE(resources->texture_exists(h));
    // A stale handle cannot update the new texture in its slot. The call returns 0 and writes one
    // log line.
    EXPECT_EQ(resources->update_texture(h, rgba8_desc(4, 4)), 0u);
    EXPECT_EQ(log.count("resource_system::update_texture: invalid texture handle"), 1u);
    EXPECT_EQ(resources->texture_slot(again)->desc.width, 2) << "the stale update must not reach the new texture";
    EXPECT_EQ(resources->live_texture_count(), 1u);
    // Releasing the stale handle again must not free the texture now in that slot.
    resources->release_texture(h);
    EXPECT_TRUE(resources->texture_exists(again));
}

TEST_P(SystemTextures, ThreeDimensionalAndDepthStencilStorage) {
    // A 2x2x3 RGBA8 volume is 48 bytes. It is read back with the 3D target and its depth of 3.
    std::vector<std::uint8_t> texels(2 * 2 * 3 * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<std::uint8_t>(i);
    }
    fs::texture_desc d = rgba8_desc(2, 2, texels.data(), texels.size());
    d.type = fs::texture_type_3d;
    d.depth = 3;
    const fs::resource_handle h = resources->new_texture(d);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(read_rgba8(resources->gl_texture_id(h), 2, 2, GL_TEXTURE_3D, 3), texels);

    fs::texture_desc target = rgba8_desc(4, 4);
    target.render_target = true;
    // A render target with depth_stencil gets a separate depth-stencil texture: at least 16 depth
    // bits, 8 stencil bits, the same width, and deleted with the slot.
    target.depth_stencil = true;
    const fs::resource_handle t = resources->new_texture(target);
    const GLuint ds = resources->texture_slot(t)->depth_stencil;
    ASSERT_NE(ds, 0u);
    GLint depth_bits = 0;
    GLint stencil_bits = 0;
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, ds);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &depth_bits);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_STENCIL_SIZE, &stencil_bits);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_GE(depth_bits, 16);
    EXPECT_EQ(stencil_bits, 8);
    EXPECT_EQ(width, 4);
    resources->release_texture(t);
    EXPECT_EQ(glIsTexture(ds), GL_FALSE);
}

TEST_P(SystemTextures, BadDescriptionsAndShortDataAreRefusedWithALogLine) {
    // A zero width and an out-of-table format are both refused. Each writes one "invalid
    // description" line and leaves no slot behind.
    fs::texture_desc zero = rgba8_desc(0, 4);
    EXPECT_EQ(resources->new_texture(zero), 0u);
    fs::texture_desc bad_format = rgba8_desc(4, 4);
    bad_format.pixel_format = static_cast<fs::pixel_format>(42);
    EXPECT_EQ(resources->new_texture(bad_format), 0u);
    EXPECT_EQ(log.count("resource_system::new_texture: invalid description"), 2u);
    EXPECT_EQ(resources->live_texture_count(), 0u);

    // Too few bytes: the texture is made but nothing is read past the caller's buffer.
    const std::vector<std::uint8_t> short_data(4 * 4 * 4 - 1, 0xAB);
    const fs::resource_handle h = resources->new_texture(rgba8_desc(4, 4, short_data.data(), short_data.size()));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(log.count("texel data too small for 'test texture' (63 bytes given, 64 needed)"), 1u);
    EXPECT_NE(read_rgba8(resources->gl_texture_id(h), 4, 4)[0], 0xAB);
}

TEST_P(SystemTextures, PoolAtCapacityFailsWithTheLogLineAndRecovers) {
    std::vector<fs::resource_handle> handles;
    handles.reserve(fs::resource_system::default_texture_capacity);
    fs::texture_desc d = rgba8_desc(1, 1);
    // Fills every slot with a 1x1 texture, 16384 in all.
    for (std::size_t i = 0; i < fs::resource_system::default_texture_capacity; ++i) {
        handles.push_back(resources->new_texture(d));
        ASSERT_NE(handles.back(), 0u) << i;
    }
    d.label = "one too many";
    d.render_target = true;
    // The overflow attempt fails and its log line lists the capacity, size, format code,
    // render_target flag and label.
    EXPECT_EQ(resources->new_texture(d), 0u);
    EXPECT_EQ(log.count("resource_system::new_texture: failed to allocate texture slot (max_textures=16384, "
                        "size=1x1, format=22, render_target=true, label='one too many')"),
              1u);

    const fs::resource_handle freed = handles[100];
    resources->release_texture(freed);
    // The slot freed by releasing handles[100] takes the new texture, while the old handle stays
    // dead.
    const fs::resource_handle fresh = resources->new_texture(d);
    ASSERT_NE(fresh, 0u);
    EXPECT_FALSE(resources->texture_exists(freed));
    EXPECT_EQ(resources->gl_texture_id(freed), 0u);
    EXPECT_TRUE(resources->is_texture_ready(fresh));
}

TEST_P(SystemTextures, SharedTexturesGoToTheCacheAndTrimFreesTheSmallestBucketsFirst) {
    // Textures flagged shared go to the cache when their count reaches zero instead of being
    // freed.
    auto shared = [](int w, int h) {
        fs::texture_desc d = rgba8_desc(w, h);
        d.flags = fs::texture_flag_shared;
        return d;
    };
    // The cache in this fixture holds at most three entries.
    const fs::resource_handle small = resources->new_texture(shared(2, 2));
    const fs::resource_handle big_a = resources->new_texture(shared(16, 16));
    const fs::resource_handle big_b = resources->new_texture(shared(16, 16));
    for (auto h : {small, big_a, big_b}) {
        resources->release_texture(h);
        EXPECT_TRUE(resources->texture_exists(h)) << "a shared texture is cached, not freed";
        EXPECT_EQ(resources->texture_slot(h)->ref_count, 0);
    }
    EXPECT_EQ(cache->entry_count(), 3u);
    // Bytes are width*height*4: 16 for 2x2, 1024 for each 16x16.
    EXPECT_EQ(cache->total_bytes(), 16u + 1024u + 1024u);
    // A texture already cached at count 0 is not added again.
    resources->release_texture(small);  // count 0 and shared: unchanged
    EXPECT_TRUE(resources->texture_exists(small));
    EXPECT_EQ(cache->entry_count(), 3u);

    // The fourth entry finds the count within its limit; the fifth trims first, and the
    // trim takes one entry of the smallest bucket.
    const fs::resource_handle another = resources->new_texture(shared(8, 8));
    resources->release_texture(another);
    EXPECT_EQ(cache->entry_count(), 4u);
    EXPECT_TRUE(resources->texture_exists(small));
    const fs::resource_handle fifth = resources->new_texture(shared(4, 4));
    // Taken before the release, because small's slot is gone afterwards.
    const GLuint small_id = resources->texture_slot(small)->gl_ids[0];
    resources->release_texture(fifth);
    // The trim removed the smallest bucket's entry, the 16-byte texture, and deleted its GL name.
    EXPECT_FALSE(resources->texture_exists(small));
    EXPECT_EQ(glIsTexture(small_id), GL_FALSE);
    for (auto h : {big_a, big_b, another, fifth}) {
        EXPECT_TRUE(resources->texture_exists(h));
        EXPECT_TRUE(cache->contains(h));
    }
    EXPECT_EQ(cache->entry_count(), 4u);
    // What remains is two 16x16 textures, 8x8 = 256 and 4x4 = 64, so 2368 bytes.
    EXPECT_EQ(cache->total_bytes(), 1024u + 1024u + 256u + 64u);

    // A texture that is not shared is freed at once.
    const fs::resource_handle plain = resources->new_texture(rgba8_desc(2, 2));
    resources->release_texture(plain);
    EXPECT_FALSE(resources->texture_exists(plain));
    EXPECT_FALSE(cache->contains(plain));
}
