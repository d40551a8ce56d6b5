/*
 * Reads the headers, section table and section names of a 64-bit little-endian shared-object ELF
 * file, either from bytes held in memory or from an opened descriptor read one range at a time.
 * open and parse both build an elf_file with m_total set and pass it to read_headers. read_headers
 * pulls every byte it needs through bytes_at and fills m_sections. section, dynamic_symbols and
 * exported_names later read section bytes at the offsets kept there. Copies of an opened file
 * share its descriptor, and every read compares the size and modification time with those recorded
 * at open.
 */
#include "host/support/elf_file.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_read.h"

namespace huevane::host {
namespace {

// Plug-in files are a few megabytes; anything far larger is not one.
constexpr std::uint64_t k_max_file_bytes = std::uint64_t(1) << 30;

// Whether [offset, offset + size) lies within a buffer of `total` bytes, without overflow.
bool within(std::uint64_t total, std::uint64_t offset, std::uint64_t size) {
    // Comparing size with total - offset, rather than offset + size with total, cannot wrap
    // around: total 100, offset 90 and size 20 give 20 <= 10, which is false, and an offset near
    // 2^64 plus a small size cannot wrap back into range.
    return offset <= total && size <= total - offset;
}

// The zero-terminated string at index of a string table's bytes; empty when the index is
// outside the table.
std::string string_at(const std::vector<std::uint8_t>& table, std::uint64_t index) {
    if (index >= table.size()) return {};
    const char* begin = reinterpret_cast<const char*>(table.data() + index);
    // strnlen stops at the table's end, so a name with no terminator ends with the table rather
    // than running past it.
    return std::string(begin, strnlen(begin, std::size_t(table.size() - index)));
}

} // namespace

std::optional<elf_file> elf_file::open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<elf_file> {
        // read_headers does not name the file, so the path is put in front of every error here,
        // whether it comes from the open or from the headers.
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    std::string why;
    struct stat st {};
    auto file = std::make_shared<descriptor>();
    file->fd.reset(fenk::core::utils::open_regular_file(path, &why, &st, k_max_file_bytes));
    if (!file->fd) return fail("cannot open the file (" + why + ")");
    // Device, inode and modification time come from the same stat as the open; changed_since_open
    // and still_at compare against them later.
    file->device = std::uint64_t(st.st_dev);
    file->inode = std::uint64_t(st.st_ino);
    file->modified_s = st.st_mtim.tv_sec;
    file->modified_ns = st.st_mtim.tv_nsec;
    elf_file f;
    f.m_file = std::move(file);
    // m_total is fixed from the opening stat, and every later range check is made against it
    // rather than against the current size.
    f.m_total = std::uint64_t(st.st_size);
    auto read = read_headers(std::move(f), &why);
    if (!read) return fail(why);
    return read;
}

std::optional<elf_file> elf_file::parse(std::vector<std::uint8_t> bytes, std::string* error) {
    elf_file f;
    f.m_total = bytes.size();
    f.m_bytes = std::move(bytes);
    return read_headers(std::move(f), error);
}

std::string elf_file::changed_since_open() const {
    if (!m_file) return {};
    struct stat st {};
    if (::fstat(m_file->fd.get(), &st) != 0) return std::string("cannot read the file (") + std::strerror(errno) + ")";
    if (std::uint64_t(st.st_size) != m_total) return "the file was cut or extended while it was read";
    // The content's time: the status time changes too when the file's name is taken away.
    if (st.st_mtim.tv_sec != m_file->modified_s || st.st_mtim.tv_nsec != m_file->modified_ns)
        return "the file was rewritten while it was read";
    return {};
}

// The opened descriptor is checked first, and the path is stat'ed only when the descriptor shows
// no change; a different device or inode there means the name now points at another file, even
// though the opened one is intact.
bool elf_file::still_at(const std::string& path, std::string* why) const {
    if (!m_file) return true;
    std::string changed = changed_since_open();
    struct stat st {};
    if (changed.empty() && ::stat(path.c_str(), &st) != 0)
        changed = std::string("the file is gone (") + std::strerror(errno) + ")";
    else if (changed.empty() && (std::uint64_t(st.st_dev) != m_file->device || std::uint64_t(st.st_ino) != m_file->inode))
        changed = "another file was put in its place while it was read";
    if (!changed.empty() && why) *why = changed;
    return changed.empty();
}

std::optional<std::vector<std::uint8_t>> elf_file::bytes_at(std::uint64_t offset, std::uint64_t size,
                                                            std::string* why) const {
    auto fail = [&](const std::string& reason) -> std::optional<std::vector<std::uint8_t>> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // The range check against m_total comes first for both kinds of file, so parsed and opened
    // files refuse the same ranges.
    if (!within(m_total, offset, size)) return fail("bytes past the end of the file");
    if (!m_file) {
        if (!within(m_bytes.size(), offset, size)) return fail("bytes past the end of the file");
        return std::vector<std::uint8_t>(m_bytes.begin() + std::ptrdiff_t(offset),
                                         m_bytes.begin() + std::ptrdiff_t(offset + size));
    }
    // Every read checks the file is the one the headers came from: bytes of a file rewritten
    // in between would be read as if they were the sections the headers name.
    if (auto changed = changed_since_open(); !changed.empty()) return fail(changed);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes than asked for, so the loop continues from done until the
        // buffer is full and retries after EINTR.
        const ssize_t n = ::pread(m_file->fd.get(), out.data() + done, out.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::string("cannot read the file (") + std::strerror(errno) + ")");
        // A zero return before the buffer is full means the file is now shorter than m_total.
        if (n == 0) return fail("the file was cut while it was read");
        done += std::size_t(n);
    }
    // A second check after the read catches a rewrite that happened while pread was running.
    if (auto changed = changed_since_open(); !changed.empty()) return fail(changed);
    return out;
}

std::optional<elf_file> elf_file::read_headers(elf_file f, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<elf_file> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::uint64_t total = f.m_total;

    Elf64_Ehdr eh{};
    std::string why;
    // A file shorter than the 64-byte ELF header is refused before anything is read.
    if (total < sizeof eh) return fail("not an ELF file");
    const auto head = f.bytes_at(0, sizeof eh, &why);
    if (!head) return fail(why);
    std::memcpy(&eh, head->data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return fail("not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return fail("not a 64-bit little-endian ELF file");
    if (eh.e_type != ET_DYN) return fail("not a shared object");
    if (eh.e_shnum == 0) return f;  // no sections (or more than the header can count): nothing to read
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return fail("unexpected section header size");
    // e_shnum is 16 bits wide, so its product with the 64-byte section header cannot overflow; 30
    // sections make 1920 bytes, which must fit after e_shoff.
    if (!within(total, eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return fail("section headers run past the end of the file");

    const auto table = f.bytes_at(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), &why);
    if (!table) return fail("cannot read the section headers: " + why);
    std::vector<Elf64_Shdr> headers(eh.e_shnum);
    // bytes_at returns exactly the size asked for, so table->size() equals the byte size of
    // headers.
    std::memcpy(headers.data(), table->data(), table->size());
    // Every section's bytes before any name is read: the name table is one of them.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& h = headers[i];
        // SHT_NOBITS sections take up no bytes in the file, so their declared offset and size are
        // not checked here, and section() never reads them.
        if (h.sh_type != SHT_NOBITS && !within(total, h.sh_offset, h.sh_size))
            return fail("section " + std::to_string(i) + " runs past the end of the file");
    }
    if (eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= headers.size()) return fail("no section name table");
    const auto& names = headers[eh.e_shstrndx];
    if (names.sh_type != SHT_STRTAB) return fail("the section name table is not a string table");
    const auto name_bytes = f.bytes_at(names.sh_offset, names.sh_size, &why);
    if (!name_bytes) return fail("cannot read the section names: " + why);
    for (const auto& h : headers) {
        section_info s;
        // An sh_name outside the name table gives an empty name instead of failing the whole file.
        s.name = string_at(*name_bytes, h.sh_name);
        s.type = h.sh_type;
        s.offset = h.sh_offset;
        s.size = h.sh_size;
        s.link = h.sh_link;
        s.entsize = h.sh_entsize;
        f.m_sections.push_back(std::move(s));
    }
    return f;
}

std::optional<std::vector<std::uint8_t>> elf_file::section(const std::string& name, std::string* error) const {
    if (error) error->clear();
    // Only the first section with the name is used; a later section with the same name is never
    // reached.
    for (const auto& s : m_sections) {
        if (s.name != name) continue;
        // A section without bytes in the file (SHT_NOBITS) has nothing to read, whatever size
        // it declares.
        if (s.type == SHT_NOBITS) return std::vector<std::uint8_t>();
        std::string why;
        auto bytes = bytes_at(s.offset, s.size, &why);
        if (!bytes && error) *error = "cannot read the section " + name + ": " + why;
        return bytes;
    }
    // When no name matches, *error is left cleared; that is how a caller tells a missing section
    // from an unreadable one.
    return std::nullopt;
}

std::vector<std::string> elf_file::section_names() const {
    std::vector<std::string> out;
    for (const auto& s : m_sections) out.push_back(s.name);
    return out;
}

std::vector<elf_symbol> elf_file::dynamic_symbols(std::string* error) const {
    std::vector<elf_symbol> out;
    if (error) error->clear();
    for (const auto& s : m_sections) {
        // A symbol table whose link points outside the section list, or whose entry size is not
        // that of Elf64_Sym, is skipped without being reported.
        if (s.type != SHT_DYNSYM || s.link >= m_sections.size() || s.entsize != sizeof(Elf64_Sym)) continue;
        const auto& strtab = m_sections[s.link];
        if (strtab.type == SHT_NOBITS) continue;
        std::string why;
        const auto symbols = bytes_at(s.offset, s.size, &why);
        const auto strings = symbols ? bytes_at(strtab.offset, strtab.size, &why) : std::nullopt;
        if (!symbols || !strings) {
            if (error) *error = "cannot read the dynamic symbols: " + why;
            // A read failure drops any symbols already collected from earlier tables and returns
            // an empty list, with the reason in *error.
            return {};
        }
        // Only whole entries are read: a 100-byte table gives four 24-byte symbols and ignores the
        // last 4 bytes.
        for (std::uint64_t off = 0; off + sizeof(Elf64_Sym) <= symbols->size(); off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            std::memcpy(&sym, symbols->data() + off, sizeof sym);
            elf_symbol e;
            e.name = string_at(*strings, sym.st_name);
            // Entries without a name, such as the null symbol at index 0, are not listed.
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

std::vector<std::string> elf_file::exported_names(std::string* error) const {
    std::vector<std::string> out;
    for (const auto& s : dynamic_symbols(error))
        if (s.defined && s.global && s.visible) out.push_back(s.name);
    return out;
}

} // namespace huevane::host
