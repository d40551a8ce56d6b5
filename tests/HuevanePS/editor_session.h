#pragma once
// Helpers of the whole editor runs through huevane-host: a folder with a document and a state
// store, runs whose editor plays a script, the images they write, and colours read from them
// or printed by the script. Needs HUEVANE_HOST_EXE and HUEVANE_PS_PLUGIN (and, to copy recorded
// example actions, HUEVANE_EXAMPLES_DIR) from the test's build rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/support/image_io.h"
#include "host/support/state_store.h"
#include "src/config/config.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace huevane::test {

using colour8 = std::array<int, 3>;

// An 8-bit RGB image of four flat quadrants: top left, top right, bottom left, bottom right.
inline huevane::host::image flat_quadrants(const std::array<colour8, 4>& colours, int width = 64, int height = 48) {
    auto img = *huevane::host::make_image(width, height, 3, 8);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const colour8& c = colours[(y >= img.height / 2 ? 2 : 0) + (x >= img.width / 2 ? 1 : 0)];
            for (int k = 0; k < 3; ++k) *img.sample_ptr(x, y, k) = static_cast<std::uint8_t>(c[k]);
        }
    return img;
}

// The first three bytes of an 8-bit pixel.
inline colour8 pixel(const huevane::host::image& img, int x, int y) {
    return {*img.sample_ptr(x, y, 0), *img.sample_ptr(x, y, 1), *img.sample_ptr(x, y, 2)};
}

// The largest channel difference.
inline int distance(const colour8& a, const colour8& b) {
    int d = 0;
    for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[k] - b[k]));
    return d;
}

// "R,G,B" as a script's print shows a colour.
inline std::optional<colour8> parse_colour(const std::string& text) {
    colour8 c{};
    if (std::sscanf(text.c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]) != 3) return std::nullopt;
    return c;
}

// What a script printed: "NAME VALUE" lines, or "NAME" alone for an empty value.

// Every value printed for `name`, in order.
inline std::vector<std::string> printed_all(const std::string& out, const std::string& name) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            values.push_back(line.substr(name.size() + 1));
        } else if (line == name) {
            values.emplace_back();
        }
    }
    return values;
}

// The last value printed for `name`.
inline std::optional<std::string> printed(const std::string& out, const std::string& name) {
    auto values = printed_all(out, name);
    if (values.empty()) return std::nullopt;
    return std::move(values.back());
}

// The last value printed for every name.
inline std::map<std::string, std::string> printed_values(const std::string& out) {
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            values[line.substr(0, space)] = line.substr(space + 1);
        } else if (!line.empty()) {
            values[line] = "";
        }
    }
    return values;
}

// The product folder as a first run finds it, no imgui.ini and default settings, except that
// the Adjust panel floats. Returns the folder.
inline std::filesystem::path fresh_layout_with_floating_adjust() {
    const std::filesystem::path product = std::filesystem::path(zem::zem_config_path()).parent_path();
    std::error_code ec;
    std::filesystem::remove(product / "imgui.ini", ec);
    std::filesystem::remove(zem::zem_config_path(), ec);
    std::filesystem::create_directories(product);
    zem::Config config = zem::get_zem_config(true);
    config.adjustments_floating = true;
    zem::save_zem_config(config);
    return product;
}

// A temporary folder holding doc.png and the state store of huevane-host runs on it.
struct host_session {
    host_session(const char* name, const huevane::host::image& document_image) : dir(make_temp_dir(name)) {
        std::string error;
        EXPECT_TRUE(huevane::host::write_image(document().string(), document_image, &error)) << error;
        std::filesystem::create_directories(dir / "state");
    }
    std::filesystem::path document() const { return dir / "doc.png"; }

#ifdef HUEVANE_EXAMPLES_DIR
    // Recorded example actions, as if filtered before.
    void add_examples(std::initializer_list<std::string> names) const {
        namespace fs = std::filesystem;
        fs::create_directories(dir / "state" / "actions");
        for (const auto& name : names)
            fs::copy_file(fs::path(HUEVANE_EXAMPLES_DIR) / (name + ".desc"), dir / "state" / "actions" / (name + ".desc"),
                          fs::copy_options::overwrite_existing);
    }
#endif

    // One invocation writing `output`; with a script, the editor plays it.
    host_result host(const std::vector<std::string>& args, const std::string& output, const std::string& script = {},
                     std::vector<std::string> env = {}) const {
        std::vector<std::string> all{"-o", (dir / output).string()};
        if (!script.empty()) {
            write_text(dir / "script.txt", script);
            all.insert(all.end(), {"--editor-script", (dir / "script.txt").string()});
        }
        all.insert(all.end(), args.begin(), args.end());
        return run_host(HUEVANE_HOST_EXE, dir, all, std::move(env));
    }
    // A new filter run: the editor opens on the default grade and plays the script.
    host_result run(const std::string& output, const std::string& script, std::vector<std::string> env = {}) const {
        return host({"run", HUEVANE_PS_PLUGIN, document().string()}, output, script, std::move(env));
    }
    // An action played with the editor (or without it when the script is empty).
    host_result replay(const std::string& action, const std::string& output, const std::string& script = {},
                       std::vector<std::string> env = {}) const {
        std::vector<std::string> args;
        if (!script.empty() || !env.empty()) args.push_back("--dialog");
        args.insert(args.end(), {"replay", HUEVANE_PS_PLUGIN, document().string(), action});
        return host(args, output, script, std::move(env));
    }

    huevane::host::image load(const std::string& name) const {
        std::string error;
        auto img = huevane::host::read_image((dir / name).string(), &error);
        EXPECT_TRUE(img.has_value()) << error;
        return img ? *img : huevane::host::image{};
    }
    // The parameter block the last run stored, if any.
    std::optional<std::vector<std::uint8_t>> stored_parameters(std::string* error = nullptr) const {
        std::string message;
        auto bytes = huevane::host::state_store((dir / "state").string())
                         .load_handle("HuevanePS.8bf", "parameters", error != nullptr ? error : &message);
        if (!bytes) return std::nullopt;
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }

    std::filesystem::path dir;
};

} // namespace huevane::test
