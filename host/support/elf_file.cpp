#include "host/support/elf_file.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace huevane::host {
namespace {

// Plug-in files are a few megabytes; anything far larger is not one.
constexpr std::uint64_t k_max_file_bytes = std::uint64_t(1) << 30;

// Whether [offset, offset + size) lies within a buffer of `total` bytes, without overflow.
bool within(std::uint64_t total, std::uint64_t offset, std::uint64_t size) {
    return offset <= total && size <= total - offset;
}

template <typename T>
bool read_at(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, T& out) {
    if (!within(bytes.size(), offset, sizeof(T))) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

// The zero-terminated string at index of a string table that lies within the file (checked
// when the file was opened); empty when the index is outside the table.
std::string string_at(const std::vector<std::uint8_t>& bytes, std::uint64_t table_offset,
                      std::uint64_t table_size, std::uint64_t index) {
    if (!within(bytes.size(), table_offset, table_size) || index >= table_size) return {};
    const char* begin = reinterpret_cast<const char*>(bytes.data() + table_offset + index);
    return std::string(begin, strnlen(begin, std::size_t(table_size - index)));
}

} // namespace

std::optional<elf_file> elf_file::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<elf_file> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("cannot open the file");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (std::uint64_t(st.st_size) > k_max_file_bytes) return fail("too large for a plug-in file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open the file");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    std::string why;
    auto f = parse(std::move(bytes), &why);
    if (!f) return fail(why);
    return f;
}

std::optional<elf_file> elf_file::parse(std::vector<std::uint8_t> bytes, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<elf_file> {
        if (error) *error = why;
        return std::nullopt;
    };
    elf_file f;
    f.m_bytes = std::move(bytes);
    const std::uint64_t total = f.m_bytes.size();

    Elf64_Ehdr eh{};
    if (!read_at(f.m_bytes, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return fail("not a 64-bit little-endian ELF file");
    if (eh.e_type != ET_DYN) return fail("not a shared object");
    if (eh.e_shnum == 0) return f;  // no sections (or more than the header can count): nothing to read
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return fail("unexpected section header size");
    if (!within(total, eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return fail("section headers run past the end of the file");

    std::vector<Elf64_Shdr> headers(eh.e_shnum);
    for (std::size_t i = 0; i < headers.size(); ++i)
        std::memcpy(&headers[i], f.m_bytes.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    // Every section's bytes before any name is read: the name table is one of them.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& h = headers[i];
        if (h.sh_type != SHT_NOBITS && !within(total, h.sh_offset, h.sh_size))
            return fail("section " + std::to_string(i) + " runs past the end of the file");
    }
    if (eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= headers.size()) return fail("no section name table");
    const auto& names = headers[eh.e_shstrndx];
    if (names.sh_type != SHT_STRTAB) return fail("the section name table is not a string table");
    for (const auto& h : headers) {
        section_info s;
        s.name = string_at(f.m_bytes, names.sh_offset, names.sh_size, h.sh_name);
        s.type = h.sh_type;
        s.offset = h.sh_offset;
        s.size = h.sh_size;
        s.link = h.sh_link;
        s.entsize = h.sh_entsize;
        f.m_sections.push_back(std::move(s));
    }
    return f;
}

std::optional<std::vector<std::uint8_t>> elf_file::section(const std::string& name) const {
    for (const auto& s : m_sections) {
        if (s.name != name) continue;
        // A section without bytes in the file (SHT_NOBITS) has nothing to read, whatever size
        // it declares.
        if (s.type == SHT_NOBITS) return std::vector<std::uint8_t>();
        return std::vector<std::uint8_t>(m_bytes.begin() + std::ptrdiff_t(s.offset),
                                         m_bytes.begin() + std::ptrdiff_t(s.offset + s.size));
    }
    return std::nullopt;
}

std::vector<std::string> elf_file::section_names() const {
    std::vector<std::string> out;
    for (const auto& s : m_sections) out.push_back(s.name);
    return out;
}

std::vector<elf_symbol> elf_file::dynamic_symbols() const {
    std::vector<elf_symbol> out;
    for (const auto& s : m_sections) {
        if (s.type != SHT_DYNSYM || s.link >= m_sections.size() || s.entsize != sizeof(Elf64_Sym)) continue;
        const auto& strtab = m_sections[s.link];
        if (strtab.type == SHT_NOBITS) continue;
        for (std::uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            if (!read_at(m_bytes, s.offset + off, sym)) break;
            elf_symbol e;
            e.name = string_at(m_bytes, strtab.offset, strtab.size, sym.st_name);
            if (e.name.empty()) continue;
            e.defined = sym.st_shndx != SHN_UNDEF;
            auto bind = ELF64_ST_BIND(sym.st_info);
            e.global = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
            e.function = ELF64_ST_TYPE(sym.st_info) == STT_FUNC;
            auto vis = ELF64_ST_VISIBILITY(sym.st_other);
            e.visible = vis == STV_DEFAULT || vis == STV_PROTECTED;
            out.push_back(std::move(e));
        }
    }
    return out;
}

std::vector<std::string> elf_file::exported_names() const {
    std::vector<std::string> out;
    for (const auto& s : dynamic_symbols())
        if (s.defined && s.global && s.visible) out.push_back(s.name);
    return out;
}

} // namespace huevane::host
