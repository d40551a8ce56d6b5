// Feeds arbitrary bytes to every reader of outside bytes in huevane-host: the plug-in file's
// ELF sections and dynamic symbols, the property list (PIPL) and terminology (AETE) blobs,
// and the text form of recorded actions. A descriptor that parses must come back from its
// text unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/resource_format.h"
#include "host/support/descriptor.h"
#include "host/support/elf_file.h"
#include "host/support/plugin_resources.h"

namespace {

using namespace huevane::host;

void read_resources(std::span<const std::uint8_t> pipl_bytes, std::span<const std::uint8_t> aete_bytes) {
    std::string error;
    if (auto pipl = parse_pipl(pipl_bytes, &error)) (void)decode_plugin_info(*pipl, &error);
    (void)parse_aete(aete_bytes, &error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::string error;

    if (auto elf = elf_file::parse(std::vector<std::uint8_t>(data, data + size), &error)) {
        (void)elf->section_names();
        (void)elf->exported_names();
        auto pipl = elf->section(huevane::resources::k_pipl_section);
        auto aete = elf->section(huevane::resources::k_aete_section);
        read_resources(pipl ? std::span<const std::uint8_t>(*pipl) : std::span<const std::uint8_t>(),
                       aete ? std::span<const std::uint8_t>(*aete) : std::span<const std::uint8_t>());
    }
    read_resources(bytes, bytes);

    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto d = parse_descriptor(text, &error)) {
        auto again = parse_descriptor(serialize_descriptor(*d), &error);
        if (!again || serialize_descriptor(*again) != serialize_descriptor(*d)) std::abort();
    }
    return 0;
}
