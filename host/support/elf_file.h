#pragma once
// Reads what the host needs from a plug-in file without loading it: named sections (the
// resources) and the exported dynamic symbols. 64-bit little-endian ELF only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace huevane::host {

struct elf_symbol {
    std::string name;
    bool defined = false;
    bool global = false;    // global or weak binding
    bool function = false;  // STT_FUNC, else data or other
    bool visible = false;   // default or protected visibility
};

class elf_file {
public:
    // Reads and checks the file's headers and section names; section bytes are read from the
    // file when asked for (a plug-in's code, data and debug information never are). On failure
    // returns nothing and sets *error.
    static std::optional<elf_file> open(const std::string& path, std::string* error);
    // The same from the file's bytes. Every offset and size is checked before it is used.
    static std::optional<elf_file> parse(std::vector<std::uint8_t> bytes, std::string* error);

    // The bytes of the named section, or nothing when the file has no such section.
    std::optional<std::vector<std::uint8_t>> section(const std::string& name) const;
    std::vector<std::string> section_names() const;
    // Symbols of the dynamic symbol table (what the loader can see).
    std::vector<elf_symbol> dynamic_symbols() const;
    // Defined, global, visible dynamic symbols: what the file exports.
    std::vector<std::string> exported_names() const;

private:
    struct section_info {
        std::string name;
        std::uint32_t type = 0;
        std::uint64_t offset = 0, size = 0;
        std::uint32_t link = 0;
        std::uint64_t entsize = 0;
    };
    // `size` bytes at `offset` of the file; nothing when they cannot be read (a file that
    // changed since it was opened).
    std::optional<std::vector<std::uint8_t>> bytes_at(std::uint64_t offset, std::uint64_t size) const;
    static std::optional<elf_file> read_headers(elf_file f, std::string* error);

    std::vector<std::uint8_t> m_bytes;  // the whole file, when parsed from memory
    std::string m_path;                 // else the file, read a range at a time
    std::uint64_t m_total = 0;          // the file's size
    std::vector<section_info> m_sections;
};

} // namespace huevane::host
