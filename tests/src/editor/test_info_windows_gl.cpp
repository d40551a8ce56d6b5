// The information windows on a hidden context: the gallery's thumbnails, the display-profile
// pass, the logo and the colour picker in frames of the real editor.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl/dialog.h"
#include "gl/framebuffer.h"
#include "gl/icc_utils.h"
#include "gl/imgui_context.h"
#include "gl/texture_utils.h"
#include "src/editor/dialog_renderer.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "tests/src/editor/editor_gl_fixture.h"
#include "tests/src/eval/eval_test_util.h"

namespace {

using huevane::test::cpu_remap;
using huevane::test::grade_of;
using zem::DialogRenderer;
using zem::DrawMode;

constexpr int W = 640;
constexpr int H = 400;
constexpr unsigned IW = huevane::test::quadrant_width;
constexpr unsigned IH = huevane::test::quadrant_height;

using huevane::test::parse_rgb;
using huevane::test::quadrant_image;
using huevane::test::rgb;
// The quadrants: red, green over blue, light grey.
constexpr const std::array<rgb, 4>& quadrants = huevane::test::quadrant_colours;

int distance(const rgb& a, const rgb& b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) {
        d = std::max(d, std::abs(a[k] - b[k]));
    }
    return d;
}

// The four quadrant colours through a preset applied to the default grade.
std::array<rgb, 4> graded_quadrants(const zem::Preset& preset) {
    auto data = zem::RemapData::create_default();
    data->load_preset(preset.json);
    data->update_all_warp_points();
    std::vector<float> in;
    for (const rgb& c : quadrants) {
        in.insert(in.end(), {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
    }
    const auto g = grade_of(*data);
    const auto out = cpu_remap(g, in, g.mask);
    std::array<rgb, 4> r{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            r[i][k] = static_cast<int>(std::lround(std::clamp(out[4 * i + k], 0.0f, 1.0f) * 255.0f));
        }
    }
    return r;
}

class InfoWindowsGl : public huevane::test::editor_gl_fixture {
protected:
    InfoWindowsGl() : editor_gl_fixture(W, H, "info_windows_test") {}

    DialogRenderer& start() {
        EXPECT_TRUE(start_editor(quadrant_image(), IW, IH, [](DialogRenderer& r) {
            // The floating Adjust window would cover the image these tests read.
            r.m_ui.m_show_adjust = false;
        }));
        return *m_renderer;
    }
    std::string query(const std::string& name) { return m_renderer->query(name).value_or("<none>"); }

    // Frames as the dialog host draws them, with the display's profile in its state.
    void frames_on_display(int n, const std::vector<std::uint8_t>& display_profile) {
        fenk::gl::dialog_host_state host;
        host.display_profile = display_profile;
        for (int i = 0; i < n; ++i) {
            m_renderer->render(W, H, zem::DrawMode::Window, &host, true);
        }
    }
};

// The bytes of a profile Little CMS makes: sRGB, or a grey one.
std::vector<std::uint8_t> profile_bytes(bool grey) {
    cmsHPROFILE p = nullptr;
    if (grey) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    } else {
        p = cmsCreate_sRGBProfile();
    }
    cmsUInt32Number size = 0;
    std::vector<std::uint8_t> bytes;
    if (p != nullptr && cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        bytes.resize(size);
        cmsSaveProfileToMem(p, bytes.data(), &size);
    }
    if (p != nullptr) {
        cmsCloseProfile(p);
    }
    return bytes;
}

TEST_F(InfoWindowsGl, TheGalleryRendersEighteenQuarterThumbnailsAndFreesThemWhenClosed) {
    DialogRenderer& r = start();
    EXPECT_EQ(query("gallery-count"), "0");
    r.m_ui.m_show_preset_gallery = true;
    frames(2);
    EXPECT_EQ(query("gallery-count"), "18");
    const auto& presets = zem::get_presets();
    ASSERT_EQ(r.m_ui.m_thumbnails.size(), presets.size());
    std::vector<GLuint> names;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        auto& t = *r.m_ui.m_thumbnails[i];
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.width(), static_cast<int>(IW / 4));
        EXPECT_EQ(t.height(), static_cast<int>(IH / 4));
        names.push_back(t.id());
        // Each thumbnail is its preset over the picture (rows stored bottom first).
        std::vector<std::uint8_t> px(static_cast<std::size_t>(t.width()) * t.height() * 3);
        ASSERT_TRUE(fenk::gl::texture_utils::download(t.id(), t.width(), t.height(), 3, px.data(), GL_UNSIGNED_BYTE,
                                                      true));
        const auto expected = graded_quadrants(presets[i]);
        const std::array<std::pair<int, int>, 4> centres = {{{4, 3}, {12, 3}, {4, 9}, {12, 9}}};
        for (std::size_t q = 0; q < 4; ++q) {
            const int x = centres[q].first, row = t.height() - 1 - centres[q].second;
            const std::size_t at = (static_cast<std::size_t>(row) * t.width() + x) * 3;
            EXPECT_LE(distance({px[at], px[at + 1], px[at + 2]}, expected[q]), 3)
                << presets[i].name << " quadrant " << q;
        }
    }
    r.m_ui.m_show_preset_gallery = false;
    frames(1);
    EXPECT_TRUE(r.m_ui.m_thumbnails.empty());
    EXPECT_EQ(query("gallery-count"), "0");
    for (const GLuint n : names) {
        EXPECT_FALSE(glIsTexture(n)) << "thumbnail texture " << n << " is freed";
    }
    r.m_ui.m_show_preset_gallery = true;
    frames(1);
    EXPECT_EQ(query("gallery-count"), "18") << "reopening renders them again";
}

TEST_F(InfoWindowsGl, AThumbnailClickAppliesItsPreset) {
    DialogRenderer& r = start();
    r.m_ui.m_show_preset_gallery = true;
    frames(3);
    // Of the two thumbnails on the first row, the one that changes the picture more.
    const auto& presets = zem::get_presets();
    std::size_t pick = 0;
    int best = -1;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto g = graded_quadrants(presets[i]);
        int change = 0;
        for (std::size_t q = 0; q < 4; ++q) {
            change += distance(g[q], quadrants[q]);
        }
        if (change > best) {
            best = change;
            pick = i;
        }
    }
    ASSERT_GT(best, 12);
    const auto at = r.locate(std::string("item:thumbnail:") + presets[pick].name);
    ASSERT_TRUE(at.has_value());
    click({static_cast<float>(at->first), static_cast<float>(at->second)});
    r.m_ui.m_show_preset_gallery = false;
    frames(3);
    const auto expected = graded_quadrants(presets[pick]);
    const std::array<std::pair<float, float>, 4> uv = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}};
    for (std::size_t q = 0; q < 4; ++q) {
        const std::string where = std::to_string(uv[q].first) + ":" + std::to_string(uv[q].second);
        EXPECT_LE(distance(parse_rgb(query("preview:" + where)), expected[q]), 2) << where;
    }
}

TEST_F(InfoWindowsGl, TheDisplayPassReturnsItsInputWithoutALutAndKeepsPixelsThroughAnIdentityLut) {
    DialogRenderer& r = start();
    const unsigned source = r.m_frame_display.result_texture();
    ASSERT_NE(source, 0u);
    EXPECT_EQ(r.m_ui.monitor_lut_texture(), source) << "no display profile: the preview as it is";
    EXPECT_EQ(query("monitor-lut"), "0");

    fenk::gl::texture_3d lut;
    ASSERT_TRUE(fenk::gl::icc_utils::fill_lut_texture(
        lut,
        [](const float* in, float* out) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        },
        33));
    r.m_ui.m_get_monitor_lut_texture = [&lut] { return static_cast<int>(lut.id()); };
    const unsigned through_lut = r.m_ui.monitor_lut_texture();
    ASSERT_NE(through_lut, source);
    EXPECT_EQ(query("monitor-lut"), "1");
    std::vector<float> in(static_cast<std::size_t>(IW) * IH * 4), out(in.size());
    ASSERT_TRUE(fenk::gl::texture_utils::download(source, IW, IH, 4, in.data(), GL_FLOAT, true));
    ASSERT_TRUE(fenk::gl::texture_utils::download(through_lut, IW, IH, 4, out.data(), GL_FLOAT, true));
    float worst = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (i % 4 != 3) {
            worst = std::max(worst, std::abs(in[i] - out[i]));
        }
    }
    EXPECT_LE(worst, 1.0f / 255.0f) << "same pixels in the same rows";

    // In the editor's frames the image is drawn through it, upright.
    frames(2);
    EXPECT_EQ(query("monitor-lut"), "1");
    const std::array<std::pair<float, float>, 4> uv = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}}};
    for (std::size_t q = 0; q < 4; ++q) {
        EXPECT_LE(distance(shown(uv[q].first, uv[q].second), quadrants[q]), 1) << "quadrant " << q;
    }
    r.m_ui.m_use_monitor_icc = false;
    frames(1);
    EXPECT_EQ(query("monitor-lut"), "0");
    r.m_ui.m_get_monitor_lut_texture = [] { return 0; };
}

// A display profile the editor can use gives the table the preview is drawn through; a
// document without a profile is taken as sRGB for it.
TEST_F(InfoWindowsGl, AnSrgbDisplayGivesATableForADocumentWithoutAProfile) {
    DialogRenderer& r = start();
    const auto srgb = profile_bytes(false);
    ASSERT_FALSE(srgb.empty());
    frames_on_display(2, srgb);
    EXPECT_TRUE(r.m_monitor_lut_ready);
    EXPECT_FALSE(r.m_monitor_lut.empty());
}

// Bytes that are no profile, and a grey profile no RGB preview can be drawn through, give no
// table; the display is tried once a run, so a profile that arrives later is not taken up.
TEST_F(InfoWindowsGl, AnUnusableDisplayProfileGivesNoTableAndIsTriedOnce) {
    DialogRenderer& r = start();
    huevane::test::log_capture log;
    frames_on_display(3, std::vector<std::uint8_t>(300, 0x5a));
    EXPECT_TRUE(r.m_monitor_lut_tried);
    EXPECT_FALSE(r.m_monitor_lut_ready);
    const std::string warning = "the display profile cannot be read";
    const std::string text = log.text();
    const auto first = text.find(warning);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "tried once a run";
    frames_on_display(2, profile_bytes(false));
    EXPECT_FALSE(r.m_monitor_lut_ready);
    EXPECT_EQ(query("monitor-lut"), "0");
}

TEST_F(InfoWindowsGl, AGreyDisplayProfileGivesNoTable) {
    DialogRenderer& r = start();
    const auto grey = profile_bytes(true);
    ASSERT_FALSE(grey.empty());
    frames_on_display(2, grey);
    EXPECT_TRUE(r.m_monitor_lut_tried);
    EXPECT_FALSE(r.m_monitor_lut_ready);
    EXPECT_EQ(query("monitor-lut"), "0");
}

TEST_F(InfoWindowsGl, TheLogoIsMadeOnTheFirstFrameAndTheAboutWindowOpens) {
    DialogRenderer& r = start();
    ASSERT_TRUE(r.m_ui.m_logo_texture);
    EXPECT_FALSE(r.m_ui.m_logo_texture->empty());
    EXPECT_EQ(r.m_ui.m_logo_texture->width(), 256);
    EXPECT_EQ(r.m_ui.m_logo_texture->height(), 256);
    r.m_ui.m_show_about = true;
    frames(2);
    for (const char* header : {"OpenGL Info", "Platform info", "Credits"}) {
        EXPECT_TRUE(r.locate(std::string("item:") + header).has_value()) << header;
    }
}

TEST_F(InfoWindowsGl, ThePickerReadsThePictureAndHidesBesideIt) {
    DialogRenderer& r = start();
    r.m_ui.m_show_color_picker = true;
    const auto p = r.locate("image:0.25:0.25");
    ASSERT_TRUE(p.has_value());
    move({static_cast<float>(p->first), static_cast<float>(p->second)});
    frames(1);
    EXPECT_EQ(query("picker-label"), "RGB(200, 30, 30)");
    r.m_ui.m_color_picker_hsv = 1;
    frames(1);
    EXPECT_EQ(query("picker-label"), "HSV(0, 85, 78)");
    move({r.m_ui.image_max().x + 4.0f, static_cast<float>(p->second)});
    frames(1);
    EXPECT_TRUE(r.m_ui.m_image_hovered);
    EXPECT_EQ(query("picker-label"), "") << "right of the image";
}

TEST_F(InfoWindowsGl, ProbeWordsOfTheChartAndTheHistory) {
    DialogRenderer& r = start();
    EXPECT_EQ(query("chart:0"), "96,28,7");
    EXPECT_EQ(query("chart:23"), "0,0,0");
    EXPECT_EQ(query("chart:24"), "<none>");
    EXPECT_EQ(query("chart:x"), "<none>");
    r.m_ui.m_get_history_labels = [] { return std::vector<std::string>{"Start", "Moved", "Preset"}; };
    EXPECT_EQ(query("history-labels"), "Preset | Moved | Start");
    // A strong grade moves some patches.
    r.m_ui.m_apply_preset(zem::get_presets()[0].json, zem::get_presets()[0].name);
    bool moved = false;
    auto chart = zem::make_virtual_chart();
    for (int k = 0; k < 24; ++k) {
        const auto c = chart.colors[static_cast<std::size_t>(k)];
        moved |= distance(parse_rgb(query("chart:" + std::to_string(k))),
                          {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                           static_cast<int>((c >> 16) & 0xFF)}) > 3;
    }
    EXPECT_TRUE(moved);
}

// A window's rectangle as the probe gives it ("X,Y,W,H"); none when it is not shown.
struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};
std::optional<Rect> parse_rect(const std::string& text) {
    Rect r;
    if (std::sscanf(text.c_str(), "%f,%f,%f,%f", &r.x, &r.y, &r.w, &r.h) != 4) {
        return std::nullopt;
    }
    return r;
}

// Every floating window lies inside the display below the menu bar, on every frame: on first
// use, when imgui.ini left it over the menu bar or beyond the edge, after the editor was 1 x 1,
// and in the frame its content grows while it sits at the right and bottom edges (a longer
// note, an opened section, a frame time of more digits).
TEST_F(InfoWindowsGl, FloatingWindowsStayInsideTheDisplayBelowTheMenuBar) {
    DialogRenderer& r = start();
    // What a tiny run left in imgui.ini, and windows far beyond the right and bottom edges.
    const char* ini = "[Window][Huevane | Adjust]\nPos=-18,7\nSize=380,420\nCollapsed=0\n\n"
                      "[Window][Stats]\nPos=5000,-40\nSize=200,150\nCollapsed=0\n\n"
                      "[Window][Huevane | About]\nPos=5000,5000\nSize=450,200\nCollapsed=0\n\n";
    ImGui::LoadIniSettingsFromMemory(ini);
    zem::UiManager& ui = r.m_ui;
    ui.m_adjustments_floating = true;
    ui.m_show_adjust = true;
    ui.m_show_stats = ui.m_show_settings = ui.m_show_history = ui.m_show_macbeth = true;
    ui.m_show_shortcuts = ui.m_show_about = ui.m_show_preset_gallery = true;
    ui.push_notification("A note");
    const char* names[] = {"Huevane | Adjust", "Stats",          "Huevane | Settings",    "Huevane | History",
                           "Macbeth Virtual Chart", "Keyboard Shortcuts", "Huevane | About",
                           "Huevane | Preset Gallery", "Huevane | Notification"};
    auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const auto bar = parse_rect(query("window:##MainMenuBar"));
        ASSERT_TRUE(bar.has_value());
        for (const char* name : names) {
            const auto rect = parse_rect(query(std::string("window:") + name));
            ASSERT_TRUE(rect.has_value()) << name << " is not shown";
            EXPECT_GE(rect->x, 0.0f) << name;
            EXPECT_GE(rect->y, bar->y + bar->h) << name;
            EXPECT_LE(rect->x + rect->w, static_cast<float>(W)) << name;
            EXPECT_LE(rect->y + rect->h, static_cast<float>(H)) << name;
        }
    };
    auto checked_frames = [&](int n, const std::string& when) {
        for (int i = 0; i < n; ++i) {
            frames(1);
            check(when + ", frame " + std::to_string(i + 1));
        }
    };
    frames(2);  // windows without a place of their own measure themselves, hidden
    checked_frames(4, "first use and imgui.ini");
    os().set_display_size(1, 1);
    frames(4, 1, 1);
    os().set_display_size(W, H);
    checked_frames(4, "after a 1 x 1 window");

    // The notification, moved by the person to the right edge, gets a much longer line.
    ImGui::SetWindowPos("Huevane | Notification", ImVec2(5000.0f, 120.0f));
    checked_frames(2, "the notification at the edge");
    ui.push_notification("A much longer note that makes the notification window far wider than it was");
    checked_frames(3, "a longer note");
    // About, at the bottom right corner, brought to the front, opens its credits: taller and
    // wider in one frame.
    ImGui::FocusWindow(ImGui::FindWindowByName("Huevane | About"));
    frames(1);
    const auto credits = ui.item_center("Credits");
    ASSERT_TRUE(credits.has_value());
    move(*credits);
    check("the pointer on Credits");
    press(*credits);
    check("Credits pressed");
    release(*credits);
    check("Credits opened");
    checked_frames(3, "Credits open");
}

// A quick click on a floating window's close box over the preview is the GUI's: the press
// and the release reach the renderer before a frame has seen the pointer there, and still
// neither the grids nor the history change.
TEST_F(InfoWindowsGl, AClickOnAFloatingWindowOverThePreviewIsTheGuis) {
    DialogRenderer& r = start();
    r.m_ui.m_grid_mode = 1;
    r.m_ui.m_show_stats = true;
    frames(3);
    const auto image = r.locate("image:0.5:0.5");
    ASSERT_TRUE(image.has_value());
    auto rect = parse_rect(query("window:Stats"));
    ASSERT_TRUE(rect.has_value());
    // The close box at the middle of the image.
    ImGui::SetWindowPos("Stats", ImVec2(static_cast<float>(image->first) - rect->w + 10.0f,
                                        static_cast<float>(image->second) - 10.0f));
    frames(2);
    rect = parse_rect(query("window:Stats"));
    ASSERT_TRUE(rect.has_value());
    const glm::vec2 box(rect->x + rect->w - 10.0f, rect->y + 10.0f);
    ASSERT_GT(box.x, r.m_ui.image_min().x);
    ASSERT_LT(box.x, r.m_ui.image_max().x);

    const auto history = r.m_ui.m_get_history_labels();
    std::vector<std::string> strings;
    for (int g = 0; g < 5; ++g) {
        strings.push_back(query("warp-string:" + std::to_string(g)));
    }
    // The pointer rests on the image beside the window, then comes to the close box and
    // clicks, all between two frames.
    const auto beside = r.locate("image:0.9:0.9");
    ASSERT_TRUE(beside.has_value());
    move({static_cast<float>(beside->first), static_cast<float>(beside->second)});
    frames(1);
    ASSERT_TRUE(r.m_ui.m_image_hovered);
    using fenk::gl::message_kind;
    const int x = static_cast<int>(box.x), y = static_cast<int>(box.y);
    m_gui->wnd_proc({.kind = message_kind::mouse_move, .x = x, .y = y});
    r.mouse_move(x, y);
    m_gui->wnd_proc({.kind = message_kind::button_down, .x = x, .y = y, .button = 0});
    r.mouse_down(x, y, 0);
    m_gui->wnd_proc({.kind = message_kind::button_up, .x = x, .y = y, .button = 0});
    r.mouse_up(x, y, 0);
    frames(4);

    EXPECT_FALSE(r.m_ui.m_show_stats) << "the close box took the click";
    EXPECT_EQ(r.m_ui.m_get_history_labels(), history);
    for (int g = 0; g < 5; ++g) {
        EXPECT_EQ(query("warp-string:" + std::to_string(g)), strings[static_cast<std::size_t>(g)]) << "grid " << g;
    }
}

} // namespace
