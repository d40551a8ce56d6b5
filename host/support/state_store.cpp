#include "host/support/state_store.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_read.h"
#include "core/file_replace.h"

namespace huevane::host {
namespace fs = std::filesystem;
namespace {

constexpr char k_magic[8] = {'H', 'V', 'H', 'A', 'N', 'D', 'L', 'E'};
constexpr std::uint32_t k_version = 1;

using fenk::core::utils::read_status;

// What a state file may hold: a handle or a descriptor is a few kilobytes. A file far larger
// is refused by name before it is read.
constexpr std::uint64_t k_max_state_file_bytes = 64u << 20;

// The whole regular file, with the reason in `why` when it cannot be read: a FIFO or a folder
// in the state folder is refused, never waited on, and so is a file past the limit.
bool read_all(const fs::path& p, std::string& out, std::string& why) {
    return fenk::core::utils::read_regular_file(p.string(), out, &why, k_max_state_file_bytes) == read_status::ok;
}

// The file is written beside its place and renamed over it once whole: an old file stays as
// it was when the write fails.
bool write_file(const fs::path& p, const std::string& bytes, std::string* error) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    return fenk::core::utils::replace_file(p.string(), bytes, error);
}

// Whether a file left out may take the run's own: what every output may be written over, a
// regular file also at the end of links. What is no file after them (a FIFO, a folder) stays
// as it is; a loop of links is refused by the write, which names it.
bool replaceable(const fs::path& p) {
    return fenk::core::utils::replacement_refusal(p.string()).empty();
}

} // namespace

std::string encode_state_name(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || (c == '.' && !out.empty());
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out.empty() ? "%" : out;
}

std::string decode_state_name(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned value = 0;
        if (name[i] == '%' && i + 2 < name.size() &&
            std::from_chars(name.data() + i + 1, name.data() + i + 3, value, 16).ptr == name.data() + i + 3) {
            out.push_back(static_cast<char>(value));
            i += 2;
        } else if (name[i] != '%') {
            out.push_back(name[i]);
        }
    }
    return out;
}

state_store::state_store(std::string root) : m_root(std::move(root)) {}

std::optional<std::vector<std::uint8_t>> state_store::load_handle(const std::string& plugin, const std::string& name,
                                                                  std::string* left_out) {
    auto p = fs::path(m_root) / "plugins" / encode_state_name(plugin) / (name + ".handle");
    std::error_code ec;
    if (!fs::exists(p, ec)) return std::nullopt;
    std::string bytes;
    auto bad = [&](const std::string& why) -> std::optional<std::vector<std::uint8_t>> {
        if (left_out) *left_out = p.string() + ": " + why;
        m_left_out_handles[p.string()] = replaceable(p);
        return std::nullopt;
    };
    if (std::string why; !read_all(p, bytes, why)) return bad("cannot read the handle file (" + why + ")");
    auto damaged = [&](const char* why) { return bad(std::string("the handle file is damaged (") + why + ")"); };
    if (bytes.size() < 20 || bytes.compare(0, 8, k_magic, 8) != 0) return damaged("not a handle file");
    std::uint32_t version = 0;
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) version |= std::uint32_t(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
    for (int i = 0; i < 8; ++i) size |= std::uint64_t(static_cast<unsigned char>(bytes[12 + i])) << (8 * i);
    if (version != k_version) return damaged("unknown handle file version");
    if (size != bytes.size() - 20) return damaged("its size does not match its header");
    return std::vector<std::uint8_t>(bytes.begin() + 20, bytes.end());
}

bool state_store::save_handle(const std::string& plugin, const std::string& name,
                              const std::optional<std::vector<std::uint8_t>>& bytes, std::string* error) const {
    auto p = fs::path(m_root) / "plugins" / encode_state_name(plugin) / (name + ".handle");
    // What was left out and is no file (a folder, a FIFO, after links) was named already and
    // cannot take the handle; a damaged file is replaced by the sound one, through its links.
    if (auto left = m_left_out_handles.find(p.string()); left != m_left_out_handles.end() && !left->second)
        return true;
    if (!bytes) {
        std::error_code ec;
        fs::remove(p, ec);
        return true;
    }
    std::string out(k_magic, 8);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((k_version >> (8 * i)) & 0xFF));
    std::uint64_t size = bytes->size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return write_file(p, out, error);
}

bool state_store::load_registry(std::map<std::string, descriptor>& out, std::string* error,
                                std::vector<std::string>* left_out) {
    out.clear();
    m_left_out.clear();
    auto dir = fs::path(m_root) / "registry";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return true;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".desc") continue;
        std::string text, why;
        std::optional<descriptor> d;
        if (!read_all(entry.path(), text, why)) why = "cannot read the registry entry (" + why + ")";
        else if (!(d = parse_descriptor(text, &why))) why = "the registry entry is damaged (" + why + ")";
        if (!d) {
            const std::string line = entry.path().string() + ": " + why;
            if (!left_out) {
                if (error) *error = line;
                return false;
            }
            left_out->push_back(line);
            m_left_out[entry.path().filename().string()] = replaceable(entry.path());
            continue;
        }
        out[decode_state_name(entry.path().stem().string())] = std::move(*d);
    }
    return true;
}

bool state_store::save_registry(const std::map<std::string, descriptor>& entries, std::string* error) const {
    auto dir = fs::path(m_root) / "registry";
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            // An entry left out as unreadable is the person's to look at: it stays.
            if (entry.path().extension() == ".desc" && m_left_out.count(name) == 0 &&
                entries.count(decode_state_name(entry.path().stem().string())) == 0)
                fs::remove(entry.path(), ec);
        }
    }
    for (const auto& [key, d] : entries) {
        const std::string name = encode_state_name(key) + ".desc";
        // What was left out and is no file (a folder, a FIFO, after links) was named already
        // and cannot take the entry; a damaged file is replaced by the sound one, through its links.
        if (auto left = m_left_out.find(name); left != m_left_out.end() && !left->second) continue;
        if (!write_file(dir / name, serialize_descriptor(d), error)) return false;
    }
    return true;
}

std::optional<descriptor> state_store::load_action(const std::string& name, std::string* error, bool* missing) const {
    auto p = fs::path(m_root) / "actions" / (encode_state_name(name) + ".desc");
    std::error_code ec;
    if (missing) *missing = !fs::exists(p, ec);
    if (!fs::exists(p, ec)) {
        if (error) *error = "no recorded action '" + name + "' in " + m_root;
        return std::nullopt;
    }
    return load_descriptor_file(p.string(), error);
}

std::optional<descriptor> load_descriptor_file(const std::string& path, std::string* error) {
    // Only a regular file of a sensible size: a descriptor is a few kilobytes of text.
    std::string text;
    std::string refusal;
    if (!read_all(path, text, refusal)) {
        if (error) *error = path + ": cannot read the action file (" + refusal + ")";
        return std::nullopt;
    }
    std::string why;
    auto d = parse_descriptor(text, &why);
    if (!d && error) *error = path + ": " + why;
    return d;
}

std::string data_home() {
    auto absolute = [](const char* v) { return v && v[0] == '/'; };
    if (const char* x = std::getenv("XDG_DATA_HOME"); absolute(x)) return x;
    std::string home;
    if (const char* h = std::getenv("HOME"); absolute(h)) home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && absolute(pw->pw_dir)) home = pw->pw_dir;
    return home.empty() ? std::string() : home + "/.local/share";
}

bool state_store::save_action(const std::string& name, const descriptor& d, std::string* error) const {
    auto p = fs::path(m_root) / "actions" / (encode_state_name(name) + ".desc");
    return write_file(p, serialize_descriptor(d), error);
}

std::vector<std::string> state_store::action_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    auto dir = fs::path(m_root) / "actions";
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".desc") out.push_back(decode_state_name(entry.path().stem().string()));
    std::sort(out.begin(), out.end());
    return out;
}

bool state_store::clear(std::string* error) const {
    std::error_code ec;
    for (const char* sub : {"plugins", "registry", "actions"}) {
        fs::remove_all(fs::path(m_root) / sub, ec);
        if (ec) {
            if (error) *error = m_root + ": " + ec.message();
            return false;
        }
    }
    return true;
}

} // namespace huevane::host
