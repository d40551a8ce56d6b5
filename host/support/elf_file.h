#pragma once
// Reads what the host needs from a plug-in file without loading it: named sections (the
// resources) and the exported dynamic symbols. 64-bit little-endian ELF only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_read.h"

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
    // Opens the file once and reads and checks its headers and section names; section bytes
    // are read through the same descriptor when asked for (a plug-in's code, data and debug
    // information never are). What is not a regular file is refused without being opened. On
    // failure returns nothing and sets *error.
    static std::optional<elf_file> open(const std::string& path, std::string* error);
    // The same from the file's bytes. Every offset and size is checked before it is used.
    static std::optional<elf_file> parse(std::vector<std::uint8_t> bytes, std::string* error);

    // The bytes of the named section. Nothing with *error left empty when the file has no such
    // section; nothing with the reason in *error when its bytes cannot be read (the file was
    // cut or rewritten since it was opened, or the read failed).
    std::optional<std::vector<std::uint8_t>> section(const std::string& name, std::string* error = nullptr) const;
    std::vector<std::string> section_names() const;
    // Symbols of the dynamic symbol table (what the loader can see); the reason in *error when
    // the table cannot be read.
    std::vector<elf_symbol> dynamic_symbols(std::string* error = nullptr) const;
    // Defined, global, visible dynamic symbols: what the file exports.
    std::vector<std::string> exported_names(std::string* error = nullptr) const;

    // Whether the file at `path` is still the one opened, unchanged; the reason in *why when
    // it is not (replaced, cut or rewritten since). Always true for parsed bytes.
    bool still_at(const std::string& path, std::string* why) const;
    // Why the opened file is no longer as it was opened (cut or rewritten); empty while it is,
    // and for parsed bytes.
    std::string changed_since_open() const;
    // The descriptor of the opened file, open as long as a copy of this elf_file lives; -1 for
    // parsed bytes.
    int fd() const { return m_file ? m_file->fd.get() : -1; }

private:
    struct section_info {
        std::string name;
        std::uint32_t type = 0;
        std::uint64_t offset = 0, size = 0;
        std::uint32_t link = 0;
        std::uint64_t entsize = 0;
    };
    // The opened file, closed with the last copy of the elf_file, and what it was then.
    struct descriptor {
        fenk::core::utils::unique_fd fd;
        std::uint64_t device = 0, inode = 0;
        std::int64_t modified_s = 0, modified_ns = 0;
    };

    // `size` bytes at `offset` of the file; nothing with the reason in *why when they cannot
    // be read.
    std::optional<std::vector<std::uint8_t>> bytes_at(std::uint64_t offset, std::uint64_t size,
                                                      std::string* why) const;
    static std::optional<elf_file> read_headers(elf_file f, std::string* error);

    std::vector<std::uint8_t> m_bytes;    // the whole file, when parsed from memory
    std::shared_ptr<descriptor> m_file;   // else the opened file, read a range at a time
    std::uint64_t m_total = 0;            // the file's size
    std::vector<section_info> m_sections;
};

} // namespace huevane::host
