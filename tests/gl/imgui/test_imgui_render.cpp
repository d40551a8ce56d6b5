// GUI frames drawn by the OpenGL renderer on a hidden context and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gl/shader.h"
#include "resources/fonts/fonts.h"
#include "resources/fonts/icons.h"
#include "tests/gl/imgui/gui_test_support.h"

using namespace fenk::gl;
using huevane::test::gl_state;
using huevane::test::gui_gl_test;
using huevane::test::gui_image;
using huevane::test::log_capture;
using huevane::test::rgba;
using huevane::test::unusual_gl_state;

namespace {

struct rect {
    int x0, y0, x1, y1;
};

rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x), static_cast<int>(max.y)};
}

void full_window(const char* name) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
}

bool bright(rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; }

} // namespace

class ImguiRender : public gui_gl_test {};

TEST_F(ImguiRender, TextAndButtonAppear) {
    rect text{};
    rect button{};
    const gui_image image = frame([&] {
        full_window("main");
        ImGui::TextUnformatted("Hello");
        text = item_rect();
        ImGui::Button("Apply", ImVec2(120, 40));
        button = item_rect();
        ImGui::End();
    });
    // The dark theme: white text on a dark window, the button in the accent's hue.
    const rgba background = image.at(300, 230);
    EXPECT_LT(background.r, 64);
    EXPECT_GT(image.count(text.x0, text.y0, text.x1, text.y1, bright), 20);
    const rgba inside = image.at((button.x0 + button.x1) / 2, button.y0 + 3);
    EXPECT_NE(inside, background);
    EXPECT_GT(inside.b, inside.r + 40) << "the button's accent colour";
    EXPECT_GT(image.count(button.x0 + 4, button.y0 + 4, button.x1 - 4, button.y1 - 4, bright), 20) << "its label";
    // Nothing outside the window's own pixels: the area right of the text is plain background.
    EXPECT_EQ(image.count(200, 100, 300, 200, [&](rgba p) { return p == background; }), 100 * 100);
    ASSERT_NE(renderer().program(), nullptr);
    EXPECT_EQ(renderer().program()->variant_name(), "ImGui.330");
}

TEST_F(ImguiRender, EverySavedStateIsBackAfterAFrame) {
    // The first frame also builds the program and uploads the font atlas.
    for (const bool variant : {false, true}) {
        m_fb.bind();
        glClear(GL_COLOR_BUFFER_BIT);
        {
            unusual_gl_state unusual(variant);
            const gl_state before = gl_state::read();
            build_frame([] {
                full_window("state");
                ImGui::TextUnformatted("State");
                ImGui::Button("Button");
                ImGui::End();
            });
            m_gui->render();
            const gl_state after = gl_state::read();
            EXPECT_EQ(after, before) << "variant " << variant << "\nbefore " << before << "\nafter  " << after;
        }
        // Drawn with its own state whatever the caller had set (lines, culling, depth test).
        glViewport(0, 0, width, height);
        const gui_image image = read_back();
        EXPECT_GT(image.count(0, 0, width, 40, bright), 20) << "variant " << variant;
        m_fb.unbind();
    }
}

TEST_F(ImguiRender, WindowPastSixteenBitIndicesDraws) {
    for (const bool attribute_offsets : {false, true}) {
        renderer().force_attribute_offsets(attribute_offsets);
        const gui_image image = frame([] { huevane::test::large_mesh_window(width, height); });
        EXPECT_TRUE(huevane::test::draw_data_uses_vertex_offset());
        SCOPED_TRACE(attribute_offsets ? "attribute offsets" : "base vertex");
        huevane::test::expect_large_mesh(image);
    }
    EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset);
}

namespace {
int g_callback_calls = 0;
void break_program(const ImDrawList*, const ImDrawCmd*) {
    ++g_callback_calls;
    glUseProgram(0);
}
} // namespace

TEST_F(ImguiRender, UserCallbackRunsAndResetRestoresTheRenderState) {
    g_callback_calls = 0;
    const gui_image image = frame([] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        dl->AddCallback(break_program, nullptr);
        dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        dl->AddRectFilled(ImVec2(10, 10), ImVec2(50, 50), IM_COL32(0, 0, 255, 255));
    });
    EXPECT_EQ(g_callback_calls, 1);
    EXPECT_EQ(image.at(30, 30), (rgba{0, 0, 255, 255}));
}

TEST_F(ImguiRender, ClipRectanglesCutTheDrawing) {
    const gui_image image = frame([] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        dl->PushClipRect(ImVec2(20, 30), ImVec2(60, 50));
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(320, 240), IM_COL32(255, 255, 255, 255));
        dl->PopClipRect();
    });
    const auto white = [](rgba p) { return p == rgba{255, 255, 255, 255}; };
    EXPECT_EQ(image.count(0, 0, width, height, white), 40 * 20);
    EXPECT_EQ(image.count(20, 30, 60, 50, white), 40 * 20);
}

TEST_F(ImguiRender, FontsSizesAndEveryIcon) {
    build_frame([] {});
    const ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(io.Fonts->IsBuilt());
    ASSERT_EQ(io.Fonts->Fonts.Size, 3);
    const ImFont* text = io.Fonts->Fonts[0];
    EXPECT_EQ(ImGui::GetFont(), text);
    EXPECT_EQ(text->FontSize, 28.0f);
    ASSERT_NE(imgui_large_font(), nullptr);
    ASSERT_NE(imgui_small_font(), nullptr);
    EXPECT_EQ(imgui_large_font()->FontSize, 38.5f);
    EXPECT_EQ(imgui_small_font()->FontSize, 17.5f);
    EXPECT_NE(text->FindGlyphNoFallback('A'), nullptr);
    for (const auto& icon : zem::resources::icons) {
        const ImFontGlyph* glyph = text->FindGlyphNoFallback(static_cast<ImWchar>(icon.code_point));
        ASSERT_NE(glyph, nullptr) << icon.name;
        EXPECT_GE(glyph->AdvanceX, 18.0f) << icon.name;
        // The UTF-8 text decodes to the same code point.
        unsigned int decoded = 0;
        ImTextCharFromUtf8(&decoded, icon.utf8, nullptr);
        EXPECT_EQ(decoded, icon.code_point) << icon.name;
    }
    // The icons stay in the default font: the two further sizes are the text face alone.
    EXPECT_EQ(imgui_large_font()->FindGlyphNoFallback(0xf1f8), nullptr);
    // Without the extra fonts, Polish letters are not in the atlas.
    EXPECT_EQ(text->FindGlyphNoFallback(0x105), nullptr);
    EXPECT_STREQ(io.BackendRendererName, "imgui_impl_opengl3");
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(reinterpret_cast<std::intptr_t>(io.Fonts->TexID))));
}

TEST_F(ImguiRender, ShutdownDeletesWhatTheRendererMade) {
    build_frame([] {});
    const auto texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID));
    ASSERT_NE(renderer().program(), nullptr);
    const GLuint program = renderer().program()->program();
    ASSERT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(glIsProgram(program));
    m_gui->shutdown();
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(renderer().initialised());
    EXPECT_EQ(imgui_large_font(), nullptr);
    EXPECT_FALSE(m_gui->new_frame());
}

TEST_F(ImguiRender, ExtraFontsAreMergedFromCopies) {
    m_gui->shutdown();
    const auto face = zem::resources::text_face();
    {
        // The caller's buffers go away right after init.
        std::vector<unsigned char> font1(face.begin(), face.end());
        std::vector<unsigned char> font2(face.begin(), face.end());
        ASSERT_TRUE(m_gui->init(nullptr, "", "", false, font1.data(), static_cast<int>(font1.size()), font2.data(),
                                static_cast<int>(font2.size())));
    }
    build_frame([] {});
    const ImFont* text = ImGui::GetIO().Fonts->Fonts[0];
    // Font 1: the Polish letters only.
    const ImFontGlyph* a_ogonek = text->FindGlyphNoFallback(0x105);
    ASSERT_NE(a_ogonek, nullptr);
    EXPECT_EQ(text->FindGlyphNoFallback(0x107)->AdvanceX > 0, true);
    EXPECT_EQ(text->FindGlyphNoFallback(0x100), nullptr) << "A with macron is not in the list";
    // Font 2: the full Chinese ranges, of which the text face has the general punctuation.
    EXPECT_NE(text->FindGlyphNoFallback(0x2026), nullptr);
    EXPECT_NE(text->FindGlyphNoFallback(0xf1f8), nullptr) << "icons still merged";
}

TEST_F(ImguiRender, SettingsFileGoesToTheGivenPathOfAnyLength) {
    m_gui->shutdown();
    std::filesystem::path dir = huevane::test::make_temp_dir("ini");
    while (dir.string().size() < 1100) {
        dir /= std::string(200, 'd');
    }
    std::filesystem::create_directories(dir);
    const std::filesystem::path ini = dir / "imgui.ini";
    ASSERT_TRUE(m_gui->init(nullptr, std::string(ini.string()), (dir / "imgui.log").string(), false));
    frame([] {
        ImGui::Begin("Remembered");
        ImGui::End();
    });
    m_gui->shutdown();
    ASSERT_TRUE(std::filesystem::exists(ini));
    EXPECT_NE(huevane::test::read_text(ini).find("[Window][Remembered]"), std::string::npos);
}

// The settings file is replaced (a new file in its place) only when the layout differs from
// what it holds: frames without a change, a save the GUI asks for with nothing changed and the
// shutdown leave the very file; a window moved is written during the frames.
TEST_F(ImguiRender, SettingsFileIsWrittenOnlyWhenTheLayoutChanged) {
    namespace fs = std::filesystem;
    m_gui->shutdown();
    const fs::path ini = huevane::test::make_temp_dir("ini-unchanged") / "imgui.ini";
    const auto inode = [&] {
        struct ::stat st {};
        return ::stat(ini.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto window = [](ImVec2 place) {
        return [place] {
            ImGui::SetNextWindowPos(place, ImGuiCond_FirstUseEver);
            ImGui::Begin("Remembered");
            ImGui::End();
        };
    };
    const auto start = [&] {
        ASSERT_TRUE(m_gui->init(nullptr, ini.string(), "", false));
        // A change asks for a save at the next frame, not seconds later.
        ImGui::GetIO().IniSavingRate = 0.001f;
    };

    start();
    build_frame(window({123, 45}));
    m_gui->shutdown();
    const ino_t first = inode();
    ASSERT_NE(first, ino_t{0}) << "the first layout was not written";
    const std::string text = huevane::test::read_text(ini);
    ASSERT_NE(text.find("Pos=123,45"), std::string::npos) << text;

    start();
    for (int i = 0; i < 5; ++i) build_frame(window({200, 90}));
    ImGui::GetIO().WantSaveIniSettings = true;
    build_frame(window({200, 90}));
    EXPECT_EQ(inode(), first) << "rewritten during frames without a change";
    m_gui->shutdown();
    EXPECT_EQ(inode(), first) << "rewritten at shutdown without a change";
    EXPECT_EQ(huevane::test::read_text(ini), text);

    start();
    // As a drag does: the window goes elsewhere and the layout is marked changed.
    build_frame([] {
        ImGui::SetNextWindowPos({150, 70}, ImGuiCond_Always);
        ImGui::Begin("Remembered");
        ImGui::MarkIniSettingsDirty(ImGui::GetCurrentWindow());
        ImGui::End();
    });
    for (int i = 0; i < 3; ++i) build_frame(window({0, 0}));
    EXPECT_NE(inode(), first) << "a moved window was not written during the frames";
    EXPECT_NE(huevane::test::read_text(ini).find("Pos=150,70"), std::string::npos) << huevane::test::read_text(ini);
    m_gui->shutdown();
}

// The settings file is read and written by the context through the system's own reader and
// replacement, never opened by the GUI library: a FIFO, a folder or a file far larger than
// any layout is left as it was with one warning naming it, and the GUI starts from its
// defaults; a link is read and written through and stays a link, also when its file is not
// there yet; a file not there yet is made.
TEST_F(ImguiRender, ASettingsFileThatIsNoRegularFileIsLeftAloneAndALinkIsFollowed) {
    namespace fs = std::filesystem;
    log_capture log;
    m_gui->shutdown();
    const fs::path dir = huevane::test::make_temp_dir("ini-kinds");
    const std::string saved = "[Window][Remembered]\nPos=123,45\nSize=200,100\nCollapsed=0\n\n";
    struct Case {
        const char* name;
        std::function<void(const fs::path& ini, const fs::path& elsewhere)> make;
        bool refused;
        bool read;  // the saved place is taken
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& ini, const fs::path&) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); }, true, false},
        {"folder", [](const fs::path& ini, const fs::path&) { fs::create_directory(ini); }, true, false},
        {"huge",
         [](const fs::path& ini, const fs::path&) {
             huevane::test::write_text(ini, "");
             fs::resize_file(ini, 3u << 20);
         },
         true, false},
        {"link",
         [&](const fs::path& ini, const fs::path& elsewhere) {
             huevane::test::write_text(elsewhere, saved);
             fs::create_symlink(elsewhere, ini);
         },
         false, true},
        {"dangling link", [](const fs::path& ini, const fs::path& elsewhere) { fs::create_symlink(elsewhere, ini); },
         false, false},
        {"none", [](const fs::path&, const fs::path&) {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder / "elsewhere");
        const fs::path ini = folder / "imgui.ini";
        const fs::path elsewhere = folder / "elsewhere" / "layout.ini";
        c.make(ini, elsewhere);
        if (HasFatalFailure()) {
            return;
        }
        const auto kind = fs::symlink_status(ini).type();
        const auto size = c.refused && kind == fs::file_type::regular ? fs::file_size(ini) : 0;
        const std::size_t logged = log.text().size();

        ASSERT_TRUE(m_gui->init(nullptr, ini.string(), "", false));
        ImVec2 place{};
        build_frame([&] {
            ImGui::Begin("Remembered");
            place = ImGui::GetWindowPos();
            ImGui::End();
        });
        m_gui->shutdown();

        const std::string said = log.text().substr(logged);
        std::size_t warnings = 0;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            warnings += line.find("window layout") != std::string::npos && line.find(ini.string()) != std::string::npos;
        }
        EXPECT_EQ(warnings, c.refused ? 1u : 0u) << said;
        EXPECT_EQ(place.x == 123.0f && place.y == 45.0f, c.read) << place.x << ", " << place.y;
        if (kind != fs::file_type::not_found) {
            EXPECT_EQ(fs::symlink_status(ini).type(), kind) << "the node is what it was";
        }
        if (c.refused) {
            if (kind == fs::file_type::directory) {
                EXPECT_TRUE(fs::is_empty(ini));
            } else if (kind == fs::file_type::regular) {
                EXPECT_EQ(fs::file_size(ini), size);
            }
            EXPECT_FALSE(fs::exists(elsewhere));
        } else {
            const fs::path written = kind == fs::file_type::symlink ? elsewhere : ini;
            ASSERT_TRUE(fs::is_regular_file(written));
            EXPECT_NE(huevane::test::read_text(written).find("[Window][Remembered]"), std::string::npos);
        }
        // Nothing left beside it: the replacement's private file is gone.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) {
            ++entries;
        }
        EXPECT_EQ(entries, 2u);
    }
}

TEST_F(ImguiRender, LogLines) {
    log_capture log;
    m_gui->shutdown();
    ASSERT_TRUE(m_gui->init(nullptr, "", "", false));
    build_frame([] {});
    m_gui->shutdown();
    EXPECT_TRUE(log.contains("imgui_context init 0x"));
    EXPECT_TRUE(log.contains("ImGui config: "));
    EXPECT_TRUE(log.contains("Loading Helvetica font 12pt..."));
    EXPECT_TRUE(log.contains("shader::load_shader_string ImGui.330: Built in "));
    EXPECT_TRUE(log.contains("imgui_context shutdown 0x"));
    EXPECT_FALSE(log.contains("fixed legacy pipeline"));
}

TEST_F(ImguiRender, TwoContextsKeepTheirOwnBackEnds) {
    imgui_context second(std::make_unique<imgui_renderer_gl3>(), std::make_unique<imgui_os_x11>(0, width, height));
    ASSERT_TRUE(second.init(nullptr, "", "", false));
    ASSERT_TRUE(second.new_frame());
    ImGui::NewFrame();
    ImGui::Render();
    const ImFont* second_large = imgui_large_font();
    second.shutdown();
    // The first context's record is untouched by the second's shutdown.
    const gui_image image = frame([] {
        full_window("first");
        ImGui::TextUnformatted("Still here");
        ImGui::End();
    });
    EXPECT_NE(imgui_large_font(), nullptr);
    EXPECT_NE(imgui_large_font(), second_large);
    EXPECT_GT(image.count(0, 0, width, 40, bright), 20);
}
