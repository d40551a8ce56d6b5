// .cube exchange of the editor: an import bakes a readable 3D table into the grids as a
// history item and changes nothing otherwise; an export writes the grade as the filter
// applies it, on the CPU or on a hidden context of the exporting thread's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <unistd.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "color/lut.h"
#include "core/log.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/lut_exchange.h"
#include "src/eval/cpu_bridge.h"
#include "src/eval/opengl_bridge.h"
#include "tests/src/eval/eval_test_util.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "system/gl_context_state.h"
#include "tests/support/test_support.h"

using zem::DialogRenderer;
using zem::RemapData;

namespace {

std::filesystem::path temp_dir() {
    // Below the process's own temporary folder, which the test main removes at exit.
    auto d = huevane::test::temp_root() / "lut";
    std::filesystem::create_directories(d);
    return d;
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A table that swaps red and green; with `amount` below 1 it only moves part of the way,
// inside [0.05, 0.95].
std::filesystem::path swap_table(int n, float amount = 1.0f) {
    std::vector<float> v;
    const float lo = amount < 1.0f ? 0.05f : 0.0f;
    const float span = 1.0f - 2.0f * lo;
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                const float d = static_cast<float>(n - 1);
                const float rr = r / d, gg = g / d, bb = b / d;
                v.insert(v.end(), {lo + span * (rr + amount * (gg - rr)), lo + span * (gg + amount * (rr - gg)),
                                   lo + span * bb});
            }
        }
    }
    const auto p = temp_dir() / (amount < 1.0f ? "mild.cube" : "swap.cube");
    EXPECT_TRUE(Lut::write_cube(v.data(), static_cast<unsigned>(n), p.string(), 3, "swap"));
    return p;
}

std::array<std::string, 5> warp_strings(const RemapData& d) {
    return {d.m_warp->save_to_string(), d.m_cl1_warp->save_to_string(), d.m_cl2_warp->save_to_string(),
            d.m_hl1_warp->save_to_string(), d.m_hl2_warp->save_to_string()};
}

std::shared_ptr<DialogRenderer> make_renderer() {
    auto r = std::make_shared<DialogRenderer>(zem::PluginPlatform::Photoshop, std::make_shared<zem::CpuBridge>());
    r->m_remap_data = RemapData::create_default();
    return r;
}

void use_gpu_lut(bool on) {
    std::filesystem::create_directories(std::filesystem::path(zem::zem_config_path()).parent_path());
    zem::Config c = zem::get_zem_config(false);
    c.use_gpu_lut = on;
    zem::save_zem_config(c);
    ASSERT_EQ(zem::get_zem_config(false).use_gpu_lut, on);
}

// Exports on a thread of its own, which has no GL context (as the export task).
std::vector<float> export_read_back(RemapData& d, unsigned n, const std::string& name, bool* ok = nullptr) {
    const std::string path = (temp_dir() / name).string();
    bool written = false;
    std::thread([&] { written = zem::export_lut_file(d, path, n); }).join();
    if (ok != nullptr) {
        *ok = written;
    }
    Lut lut;
    if (!written || !lut.load_slow(path)) {
        ADD_FAILURE() << "export of " << name << " failed";
        return {};
    }
    EXPECT_EQ(lut.get_size(), n);
    return lut.get_data();
}

std::vector<float> rgba_of(const std::vector<float>& rgb) {
    std::vector<float> out;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 1.0f});
    }
    return out;
}

} // namespace

// --- import ----------------------------------------------------------------------------------

TEST(LutImport, UnreadableFilesChangeNothing) {
    const auto dir = temp_dir();
    write_text(dir / "text.cube", "this is not a table\n");
    write_text(dir / "size.cube", "LUT_3D_SIZE seventeen\n0 0 0\n");
    std::string one_d = "LUT_1D_SIZE 4\n";
    for (int i = 0; i < 4; ++i) {
        one_d += std::to_string(i / 3.0) + " " + std::to_string(i / 3.0) + " " + std::to_string(i / 3.0) + "\n";
    }
    write_text(dir / "oned.cube", one_d);
    // A shaper ahead of a whole table, as some grading tools write it.
    const std::string table = huevane::test::read_text(swap_table(2));
    write_text(dir / "shaper.cube", one_d + table);
    auto r = make_renderer();
    ASSERT_TRUE(r->import_lut(swap_table(9).string()));  // something to keep
    const auto before = warp_strings(*r->m_remap_data);
    const std::size_t history = r->m_remap_data->m_history.size();
    for (const char* name : {"missing.cube", "text.cube", "size.cube", "oned.cube", "shaper.cube"}) {
        EXPECT_FALSE(r->import_lut((dir / name).string())) << name;
        EXPECT_EQ(warp_strings(*r->m_remap_data), before) << name;
        EXPECT_EQ(r->m_remap_data->m_history.size(), history) << name;
        EXPECT_EQ(r->m_lut.get_size(), 0u) << name;
    }
}

// What a refused file is told as: each kind the reader refuses, in the person's words.
TEST(LutImport, ARefusedFileIsToldWhy) {
    const auto dir = temp_dir();
    const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct refusal {
        const char* name;
        std::string text;  // none: the file is not there, or a FIFO
        std::string reason;
        bool fifo = false;
    };
    const refusal cases[] = {
        {"missing.cube", "", "The file cannot be opened: No such file or directory."},
        {"fifo.cube", "", "The file cannot be opened: not a regular file (a FIFO).", true},
        {"oned.cube", "TITLE \"ramp\"\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n",
         "It is a 1-D table; only 3-D tables can be imported."},
        {"one.cube", "LUT_3D_SIZE 1\n0 0 0\n", "Its size 1 in line 1 is outside 2 to 256."},
        {"huge.cube", "# big\nLUT_3D_SIZE 300\n" + eight, "Its size 300 in line 2 is outside 2 to 256."},
        {"word.cube", "LUT_3D_SIZE seventeen\n" + eight, "Its size \"seventeen\" in line 1 is not a whole number from 2 to 256."},
        {"short.cube", "LUT_3D_SIZE 2\n" + eight.substr(0, 30),
         "It holds 5 rows where its LUT_3D_SIZE 2 needs 2 x 2 x 2 = 8."},
        {"text.cube", "this is not a table\n0 0 0\n", "It has no LUT_3D_SIZE line: it is not a 3-D table."},
        {"commented.cube", "# LUT_3D_SIZE 2\n" + eight, "It has no LUT_3D_SIZE line: it is not a 3-D table."},
        {"marked-oned.cube", "\xEF\xBB\xBFLUT_1D_SIZE 2\n0 0 0\n1 1 1\n",
         "It is a 1-D table; only 3-D tables can be imported."},
        {"nan.cube", "LUT_3D_SIZE 2\n" + eight.substr(0, 12) + "nan 1 0\n" + eight.substr(18),
         "Its entry 3 holds a value that is not a finite number: nan 1 0."},
        {"domain-words.cube", "LUT_3D_SIZE 2\nDOMAIN_MAX one one one\n" + eight,
         "Its domain line \"DOMAIN_MAX one one one\" does not hold finite numbers."},
        {"shaper.cube", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + eight,
         "It holds a 1-D shaper before its 3-D table; only a plain 3-D table can be imported."},
        {"long-domain.cube", "LUT_3D_SIZE 2\nDOMAIN_MAX one " + std::string(500, 'x') + "\n" + eight,
         "Its domain line \"DOMAIN_MAX one " + std::string(45, 'x') + "\u2026\" does not hold finite numbers."},
    };
    auto r = make_renderer();
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else if (!c.text.empty()) {
            write_text(path, c.text);
        }
        EXPECT_FALSE(r->import_lut(path.string())) << c.name;
        EXPECT_EQ(zem::cube_refusal_reason(path.string()), c.reason) << c.name;
    }
}

// Domains at the edge of float arithmetic through the import: refused with the reason the
// notification shows, the grids as they were; or used, every grid point finite.
TEST(LutImport, ADomainIsRefusedWithItsReasonOrUsedNeverNaN) {
    const auto dir = temp_dir();
    std::string swap;  // red and green swapped, 2 points per edge
    for (const char* row : {"0 0 0", "0 1 0", "1 0 0", "1 1 0", "0 0 1", "0 1 1", "1 0 1", "1 1 1"})
        swap += std::string(row) + "\n";
    struct domain_case {
        const char* name;
        std::string head;   // before the table
        std::string tail;   // after it
        const char* reason; // nullptr: used
    };
    const domain_case cases[] = {
        {"plus-minus-3e38", "DOMAIN_MIN -3e38 -3e38 -3e38\nDOMAIN_MAX 3e38 3e38 3e38\n", "",
         "Its domain on the red channel, -3e+38 to 3e+38, is too wide to compute with."},
        {"input-range", "LUT_3D_INPUT_RANGE -3e38 3e38\n", "",
         "Its domain on the red channel, -3e+38 to 3e+38, is too wide to compute with."},
        {"1e-45-after-the-table", "", "DOMAIN_MAX 1 1 1e-45\n",
         "Its domain on the blue channel, 0 to 1e-45, is too narrow to compute with."},
        {"plus-minus-1e36", "DOMAIN_MIN -1e36 -1e36 -1e36\nDOMAIN_MAX 1e36 1e36 1e36\n", "",
         "Its domain on the red channel, -1e+36 to 1e+36, is too wide to compute with."},
        {"normal", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n", "", nullptr},
        {"plus-minus-1e35", "LUT_3D_INPUT_RANGE -1e35 1e35\n", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".cube");
        write_text(path, "TITLE \"edge\"\nLUT_3D_SIZE 2\n" + c.head + swap + c.tail);
        auto r = make_renderer();
        const auto before = warp_strings(*r->m_remap_data);
        EXPECT_EQ(r->import_lut(path.string()), c.reason == nullptr);
        if (c.reason != nullptr) {
            EXPECT_EQ(zem::cube_refusal_reason(path.string()), c.reason);
            EXPECT_EQ(warp_strings(*r->m_remap_data), before);
            continue;
        }
        const RemapData& d = *r->m_remap_data;
        const zem::WarpBase* grids[] = {d.m_warp.get(), d.m_cl1_warp.get(), d.m_cl2_warp.get(), d.m_hl1_warp.get(),
                                        d.m_hl2_warp.get()};
        for (const zem::WarpBase* w : grids)
            for (const auto& p : w->get_points())
                ASSERT_TRUE(std::isfinite(p.dst_x) && std::isfinite(p.dst_y));
    }
}

// A table written with old Mac line ends (CR alone), or CR LF, imports as the same grade as
// with LF.
TEST(LutImport, EveryLineEndImportsTheSameGrade) {
    const std::string lf = huevane::test::read_text(swap_table(9, 0.5f));
    auto plain = make_renderer();
    ASSERT_TRUE(plain->import_lut(swap_table(9, 0.5f).string()));
    const auto grade = warp_strings(*plain->m_remap_data);
    for (const char* eol : {"\r", "\r\n"}) {
        SCOPED_TRACE(eol[1] ? "CR LF" : "CR");
        std::string text;
        for (const char c : lf) text += c == '\n' ? std::string(eol) : std::string(1, c);
        const auto path = temp_dir() / "ends.cube";
        write_text(path, text);
        auto r = make_renderer();
        ASSERT_TRUE(r->import_lut(path.string())) << zem::cube_refusal_reason(path.string());
        EXPECT_EQ(warp_strings(*r->m_remap_data), grade);
    }
}

TEST(LutImport, SwapTableMovesTheMainAndLumSatGridsAsOneHistoryItem) {
    auto r = make_renderer();
    RemapData& d = *r->m_remap_data;
    const auto before = warp_strings(d);
    ASSERT_EQ(d.m_history.size(), 1u);
    ASSERT_TRUE(r->import_lut(swap_table(17).string()));
    const auto after = warp_strings(d);
    EXPECT_NE(after[0], before[0]) << "main grid";
    EXPECT_NE(after[1], before[1]) << "first lum/sat grid";
    EXPECT_NE(after[2], before[2]) << "second lum/sat grid";
    EXPECT_EQ(after[3], before[3]) << "hue/lum grids keep their points";
    EXPECT_EQ(after[4], before[4]);
    EXPECT_EQ(r->m_lut.get_size(), 0u);
    ASSERT_EQ(d.m_history.size(), 2u);
    EXPECT_EQ(d.m_history_index, 1);
    EXPECT_EQ(d.m_history.back()->label, "Import 3D LUT");
}

// The history records every state reached: an import after two undos comes after the items
// that were undone, as every other edit does.
TEST(LutImport, AnImportAfterAnUndoKeepsWhatWasUndone) {
    auto r = make_renderer();
    RemapData& d = *r->m_remap_data;
    ASSERT_TRUE(r->import_lut(swap_table(9).string()));
    ASSERT_TRUE(r->import_lut(swap_table(9).string()));
    ASSERT_EQ(d.m_history.size(), 3u);
    d.m_history_index = 0;  // as after two undos
    ASSERT_TRUE(r->import_lut(swap_table(9).string()));
    ASSERT_EQ(d.m_history.size(), 4u);
    EXPECT_EQ(d.m_history_index, 3);
    EXPECT_EQ(d.m_history[0]->label, "Empty state");
    EXPECT_EQ(d.m_history[3]->label, "Import 3D LUT");
}

// --- export ----------------------------------------------------------------------------------

class LutExport : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        use_gpu_lut(false);
    }
    // The default grids with the swap table imported: every grid kind but hue/lum edited.
    static std::shared_ptr<RemapData> graded(float amount = 1.0f) {
        auto r = make_renderer();
        EXPECT_TRUE(r->import_lut(swap_table(17, amount).string()));
        return r->m_remap_data;
    }
};

TEST_F(LutExport, CpuSixtyFourWritesEveryEntry) {
    auto d = graded();
    const auto path = temp_dir() / "n64.cube";
    ASSERT_TRUE(zem::export_lut_file(*d, path.string(), 64));
    std::ifstream in(path);
    std::string line;
    std::size_t entries = 0;
    bool every_line_three = true;
    bool title = false;
    while (std::getline(in, line)) {
        title = title || line == "TITLE \"Huevane\"";
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-')) {
            continue;
        }
        ++entries;
        std::istringstream s(line);
        float a, b, c, extra;
        every_line_three = every_line_three && static_cast<bool>(s >> a >> b >> c) && !(s >> extra);
    }
    EXPECT_EQ(entries, 262'144u);
    EXPECT_TRUE(every_line_three);
    EXPECT_TRUE(title);
}

TEST_F(LutExport, AGradeAtRestIsTheIdentityLattice) {
    auto d = RemapData::create_default();
    for (const bool gpu : {false, true}) {
        use_gpu_lut(gpu);
        const auto v = export_read_back(*d, 17, gpu ? "rest-gpu.cube" : "rest-cpu.cube");
        ASSERT_EQ(v.size(), 3u * 17 * 17 * 17);
        float worst = 0.0f;
        for (std::size_t k = 0; k < 17 * 17 * 17; ++k) {
            const float want[3] = {static_cast<float>(k % 17) / 16.0f, static_cast<float>((k / 17) % 17) / 16.0f,
                                   static_cast<float>(k / 289) / 16.0f};
            for (int c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(v[3 * k + c] - want[c]));
            }
        }
        EXPECT_LE(worst, 5e-7f) << (gpu ? "GPU" : "CPU");
    }
}

TEST_F(LutExport, CpuAndGpuAgreeAndBothLeaveABypassedGridOut) {
    using namespace huevane::test;
    const std::size_t contexts = fenk::system::known_gl_context_count();
    // A mild grade: the full swap drives colours out of range, where the evaluators differ
    // on purpose.
    auto full = graded(0.3f);
    auto bypassed = graded(0.3f);
    bypassed->m_warp_data->enable_mask &= ~2u;  // the first lum/sat grid bypassed
    auto at_rest = graded(0.3f);
    at_rest->m_cl1_warp->reset();               // what the bypass should give
    std::array<std::vector<float>, 2> f, b, z;
    for (const int gpu : {0, 1}) {
        use_gpu_lut(gpu == 1);
        f[gpu] = rgba_of(export_read_back(*full, 17, "full.cube"));
        b[gpu] = rgba_of(export_read_back(*bypassed, 17, "bypassed.cube"));
        z[gpu] = rgba_of(export_read_back(*at_rest, 17, "rest.cube"));
        EXPECT_GT(max_rgb_difference(f[gpu], b[gpu]), 1e-3f) << "the first lum/sat grid changes the grade (gpu " << gpu << ")";
        EXPECT_LE(max_rgb_difference(b[gpu], z[gpu]), 1e-5f) << "gpu " << gpu;
    }
    // The exporting threads' contexts are gone, and so is the render system's state of them.
    EXPECT_EQ(fenk::system::known_gl_context_count(), contexts);

    // Each path is its evaluator on the lattice, and the two agree as the evaluators do.
    auto context = make_context();
    ASSERT_NE(context, nullptr);
    zem::OpenGLBridge bridge;
    const auto src = lattice(17);
    for (auto* d : {full.get(), bypassed.get()}) {
        const grade g = grade_of(*d);
        const auto& cpu = d == full.get() ? f[0] : b[0];
        const auto& gpu = d == full.get() ? f[1] : b[1];
        EXPECT_LE(max_rgb_difference(cpu, cpu_remap(g, src, g.mask)), 1e-6f);
        // The file keeps six decimals.
        EXPECT_LE(max_rgb_difference(gpu, gpu_remap(bridge, g, src, g.mask)), 5e-5f);
        const auto skip = out_of_range_on_any_stage(bridge, g, src);
        EXPECT_LE(max_rgb_difference(gpu, cpu, &skip), 1e-4f);
        EXPECT_LT(static_cast<std::size_t>(std::count(skip.begin(), skip.end(), 1)), skip.size() / 4);
    }
    bridge.release();
    fenk::system::release_context_objects();
}

TEST_F(LutExport, GpuRefusesSizesOutsideTheIdentityTexture) {
    auto d = graded();
    use_gpu_lut(true);
    for (const unsigned n : {2u, 4u, 257u}) {
        const auto path = temp_dir() / ("bad" + std::to_string(n) + ".cube");
        bool ok = true;
        std::thread([&] { ok = zem::export_lut_file(*d, path.string(), n); }).join();
        EXPECT_FALSE(ok) << n;
        EXPECT_FALSE(std::filesystem::exists(path)) << n;
    }
}

// A full disk part-way through an export (here a file-size limit) fails the export and
// leaves the table it was to replace byte for byte, with no private file beside it.
TEST_F(LutExport, AFailedExportLeavesTheTableItWasToReplace) {
    auto d = graded();
    const auto dir = huevane::test::make_temp_dir("failed-export");
    const auto path = dir / "look.CUBE";
    ASSERT_TRUE(zem::export_lut_file(*d, path.string(), 33));
    const std::string old = huevane::test::read_text(path);
    ASSERT_GT(old.size(), 500'000u);
    bool ok = true;
    {
        huevane::test::file_size_limit limit(256 * 1024);
        ok = zem::export_lut_file(*d, path.string(), 64);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(huevane::test::read_text(path), old);
    EXPECT_EQ(huevane::test::names_containing(dir, "look"), std::vector<std::string>{"look.CUBE"});
}

TEST_F(LutExport, AnUnwritablePathIsAFailure) {
    auto d = graded();
    EXPECT_FALSE(zem::export_lut_file(*d, (temp_dir() / "no-such-folder" / "x.cube").string(), 17));
}

// A refused export says why, naming the file, in the reason it hands back and on the
// terminal; a path that is no regular file is left as it is.
TEST_F(LutExport, ARefusedExportSaysWhy) {
    auto d = graded(0.5f);
    const auto dir = huevane::test::make_temp_dir("refused-export");
    fenk::core::utils::init_logging((dir / "log.txt").string(), 2);  // the terminal lines, as the host has them
    ASSERT_EQ(::mkfifo((dir / "pipe.cube").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.cube");
    std::filesystem::create_symlink(dir / "loop-b.cube", dir / "loop-a.cube");
    std::filesystem::create_symlink(dir / "loop-a.cube", dir / "loop-b.cube");
    std::filesystem::create_directories(dir / "read-only");
    std::filesystem::permissions(dir / "read-only",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case {
        std::string path;
        std::string reason;  // after "PATH: "
    };
    std::vector<Case> cases = {
        {(dir / "pipe.cube").string(), "is not a regular file (a FIFO); left as it is"},
        {"/dev/null", "is not a regular file (a character device); left as it is"},
        {(dir / "folder.cube").string(), "is not a regular file (a folder); left as it is"},
        {(dir / "loop-a.cube").string(),
         "a loop of links, or a chain of more than 40 (Too many levels of symbolic links); left as it is"},
        {(dir / "missing" / "x.cube").string(), "cannot create a file in its folder (No such file or directory)"},
    };
    // Permissions do not stop root.
    if (::geteuid() != 0)
        cases.push_back({(dir / "read-only" / "x.cube").string(),
                         "cannot create a file in its folder (Permission denied)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason = "unchanged";
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(zem::export_lut_file(*d, c.path, 9, &reason));
        const std::string terminal = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reason, c.path + ": " + c.reason);
        EXPECT_NE(terminal.find("The 3D LUT was not exported: " + c.path + ": " + c.reason + "\n"), std::string::npos)
            << terminal;
    }
    EXPECT_EQ(std::filesystem::status(dir / "pipe.cube").type(), std::filesystem::file_type::fifo);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.cube"));

    // A full disk part-way through names the file and the system's reason.
    std::string reason;
    {
        huevane::test::file_size_limit limit(64 * 1024);
        EXPECT_FALSE(zem::export_lut_file(*d, (dir / "big.cube").string(), 64, &reason));
    }
    EXPECT_EQ(reason, (dir / "big.cube").string() + ": write failed (File too large)");
    std::filesystem::permissions(dir / "read-only", std::filesystem::perms::owner_all);
}
