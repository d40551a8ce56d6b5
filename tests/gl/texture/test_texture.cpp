/*
 * Tests texture_2d_gl, texture_3d and the free helpers bytes_per_pixel and image_row_bytes. The
 * pure tests need no context. The rest run under gl_test: they upload known patterns through
 * upload_u8, upload_u16, upload_float, upload_10bit, upload_image or allocate, then read the
 * storage back and compare. To tell an in-place update from re-specified storage, the tests first
 * change the min filter directly in GL. Re-specifying sets the texture's own filters again, while
 * an in-place update leaves the changed value. Several tests also check that the caller's
 * pixel-store state and the active texture unit survive.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "gl/texture.h"
#include "gl/texture_utils.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::gl_test;

namespace {

// Reads a level-0 parameter of whatever texture is bound to GL_TEXTURE_2D on the active unit, so
// the caller must have bound the texture under test.
GLint level_param(GLenum what) {
    GLint v = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what, &v);
    return v;
}

// Binds t first, which also leaves it bound for any level_param call that follows.
GLint min_filter_of(texture_2d_gl& t) {
    t.bind();
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    return v;
}

// Channel count for the three formats the round trips use; anything other than GL_RED or GL_RGB
// counts as four.
int channels_of(int format) { return format == GL_RED ? 1 : (format == GL_RGB ? 3 : 4); }

// Fills count values with offset + i * step, cast to T, so narrow types wrap. For uint8 with step
// 7 and offset 3, i = 40 gives 283, stored as 27.
template <typename T>
std::vector<T> pattern(std::size_t count, T step, T offset) {
    std::vector<T> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = static_cast<T>(offset + static_cast<T>(i) * step);
    }
    return v;
}

} // namespace

// --- pure ---------------------------------------------------------------------------------

TEST(BytesPerPixel, FormatAndType) {
    struct row {
        int format, type, bytes;
    };
    // Format 0 is expected to count as one channel, and an unlisted format such as GL_RG to give
    // 0. Type 0 with GL_RGBA gives 4, and the packed type gives 4 for the whole pixel.
    const row rows[] = {
        {0, GL_UNSIGNED_BYTE, 1},           {GL_RED, GL_FLOAT, 4},
        {GL_RGB, GL_UNSIGNED_SHORT, 6},     {GL_BGR, GL_UNSIGNED_BYTE, 3},
        {GL_RGBA, GL_FLOAT, 16},            {GL_BGRA, GL_UNSIGNED_SHORT, 8},
        {GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4},  // one byte a channel for packed types
        {GL_RG, GL_FLOAT, 0},               {GL_RGBA, 0, 4},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(bytes_per_pixel(r.format, r.type), r.bytes) << r.format << " " << r.type;
    }
}

TEST(ImageRowBytes, ByLayoutCode) {
    struct row {
        image_layout layout;
        int bytes;
    };
    // Worked values from the rows below. Code 5 with 100 pixels needs three groups of 48, so 3 *
    // 128 = 384. Code 8 with 10 pixels is 360 bits, rounded up to 12 words, so 48 bytes. Code 6
    // returns 20 for 10 pixels despite the given 999. Code 7 gives 16 bytes per four-channel
    // pixel, code 17 six per three-channel pixel, and code 1 without row bytes three.
    const row rows[] = {
        // Code 5 packs 48 pixels into 128 bytes; a row starts a new group for the 49th.
        {{48, 1, 4, 0, 5}, 128},
        {{49, 1, 4, 0, 5}, 256},
        {{100, 1, 4, 0, 5}, 384},
        {{10, 1, 4, 999, 6}, 20},
        // Code 8: 36 bits a pixel in whole 32-bit words (8 pixels are 9 words, 9 take 11).
        {{8, 1, 4, 0, 8}, 36},
        {{9, 1, 4, 0, 8}, 44},
        {{10, 1, 4, 0, 8}, 48},
        {{10, 1, 1, 0, 13}, 20},
        {{10, 1, 1, 0, 14}, 10},
        {{10, 1, 4, 64, 1}, 64},  // other codes: row bytes when given
        {{10, 1, 4, 0, 7}, 160},
        {{10, 1, 3, 0, 17}, 60},
        {{10, 1, 3, 0, 1}, 30},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(image_row_bytes(r.layout), r.bytes) << "code " << r.layout.code;
    }
}

// --- round trips ----------------------------------------------------------------------------

class TextureRoundTrip : public gl_test {};

TEST_F(TextureRoundTrip, EightBitAllChannelCountsAtOddWidths) {
    for (int format : {GL_RED, GL_RGB, GL_RGBA}) {
        // Widths 7 and 13 make row byte counts of 7 and 39 that are not multiples of four, which
        // exercises the unpack and pack alignment handling.
        for (auto [w, h] : {std::pair{7, 5}, std::pair{13, 3}, std::pair{1, 1}}) {
            const std::size_t n = static_cast<std::size_t>(w * h * channels_of(format));
            // Values run 3, 10, 17 and so on, wrapping mod 256, so neighbouring bytes differ and a
            // channel swap or shift would show.
            const auto data = pattern<std::uint8_t>(n, 7, 3);
            texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
            tex.upload_u8(w, h, data, format);
            std::vector<std::uint8_t> back(n, 0xEE);  // exactly sized: ASan sees any overrun
            ASSERT_TRUE(tex.download(back.data(), GL_UNSIGNED_BYTE));
            EXPECT_EQ(back, data) << "format " << format << " " << w << "x" << h;
        }
    }
}

TEST_F(TextureRoundTrip, SixteenBitAllChannelCountsAtOddWidths) {
    // RGB defaults to a signed normalized format (one bit less); RGB16 keeps every bit.
    for (auto [format, internal] : {std::pair{GL_RED, -1}, std::pair{GL_RGB, int(GL_RGB16)}, std::pair{GL_RGBA, -1}}) {
        // Nine 16-bit pixels make rows of 18, 54 or 72 bytes; the first two are not multiples of
        // four.
        const int w = 9;
        const int h = 3;
        const std::size_t n = static_cast<std::size_t>(w * h * channels_of(format));
        // Step 2399 spreads values over the 16-bit range with wrap-around, so both high and low
        // bits are exercised.
        const auto data = pattern<std::uint16_t>(n, 2399, 1);
        texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
        tex.upload_u16(w, h, data, format, internal);
        std::vector<std::uint16_t> back(n, 0xEEEE);
        ASSERT_TRUE(tex.download(back.data(), GL_UNSIGNED_SHORT));
        EXPECT_EQ(back, data) << "format " << format;
    }
}

TEST_F(TextureRoundTrip, SixteenBitRgbDefaultLosesTheLowestBit) {
    // The default storage for 16-bit RGB is signed normalized: 15 bits for values >= 0.
    const std::vector<std::uint16_t> data = {0, 1000, 65535, 32768, 3, 4};
    // Two RGB pixels from six values; 0 and 65535 must come back exactly, the others within one
    // step.
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    tex.upload_u16(2, 1, data, GL_RGB);
    EXPECT_EQ(tex.internal_format(), GL_RGB16_SNORM);
    std::vector<std::uint16_t> back(data.size());
    ASSERT_TRUE(tex.download(back.data(), GL_UNSIGNED_SHORT));
    for (std::size_t i = 0; i < data.size(); ++i) {
        EXPECT_NEAR(back[i], data[i], 1) << i;
    }
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2], 65535);
}

TEST_F(TextureRoundTrip, FloatAllChannelCountsAtOddWidths) {
    for (int format : {GL_RED, GL_RGB, GL_RGBA}) {
        const int w = 11;
        const int h = 7;
        const std::size_t n = static_cast<std::size_t>(w * h * channels_of(format));
        auto data = pattern<float>(n, 0.125f, -3.0f);
        // A tiny and a large value check that the round trip keeps full 32-bit floats rather than
        // a shorter storage format.
        data[1] = 1e-7f;
        data[2] = 12345.678f;
        texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
        tex.upload_float(w, h, data, format);
        std::vector<float> back(n, -1.0f);
        // Reads back through the texture_utils helper that takes the texture object instead of
        // explicit dimensions.
        ASSERT_TRUE(texture_utils::download(tex, back.data()));
        EXPECT_EQ(back, data) << "format " << format;
    }
}

TEST_F(TextureRoundTrip, BgraOrderAndPackedTenBit) {
    const std::vector<std::uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    // Three RGBA pixels are uploaded. Read back with four channels and false, each pixel has its
    // first and third bytes swapped, as the expected vector shows.
    tex.upload_u8(3, 1, rgba, GL_RGBA);
    EXPECT_EQ(tex.type(), GL_UNSIGNED_BYTE);  // sent as 8_8_8_8_REV, recorded as bytes
    std::vector<std::uint8_t> bgra(12);
    ASSERT_TRUE(texture_utils::download(tex.id(), 3, 1, 4, bgra.data(), GL_UNSIGNED_BYTE, false));
    EXPECT_EQ(bgra, (std::vector<std::uint8_t>{30, 20, 10, 40, 70, 60, 50, 80, 110, 100, 90, 120}));

    // BGRA words with 2:10:10:10 packing come back unchanged through the same packing.
    const std::vector<std::uint32_t> words = {0xC00FFC01u, 0x40100401u, 0x3FFFFFFFu};
    texture_2d_gl packed("p", GL_NEAREST, GL_NEAREST);
    packed.upload_10bit(3, 1, words, GL_BGRA);
    // Packed words select GL_RGB10_A2 storage, and the packed type is recorded as the texture's
    // type.
    EXPECT_EQ(packed.internal_format(), GL_RGB10_A2);
    EXPECT_EQ(packed.type(), GL_UNSIGNED_INT_2_10_10_10_REV);
    std::vector<std::uint32_t> back(3);
    ASSERT_TRUE(texture_utils::download(packed.id(), 3, 1, 4, back.data(), GL_UNSIGNED_INT_2_10_10_10_REV, false));
    EXPECT_EQ(back, words);
}

// --- upload rules ---------------------------------------------------------------------------

class TextureUpload : public gl_test {};

TEST_F(TextureUpload, ZeroSizeChangesNothing) {
    // An unusual alignment of 8 shows whether an empty upload touches the unpack state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    const std::vector<float> data(16, 1.0f);
    // Zero width or zero height must leave no storage and no recorded type.
    tex.upload_float(0, 4, data, GL_RGBA);
    tex.upload_float(4, 0, data, GL_RGBA);
    EXPECT_TRUE(tex.empty());
    EXPECT_EQ(tex.width(), 0);
    EXPECT_EQ(tex.type(), 0);
    EXPECT_EQ(get_int(GL_UNPACK_ALIGNMENT), 8);
}

TEST_F(TextureUpload, UnpackStateIsRestored) {
    // Non-default row length and skips would make GL read from the wrong offsets. The readback
    // matching data shows both uploads read all 45 bytes correctly, and the checks after them show
    // the caller's values are back.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    const std::vector<std::uint8_t> data(5 * 3 * 3, 9);
    tex.upload_u8(5, 3, data, GL_RGB);  // odd row bytes: read with the texture's alignment 1
    tex.upload_u8(5, 3, data, GL_RGB);  // and again in place
    EXPECT_EQ(get_int(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(get_int(GL_UNPACK_ROW_LENGTH), 3);
    EXPECT_EQ(get_int(GL_UNPACK_SKIP_ROWS), 2);
    EXPECT_EQ(get_int(GL_UNPACK_SKIP_PIXELS), 1);
    std::vector<std::uint8_t> back(data.size());
    ASSERT_TRUE(tex.download(back.data(), GL_UNSIGNED_BYTE));
    EXPECT_EQ(back, data);
}

TEST_F(TextureUpload, SameShapeWithDataUpdatesInPlace) {
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    std::vector<float> a(3 * 2 * 4, 0.25f);
    tex.upload_float(3, 2, a, GL_RGBA);
    // The name is kept so the in-place update can be compared against it.
    const GLuint name = tex.id();
    // Allocating new storage would set the filters again; an in-place update does not.
    tex.bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);

    std::vector<float> b(a.size(), 0.75f);
    // Same width, height, format and internal format with data: the expected path is an in-place
    // update.
    tex.upload_float(3, 2, b, GL_RGBA);
    EXPECT_EQ(tex.id(), name);
    EXPECT_EQ(min_filter_of(tex), GL_NEAREST);  // in place
    std::vector<float> back(b.size());
    ASSERT_TRUE(tex.download(back.data(), GL_FLOAT));
    EXPECT_EQ(back, b);
}

TEST_F(TextureUpload, OtherShapeOrNoDataRespecifiesUnderTheSameName) {
    struct step {
        int w, h, format, internal;
        bool with_data;
    };
    // Each step differs from the texture's state in one respect.
    const step steps[] = {
        {5, 2, GL_RGBA, -1, true},           // width
        {5, 4, GL_RGBA, -1, true},           // height
        {5, 4, GL_RGB, -1, true},            // format
        {5, 4, GL_RGB, GL_RGB16F, true},     // internal format
        {5, 4, GL_RGB, GL_RGB16F, false},    // no data
    };
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    tex.upload_float(3, 2, std::vector<float>(24, 0.5f), GL_RGBA);
    const GLuint name = tex.id();
    for (const auto& s : steps) {
        tex.bind();
        // Set before each step, so that the reset to GL_LINEAR below proves the storage was
        // re-specified.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        std::vector<float> data(static_cast<std::size_t>(s.w * s.h * channels_of(s.format)), 0.5f);
        // A null data pointer in the last step still re-specifies the storage at the step's size.
        tex.upload_float(s.w, s.h, s.with_data ? data.data() : nullptr, s.format, s.internal);
        EXPECT_EQ(tex.id(), name);
        EXPECT_EQ(min_filter_of(tex), GL_LINEAR) << s.w << "x" << s.h << " " << s.format;
        EXPECT_EQ(level_param(GL_TEXTURE_WIDTH), s.w);
        EXPECT_EQ(level_param(GL_TEXTURE_HEIGHT), s.h);
    }
    // The last two steps asked for GL_RGB16F, which the texture records.
    EXPECT_EQ(tex.internal_format(), GL_RGB16F);
}

TEST_F(TextureUpload, AllOnesPointerMeansNoData) {
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    tex.upload_float(2, 2, std::vector<float>(16, 0.5f), GL_RGBA);
    tex.bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // A pointer with every bit set counts as no data. The upload re-specifies storage without
    // dereferencing it, as the reset filter shows.
    const auto* none = reinterpret_cast<const float*>(~std::uintptr_t{0});
    tex.upload_float(2, 2, none, GL_RGBA);  // re-specified without data, never read
    EXPECT_EQ(min_filter_of(tex), GL_LINEAR);
}

TEST_F(TextureUpload, AllocateTwiceRespecifiesWithoutData) {
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    // allocate makes storage without data; a second call with identical parameters still
    // re-specifies rather than skipping.
    tex.allocate(4, 4, GL_UNSIGNED_BYTE, GL_RGBA);
    const GLuint name = tex.id();
    tex.bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    tex.allocate(4, 4, GL_UNSIGNED_BYTE, GL_RGBA);
    EXPECT_EQ(tex.id(), name);
    EXPECT_EQ(min_filter_of(tex), GL_LINEAR);
}

TEST_F(TextureUpload, AllocateChoosesTheFamilyByType) {
    struct row {
        int type, format, recorded, internal;
    };
    // Each row gives the requested type, the type the texture records and the internal format
    // chosen. 8_8_8_8_REV is recorded as bytes, 10_10_10_2 as the reversed packed type, and half
    // floats as GL_FLOAT with 32-bit float storage.
    const row rows[] = {
        {GL_UNSIGNED_BYTE, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8},
        {GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8},
        {GL_UNSIGNED_SHORT, GL_RED, GL_UNSIGNED_SHORT, GL_R16},
        {GL_UNSIGNED_INT_10_10_10_2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2},
        {GL_UNSIGNED_INT_2_10_10_10_REV, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2},
        {GL_FLOAT, GL_RGB, GL_FLOAT, GL_RGB32F},
        {GL_HALF_FLOAT, GL_RGBA, GL_FLOAT, GL_RGBA32F},
    };
    for (const auto& r : rows) {
        texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
        tex.allocate(3, 3, r.type, r.format);
        EXPECT_EQ(tex.type(), r.recorded) << r.type;
        EXPECT_EQ(tex.internal_format(), r.internal) << r.type;
        EXPECT_EQ(level_param(GL_TEXTURE_INTERNAL_FORMAT), r.internal) << r.type;
    }
}

TEST_F(TextureUpload, DefaultInternalFormats) {
    struct row {
        const char* family;
        int format;
        int internal;
    };
    // BGR and BGRA orders map to RGB and RGBA storage; 16-bit RGB is the one case given signed
    // normalized storage.
    const row rows[] = {
        {"u8", GL_RED, GL_R8},        {"u8", GL_BGRA, GL_RGBA8},        {"u8", GL_BGR, GL_RGB8},
        {"u16", GL_RED, GL_R16},      {"u16", GL_RGBA, GL_RGBA16},      {"u16", GL_RGB, GL_RGB16_SNORM},
        {"float", GL_RED, GL_R32F},   {"float", GL_BGRA, GL_RGBA32F},   {"float", GL_RGB, GL_RGB32F},
        {"10bit", GL_RGBA, GL_RGB10_A2},
    };
    for (const auto& r : rows) {
        texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
        // A 2 by 2 image with four channels needs 16 values; the 10-bit family packs a pixel into
        // one word, so it takes 4.
        const std::string f = r.family;
        if (f == "u8") {
            tex.upload_u8(2, 2, std::vector<std::uint8_t>(16, 1), r.format);
        } else if (f == "u16") {
            tex.upload_u16(2, 2, std::vector<std::uint16_t>(16, 1), r.format);
        } else if (f == "float") {
            tex.upload_float(2, 2, std::vector<float>(16, 1.0f), r.format);
        } else {
            tex.upload_10bit(2, 2, std::vector<std::uint32_t>(4, 1), r.format);
        }
        EXPECT_EQ(tex.internal_format(), r.internal) << f << " " << r.format;
        // OpenGL accepted it with that storage.
        EXPECT_EQ(level_param(GL_TEXTURE_INTERNAL_FORMAT), r.internal) << f << " " << r.format;
    }
}

TEST_F(TextureUpload, TenBitSingleChannelRecordsEightBitStorage) {
    // OpenGL refuses packed 10-bit words for a one-channel format; only the recorded
    // choice is checked here.
    texture_2d_gl tex("t", GL_LINEAR, GL_LINEAR);
    // The texture records GL_R8 and the packed type. GL raises GL_INVALID_OPERATION, which
    // glGetError below reads and clears.
    tex.upload_10bit(2, 2, std::vector<std::uint32_t>(4, 1), GL_RED);
    EXPECT_EQ(tex.internal_format(), GL_R8);
    EXPECT_EQ(tex.type(), GL_UNSIGNED_INT_2_10_10_10_REV);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(TextureUpload, ReleaseResetAndMemorySize) {
    texture_2d_gl tex("colour", GL_LINEAR, GL_NEAREST);
    EXPECT_STREQ(tex.name(), "colour");
    EXPECT_EQ(tex.min_filter(), GL_LINEAR);
    EXPECT_EQ(tex.mag_filter(), GL_NEAREST);
    tex.upload_u16(5, 3, std::vector<std::uint16_t>(5 * 3 * 4, 7), GL_RGBA);
    // Five by three RGBA pixels at two bytes a channel: 5 * 3 * 8 = 120 bytes.
    EXPECT_EQ(tex.memory_size(), 5u * 3u * 8u);
    const GLuint name = tex.id();
    // release deletes the GL texture and zeroes the size and memory count; a second release has
    // nothing to delete.
    tex.release();
    EXPECT_TRUE(tex.empty());
    EXPECT_EQ(tex.width(), 0);
    EXPECT_EQ(tex.memory_size(), 0u);
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
    tex.release();  // nothing to delete: still fine

    tex.upload_u8(2, 2, std::vector<std::uint8_t>(16, 1), GL_RGBA);
    const GLuint kept = tex.id();
    tex.reset();  // forgets without deleting
    EXPECT_TRUE(tex.empty());
    EXPECT_EQ(tex.height(), 0);
    EXPECT_EQ(glIsTexture(kept), GL_TRUE);
    // reset left the name alive, so the test deletes it itself.
    glDeleteTextures(1, &kept);
}

TEST_F(TextureUpload, SetFilterAndFactories) {
    // Both factories return pointers; a null name reads back as the empty string.
    auto unique = texture_2d_gl::create("u", GL_NEAREST);
    auto shared = texture_2d_gl::create_shared(nullptr, GL_LINEAR);
    EXPECT_STREQ(unique->name(), "u");
    EXPECT_STREQ(shared->name(), "");
    EXPECT_EQ(unique->mag_filter(), GL_NEAREST);
    EXPECT_EQ(shared->min_filter(), GL_LINEAR);
    // Before any upload the texture reports GL_BGR and GL_RGBA8 as its format and internal format.
    EXPECT_EQ(unique->format(), GL_BGR);
    EXPECT_EQ(unique->internal_format(), GL_RGBA8);

    unique->upload_u8(1, 1, std::vector<std::uint8_t>(4, 1), GL_RGBA);
    unique->set_filter(GL_LINEAR, GL_NEAREST);
    EXPECT_EQ(unique->min_filter(), GL_LINEAR);
    EXPECT_EQ(min_filter_of(*unique), GL_LINEAR);
    GLint mag = 0;
    // min_filter_of left the texture bound, so this reads its mag filter.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(mag, GL_NEAREST);

    unique->bind_unit(3);
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    EXPECT_EQ(get_int(GL_TEXTURE_BINDING_2D), static_cast<GLint>(unique->id()));
    // Puts unit 0 back as the active unit for the code that follows.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(TextureUpload, ImageLayoutDefaultCodeIsEightBitBgr) {
    // Code 0 with three channels: 8-bit BGR rows.
    const std::vector<std::uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    // Three BGR pixels in a single row with code 0 and no row bytes given.
    tex.upload_image({3, 1, 3, 0, 0}, bgr.data());
    EXPECT_EQ(tex.format(), GL_BGR);
    EXPECT_EQ(tex.internal_format(), GL_RGBA8);
    std::vector<std::uint8_t> rgb(9);
    // With three channels and true, the BGR bytes come back in RGB order, each pixel reversed.
    ASSERT_TRUE(texture_utils::download(tex.id(), 3, 1, 3, rgb.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

// --- 3D -------------------------------------------------------------------------------------

TEST_F(TextureUpload, Cube3dUploadInPlaceAndResize) {
    // A new texture_3d is empty and defaults to linear filtering.
    texture_3d cube;
    EXPECT_TRUE(cube.empty());
    EXPECT_EQ(cube.min_filter(), GL_LINEAR);
    auto data = pattern<float>(2 * 2 * 2 * 3, 0.5f, 0.0f);
    // upload takes the edge length; a 2 * 2 * 2 cube of RGB floats is 24 values.
    cube.upload(2, data, GL_RGB);
    ASSERT_FALSE(cube.empty());
    const GLuint name = cube.id();
    EXPECT_EQ(cube.size(), 2);
    // Eight texels of three 4-byte floats: 96 bytes.
    EXPECT_EQ(cube.memory_size(), 8u * 12u);

    // Reads level 0 of the bound 3D texture straight from GL with pack alignment 1, expecting n *
    // n * n RGB floats.
    const auto read_back = [&](std::size_t n) {
        std::vector<float> back(n * n * n * 3);
        cube.bind();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_FLOAT, back.data());
        return back;
    };
    EXPECT_EQ(read_back(2), data);
    GLint internal = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(internal, GL_RGB32F);

    for (auto& v : data) {
        v += 1.0f;
    }
    // Same edge length with new data: the name must not change.
    cube.upload(2, data, GL_RGB);
    EXPECT_EQ(cube.id(), name);  // same size: in place
    EXPECT_EQ(read_back(2), data);

    const auto bigger = pattern<float>(3 * 3 * 3 * 3, 0.25f, 0.0f);
    // A larger edge length re-specifies the storage as a 3 by 3 by 3 cube.
    cube.upload(3, bigger, GL_RGB);
    EXPECT_EQ(cube.size(), 3);
    EXPECT_EQ(read_back(3), bigger);
    // bind_unit leaves unit 1 active, so the binding query sees the cube; unit 0 is restored
    // afterwards.
    cube.bind_unit(1);
    EXPECT_EQ(get_int(GL_TEXTURE_BINDING_3D), static_cast<GLint>(cube.id()));
    glActiveTexture(GL_TEXTURE0);
    cube.release();
    EXPECT_TRUE(cube.empty());
}
