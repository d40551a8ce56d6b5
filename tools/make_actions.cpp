// Makes the inputs of the main command:
//   make_actions [--check] [folder]   the example actions, one recorded action file per
//                                     preset below, as the plug-in records them at Finish
//                                     (folder: the source tree's examples); --check compares
//                                     instead of writing
//   make_actions --sample FILE [--size WxH] [--depth 8|16|32]
//                                     the sample document: colour ramps (PNG or TIFF;
//                                     512 x 320, 8-bit unless told)
//   make_actions --cube FILE [--preset NAME] [--points N]
//                                     a .cube file of a preset's grade ("Teal And Orange"
//                                     and 64 points per edge unless told): the plug-in's own
//                                     filter run on the lattice of the table, so the table
//                                     and the plug-in apply the same grade
// An example action is what huevane-host keeps after a run of the filter whose editor
// accepted the preset: the plug-in's own Finish writes it, through the host library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/preset_parameters.h"
#include "color/lut.h"
#include "host/support/call_log.h"
#include "host/support/descriptor.h"
#include "host/support/filter_host.h"
#include "host/support/image_io.h"
#include "src/presets.h"
#include "tools/sample_document.h"

namespace fs = std::filesystem;
using namespace huevane::host;

namespace {

const char* const k_example_presets[] = {"Teal And Orange", "Film Stock 01", "Golden Look", "Cold Feel"};

std::string action_file_name(const char* preset) {
    return fs::path(zem::preset_file_name(preset)).replace_extension(".desc").string();
}

// The descriptor the plug-in records at Finish for a grade.
bool record_action(const char* preset, std::string& text, std::string& error) {
    FilterParameters params{};
    if (!huevane::ps::ParametersFromPreset(preset, params)) {
        error = std::string("no usable preset \"") + preset + "\"";
        return false;
    }
    call_log log;
    filter_host host({}, log);
    host.set_parameters(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&params),
                                                  reinterpret_cast<const std::uint8_t*>(&params) + sizeof params));
    host.set_data(std::vector<std::uint8_t>(sizeof(FilterData), 0));
    const int16 result = host.call_selector(PluginMain, filterSelectorFinish);
    const auto recorded = host.current_descriptor();
    if (result != noErr || !recorded) {
        error = std::string("Finish recorded nothing for \"") + preset + "\" (" + std::to_string(result) + ")";
        return false;
    }
    text = serialize_descriptor(*recorded);
    return true;
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The lattice (r, g, b) / (n - 1) as a float document n^2 wide and n high, red fastest,
// then green, then blue: the pixels in order are the entries of a .cube table.
image lattice_document(int n) {
    image img = *make_image(n * n, n, 3, 32);
    const double last = n - 1;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const int x = r + g * n;
                img.set_sample(x, b, 0, r / last);
                img.set_sample(x, b, 1, g / last);
                img.set_sample(x, b, 2, b / last);
            }
    return img;
}

// A preset's grade as a .cube table: the lattice filtered by a repeated run of the plug-in
// that holds the preset's parameter block.
bool export_cube(const char* preset, int n, const std::string& path, std::string& error) {
    FilterParameters params{};
    if (!huevane::ps::ParametersFromPreset(preset, params)) {
        error = std::string("no usable preset \"") + preset + "\"";
        return false;
    }
    FilterData data{};
    data.proxy_scale = 1.0f;
    call_log log;
    filter_host host({}, log);
    host.set_parameters(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&params),
                                                  reinterpret_cast<const std::uint8_t*>(&params) + sizeof params));
    host.set_data(std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&data),
                                            reinterpret_cast<const std::uint8_t*>(&data) + sizeof data));
    if (!host.set_document(lattice_document(n), std::nullopt, &error)) return false;
    const int16 result = host.run(PluginMain, false);
    if (result != noErr) {
        error = std::string("the filter run of \"") + preset + "\" returned " + std::to_string(result);
        return false;
    }
    const image graded = host.result();
    if (!Lut::write_cube(reinterpret_cast<const float*>(graded.pixels.data()), unsigned(n), path, 3, preset)) {
        error = path + ": cannot write the table";
        return false;
    }
    return true;
}

// The plug-in logs below $XDG_DATA_HOME; the tool keeps that in a folder of its own.
class private_data_home {
public:
    private_data_home() {
        std::string pattern = (fs::temp_directory_path() / "make_actions-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            m_dir = pattern;
            ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
        }
    }
    ~private_data_home() {
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};

int usage() {
    std::fputs("usage: make_actions [--check] [folder]\n"
               "       make_actions --sample FILE [--size WxH] [--depth 8|16|32]\n"
               "       make_actions --cube FILE [--preset NAME] [--points N]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    fs::path folder = HUEVANE_EXAMPLES_DIR;
    std::string sample, cube, preset = "Teal And Orange";
    int points = 64;
    int width = 512, height = 320, depth = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if (arg == "--sample") {
            if (i + 1 >= argc) return usage();
            sample = argv[++i];
        } else if (arg == "--cube") {
            if (i + 1 >= argc) return usage();
            cube = argv[++i];
        } else if (arg == "--preset") {
            if (i + 1 >= argc) return usage();
            preset = argv[++i];
        } else if (arg == "--points") {
            if (i + 1 >= argc) return usage();
            points = std::atoi(argv[++i]);
            if (points < 2 || points > 128) return usage();
        } else if (arg == "--size") {
            if (i + 1 >= argc || std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
                width > 30000 || height > 30000)
                return usage();
        } else if (arg == "--depth") {
            if (i + 1 >= argc) return usage();
            depth = std::atoi(argv[++i]);
            if (depth != 8 && depth != 16 && depth != 32) return usage();
        } else if (arg == "-h" || arg == "--help" || arg.starts_with("-")) {
            return usage();
        } else {
            folder = arg;
        }
    }

    std::string error;
    if (!sample.empty()) {
        if (!write_image(sample, sample_document(width, height, depth), &error)) {
            std::fprintf(stderr, "make_actions: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    private_data_home data_home;
    if (!cube.empty()) {
        if (!export_cube(preset.c_str(), points, cube, error)) {
            std::fprintf(stderr, "make_actions: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    int differ = 0;
    if (!check) fs::create_directories(folder);
    for (const char* preset : k_example_presets) {
        std::string text;
        if (!record_action(preset, text, error)) {
            std::fprintf(stderr, "make_actions: %s\n", error.c_str());
            return 1;
        }
        const fs::path path = folder / action_file_name(preset);
        if (check) {
            std::string existing;
            if (!read_file(path, existing) || existing != text) {
                std::fprintf(stderr, "make_actions: %s is not up to date\n", path.c_str());
                ++differ;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::fprintf(stderr, "make_actions: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return differ == 0 ? 0 : 1;
}
