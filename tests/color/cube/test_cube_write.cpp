// Writing .cube files with Lut::write_cube, and the write-then-read round trip.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "color/lut.h"
#include "tests/color/cube/cube_test_util.h"

using cube_test::CubeTest;

namespace {

// Deterministic values in [lo, hi).
std::vector<float> pseudo_random(std::size_t count, float lo, float hi) {
    std::vector<float> v(count);
    std::uint32_t x = 12345;
    for (float& f : v) {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits of x over 2^24 give a fraction in [0, 1). For example, x >> 8 of 8388608
        // gives 0.5 and so the midpoint of lo and hi.
        f = lo + (hi - lo) * static_cast<float>(x >> 8) / 16777216.0f;
    }
    return v;
}

// glibc keeps the locale search path that LOCPATH names for the life of the process.
bool set_locale(const char* name) {
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking is paused so that memory glibc keeps after loading a locale is not reported at
    // exit.
    __lsan_disable();
#endif
    const bool ok = std::setlocale(LC_ALL, name) != nullptr;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return ok;
}

// printf follows the process LC_NUMERIC setting. In the C locale this gives the reference text,
// and under a German locale it shows whether that locale is active.
std::string c_format(float v) {
    char buf[128];
    std::snprintf(buf, sizeof(buf), "%1.6f", static_cast<double>(v));
    return buf;
}

} // namespace

// Size 2 gives 8 points of three floats, 24 values, written one line per point in array order
// after the header lines shown below.
TEST_F(CubeTest, TwoPointFileLayout) {
    std::vector<float> values(24, 0.0f);
    values[3] = 1.0f;
    values[4] = 0.5f;
    values[5] = -0.25f;
    values[23] = 0.1234567f;
    const auto path = m_dir / "out.cube";
    ASSERT_TRUE(Lut::write_cube(values.data(), 2, path.string(), 3, "Huevane export"));
    const std::string expected =
        "\n"
        "TITLE \"Huevane export\"\n"
        "\n"
        "LUT_3D_SIZE 2\n"
        "\n"
        "0.000000 0.000000 0.000000\n"
        "1.000000 0.500000 -0.250000\n"
        "0.000000 0.000000 0.000000\n"
        "0.000000 0.000000 0.000000\n"
        "0.000000 0.000000 0.000000\n"
        "0.000000 0.000000 0.000000\n"
        "0.000000 0.000000 0.000000\n"
        "0.000000 0.000000 0.123457\n";
    EXPECT_EQ(huevane::test::read_text(path), expected);
}

TEST_F(CubeTest, FourChannelsSkipTheFourth) {
    std::vector<float> values(32);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Dividing the index by 100 makes the first two written points 0.00 0.01 0.02 and 0.04
        // 0.05 0.06, since index 3 is a skipped fourth value of 9.
        values[i] = (i % 4 == 3) ? 9.0f : static_cast<float>(i) / 100.0f;
    }
    const auto path = m_dir / "rgba.cube";
    ASSERT_TRUE(Lut::write_cube(values.data(), 2, path.string(), 4, "t"));
    const std::string text = huevane::test::read_text(path);
    EXPECT_NE(text.find("\n0.000000 0.010000 0.020000\n0.040000 0.050000 0.060000\n"), std::string::npos);
    EXPECT_EQ(text.find("9.000000"), std::string::npos);
    Lut lut;
    ASSERT_TRUE(lut.load_slow(path.string(), false));
    // Read-back data holds three floats per point, so index 23 is point 7's blue. It comes from
    // source index 7 * 4 + 2 = 30, which holds 0.30.
    EXPECT_FLOAT_EQ(lut.get_data()[23], 0.30f);
}

TEST_F(CubeTest, RefusesMissingInputsWithoutCreatingAFile) {
    const std::vector<float> values(24, 0.5f);
    const auto path = m_dir / "none.cube";
    EXPECT_FALSE(Lut::write_cube(values.data(), 0, path.string(), 3, "t"));
    EXPECT_FALSE(Lut::write_cube(nullptr, 2, path.string(), 3, "t"));
    EXPECT_FALSE(Lut::write_cube(values.data(), 2, "", 3, "t"));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A missing parent folder is not created, so the write fails.
    EXPECT_FALSE(Lut::write_cube(values.data(), 2, (m_dir / "no" / "such" / "x.cube").string(), 3, "t"));
}

TEST_F(CubeTest, ReplacesAnExistingFile) {
    const auto path = file("old.cube", std::string(5000, 'x'));
    const std::vector<float> values(24, 0.25f);
    ASSERT_TRUE(Lut::write_cube(values.data(), 2, path, 3, "t"));
    const std::string text = huevane::test::read_text(path);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_EQ(text.size(), 1u + 10u + 1u + 14u + 1u + 8u * 27u);
}

TEST_F(CubeTest, NumbersMatchPrintfInTheCLocale) {
    std::vector<float> values = pseudo_random(3 * 8 * 8 * 8, -2.0f, 2.0f);
    // These are values near the half-unit of the sixth decimal, a negative one that printf prints
    // as -0.000000, a seven-digit integer part and one that rounds up to 1.000000. The writer must
    // agree with printf on each.
    values[0] = 0.0000005f;
    values[1] = 0.0000015f;
    values[2] = -0.0000004f;
    values[3] = 1234567.0f;
    values[4] = 0.9999996f;
    const auto path = m_dir / "fmt.cube";
    ASSERT_TRUE(Lut::write_cube(values.data(), 8, path.string(), 3, "t"));
    const std::string text = huevane::test::read_text(path);
    std::string expected = "\nTITLE \"t\"\n\nLUT_3D_SIZE 8\n\n";
    for (std::size_t i = 0; i < values.size(); i += 3) {
        expected += c_format(values[i]) + " " + c_format(values[i + 1]) + " " + c_format(values[i + 2]) + "\n";
    }
    EXPECT_EQ(text, expected);
}

TEST_F(CubeTest, DecimalPointIgnoresTheProcessLocale) {
    // Build a German locale for this process when the system has none installed.
    const auto locales = m_dir / "locales";
    std::filesystem::create_directories(locales);
    // Compiles de_DE UTF-8 into the test folder with its output discarded. LOCPATH points there
    // only if localedef exits with 0.
    const std::string command = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() +
                                " >/dev/null 2>&1";
    if (!set_locale("de_DE.UTF-8")) {
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", locales.c_str(), 1);
        }
        if (!set_locale("de_DE.UTF-8")) {
            GTEST_SKIP() << "no German locale available";
        }
    }
    // Since printf now writes a comma, finding no commas in the file shows that the writer ignores
    // the process locale.
    ASSERT_EQ(c_format(0.5f), "0,500000");  // the locale is in force for printf
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    // Also sets the C++ global locale from the environment, which stream-based formatting follows.
    // Leak checking is paused as in set_locale.
    std::locale::global(std::locale(""));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif

    const std::vector<float> values(24, 0.5f);
    const auto path = m_dir / "de.cube";
    ASSERT_TRUE(Lut::write_cube(values.data(), 2, path.string(), 3, "t"));
    const std::string text = huevane::test::read_text(path);
    EXPECT_NE(text.find("0.500000 0.500000 0.500000\n"), std::string::npos);
    EXPECT_EQ(text.find(','), std::string::npos);
    // And the reader takes "." under that locale too.
    Lut lut;
    ASSERT_TRUE(lut.load_slow(path.string(), false));
    EXPECT_EQ(lut.get_data()[7], 0.5f);

    // Restores both locales so that later tests in the process use '.' again.
    std::locale::global(std::locale::classic());
    set_locale("C");
}

TEST_F(CubeTest, RoundTripOf33Points) {
    const unsigned n = 33;
    // 3 x 33^3 = 107811 values, reaching past both ends of [0, 1].
    std::vector<float> values = pseudo_random(3 * n * n * n, -0.25f, 1.25f);
    const auto path = m_dir / "rt.cube";
    ASSERT_TRUE(Lut::write_cube(values.data(), n, path.string(), 3, "round trip"));
    Lut lut;
    ASSERT_TRUE(lut.load_slow(path.string(), false));
    EXPECT_EQ(lut.get_size(), n);
    ASSERT_EQ(lut.get_data().size(), values.size());
    int failures = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Six decimals: half a unit of the last place, plus the float's own rounding.
        if (std::fabs(lut.get_data()[i] - values[i]) > 5e-7f + 1.5e-7f && ++failures <= 3) {
            ADD_FAILURE() << i << ": " << values[i] << " came back as " << lut.get_data()[i];
        }
    }
    EXPECT_EQ(failures, 0);
    // Writing what was read gives the same file again.
    const auto again = m_dir / "rt2.cube";
    // Each read-back value prints to the same six decimals it came from, so the second file must
    // match the first byte for byte.
    ASSERT_TRUE(Lut::write_cube(lut.get_data().data(), n, again.string(), 3, "round trip"));
    EXPECT_EQ(huevane::test::read_text(again), huevane::test::read_text(path));
}
