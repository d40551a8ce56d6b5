// Writes the built-in presets' JSON texts.
//   make_presets [--check] [folder]
// The folder defaults to the source tree's resources/presets. With --check nothing is
// written: the exit status tells whether every file there equals what the builder makes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/preset_builder.h"

namespace {

// Reads the whole file byte for byte (binary, so line endings are not translated); it returns
// false only when the file cannot be opened.
bool read(const std::filesystem::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool check = false;
    std::filesystem::path folder = HUEVANE_PRESET_DIR;
    // Any argument other than --check or a help flag, even an unknown option, replaces the folder;
    // the last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check")
            check = true;
        else if (arg == "--help" || arg == "-h") {
            std::puts("usage: make_presets [--check] [folder]");
            return 0;
        } else
            folder = arg;
    }
    std::vector<huevane::tools::BuiltPreset> presets;
    // build_presets throws when a preset's warp has an unexpected pin count or stays at rest, so
    // then nothing is written or compared.
    try {
        presets = huevane::tools::build_presets();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_presets: %s\n", e.what());
        return 1;
    }
    int differ = 0;
    if (!check)
        std::filesystem::create_directories(folder);
    for (const auto& p : presets) {
        const auto path = folder / p.file_name;
        if (check) {
            std::string current;
            // A missing or unreadable file counts as differing, and checking goes on through every
            // preset so that all of them are reported.
            if (!read(path, current) || current != p.json) {
                std::fprintf(stderr, "make_presets: %s differs\n", path.string().c_str());
                ++differ;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << p.json;
        // A write failure stops at once, leaving the files written before it already rewritten.
        if (!out) {
            std::fprintf(stderr, "make_presets: cannot write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.string().c_str(), p.json.size());
    }
    return differ == 0 ? 0 : 1;
}
