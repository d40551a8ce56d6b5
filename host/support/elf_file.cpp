#include "host/support/elf_file.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace huevane::host {
namespace {

template <typename T>
bool read_at(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, T& out) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

std::string string_at(const std::vector<std::uint8_t>& bytes, std::uint64_t table_offset,
                      std::uint64_t table_size, std::uint64_t index) {
    if (index >= table_size || table_offset + table_size > bytes.size()) return {};
    const char* begin = reinterpret_cast<const char*>(bytes.data() + table_offset + index);
    std::size_t max = table_size - index;
    return std::string(begin, strnlen(begin, max));
}

} // namespace

std::optional<elf_file> elf_file::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<elf_file> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open the file");
    elf_file f;
    f.m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    Elf64_Ehdr eh{};
    if (!read_at(f.m_bytes, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return fail("not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return fail("not a 64-bit little-endian ELF file");
    if (eh.e_type != ET_DYN) return fail("not a shared object");
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return fail("unexpected section header size");

    std::vector<Elf64_Shdr> headers(eh.e_shnum);
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (!read_at(f.m_bytes, eh.e_shoff + i * sizeof(Elf64_Shdr), headers[i]))
            return fail("section headers run past the end of the file");
    if (eh.e_shstrndx >= headers.size()) return fail("no section name table");
    const auto& names = headers[eh.e_shstrndx];
    for (const auto& h : headers) {
        section_info s;
        s.name = string_at(f.m_bytes, names.sh_offset, names.sh_size, h.sh_name);
        s.type = h.sh_type;
        s.offset = h.sh_offset;
        s.size = h.sh_size;
        s.link = h.sh_link;
        s.entsize = h.sh_entsize;
        if (s.type != SHT_NOBITS && (s.offset > f.m_bytes.size() || f.m_bytes.size() - s.offset < s.size))
            return fail("section " + s.name + " runs past the end of the file");
        f.m_sections.push_back(std::move(s));
    }
    return f;
}

std::optional<std::vector<std::uint8_t>> elf_file::section(const std::string& name) const {
    for (const auto& s : m_sections) {
        if (s.name != name) continue;
        if (s.type == SHT_NOBITS) return std::vector<std::uint8_t>(s.size, 0);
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
