#pragma once
// The built-in preset texts, compiled into the library from resources/presets/*.json.
#include <cstddef>
#include <span>

namespace zem::resources {

struct EmbeddedText {
    const char* file_name; // e.g. "autumn_look.json"
    const char* text;      // zero-terminated
    std::size_t size;      // without the terminator
};

// Sorted by file name.
std::span<const EmbeddedText> preset_texts();

} // namespace zem::resources
