#include "src/config/config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <locale>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

// GCC 12 reports boost::optional's storage as maybe-uninitialized in the stream translator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The JSON reader still includes the old bind header, which announces its deprecated global
// placeholders on every build; nothing here uses them.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

#include "color/turns.h"
#include "core/file_read.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/utils.h"

namespace zem {
namespace {

namespace pt = boost::property_tree;
using fenk::core::utils::get_logger;

// ---- enumeration texts ------------------------------------------------------------------

template <typename E, std::size_t N>
std::string name_of(E v, const char* const (&names)[N]) {
    const auto i = static_cast<int32_t>(v);
    if (i < 0 || static_cast<std::size_t>(i) >= N) return {};
    return names[i];
}

template <typename E, std::size_t N>
bool parse_of(std::string_view text, E& value, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            value = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

constexpr const char* k_plugin_mode_names[] = {"Gpu", "Cpu"};
constexpr const char* k_log_level_names[] = {"Default", "Debug", "Trace"};
constexpr const char* k_grid_size_names[] = {"GridSize8", "GridSize12", "GridSize16", "GridSize32"};
constexpr const char* k_gpu_mode_names[] = {"Cuda", "OpenCL", "Metal", "OpenGL", "WebGPU", "Auto", "None"};
constexpr const char* k_background_color_names[] = {"Grey", "Black"};
constexpr const char* k_resize_mode_names[] = {"DlNone", "Dl75percent", "Dl50percent", "Dl25percent"};
constexpr const char* k_colorpicker_format_names[] = {"RGB", "HSV"};

// ---- the key table ----------------------------------------------------------------------
//
// One visitor drives both the reader and the writer, so the key order is written once.
// Each call gets the field and its default.

#define HUEVANE_SCALAR(key) v.scalar(#key, c.key, d.key)
#define HUEVANE_ENUM(key, names) v.enumeration(#key, c.key, d.key, names)

template <typename V>
void visit_fields(Config& c, const Config& d, V&& v) {
    HUEVANE_SCALAR(show_macbeth);
    HUEVANE_SCALAR(color_picker_area);
    HUEVANE_SCALAR(color_picker_size);
    HUEVANE_SCALAR(show_color_picker);
    HUEVANE_SCALAR(colordist_gain);
    HUEVANE_SCALAR(ui_scaling);
    HUEVANE_SCALAR(ui_scaling_enabled);
    HUEVANE_SCALAR(white_point_snap);
    HUEVANE_SCALAR(use_enhanced_picker);
    HUEVANE_SCALAR(force_cpu);
    HUEVANE_SCALAR(disable_overlay);
    HUEVANE_SCALAR(smooth_saturation);
    HUEVANE_SCALAR(always_reset_to_original);
    HUEVANE_SCALAR(skip_overlay_keys);
    HUEVANE_SCALAR(grid_desat);
    HUEVANE_SCALAR(opencl_device);
    HUEVANE_SCALAR(drag_reduction);
    HUEVANE_SCALAR(window_mode_grid_size);
    HUEVANE_SCALAR(fetch_rgba_fbo);
    HUEVANE_SCALAR(use_shift_zoom);
    HUEVANE_SCALAR(use_gpu_lut);
    HUEVANE_SCALAR(editor_window_w);
    HUEVANE_SCALAR(editor_window_h);
    HUEVANE_SCALAR(fcpx_editor_window_w);
    HUEVANE_SCALAR(fcpx_editor_window_h);
    HUEVANE_SCALAR(pp_editor_window_h);
    HUEVANE_SCALAR(show_color_drag_captions);
    HUEVANE_SCALAR(adjustments_floating);
    HUEVANE_SCALAR(angle_shift);
    HUEVANE_SCALAR(force_angle_shift_value);
    HUEVANE_SCALAR(force_angle_shift);
    HUEVANE_SCALAR(show_skin_line);
    HUEVANE_SCALAR(direct_frame_access);
    HUEVANE_SCALAR(maximize_on_startup);
    HUEVANE_SCALAR(old_button_pos);
    HUEVANE_SCALAR(transparent_grid);
    HUEVANE_SCALAR(pp_serializers_num);
    HUEVANE_SCALAR(pp_pbo_queue_size);
    HUEVANE_SCALAR(colordist_scaling_fcpx);
    HUEVANE_SCALAR(retina_scaling_fcpx);
    HUEVANE_SCALAR(remote_core_profile);
    HUEVANE_SCALAR(window_core_profile);
    HUEVANE_ENUM(plugin_mode, k_plugin_mode_names);
    HUEVANE_ENUM(log_level, k_log_level_names);
    HUEVANE_ENUM(hue_grid_size, k_grid_size_names);
    HUEVANE_ENUM(luma_grid_size, k_grid_size_names);
    HUEVANE_ENUM(gpu_mode, k_gpu_mode_names);
    HUEVANE_ENUM(background_color, k_background_color_names);
    HUEVANE_ENUM(resize_mode, k_resize_mode_names);
    HUEVANE_ENUM(colorpicker_format, k_colorpicker_format_names);
}

#undef HUEVANE_SCALAR
#undef HUEVANE_ENUM

// The tree's own text conversions, pinned to the classic locale so a program that changes
// the global locale still reads and writes "0.125".
template <typename T>
using translator = pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

template <typename T>
translator<T> classic() {
    return translator<T>(std::locale::classic());
}

// Whether the reader takes `text` for a field of kind T.
template <typename T>
bool scalar_converts(const std::string& text) {
    // The stream reads "-1" into an unsigned as 4294967295; that is not a count.
    if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
        if (text.find('-') != std::string::npos) return false;
    return classic<T>().get_value(text).has_value();
}

// One member of the settings object as the file holds it: the key as the tree reads it, and
// the key and the value as the person wrote them, so that a save can write them back.
struct member {
    std::string key;
    std::string key_text;    // in its quotes, escapes as written
    std::string value_text;  // "yes", 3, null, {...} or [...], spaces and all
    const pt::ptree* node = nullptr;

    bool structured() const { return !value_text.empty() && (value_text[0] == '{' || value_text[0] == '['); }
    // The text a setting is read through; none for an object or a list.
    std::optional<std::string> plain_text() const {
        if (structured()) return std::nullopt;
        return node->data();
    }
    // The value as the person is told it: a text as it reads, anything else as written.
    std::string told() const {
        if (!structured()) return fenk::core::utils::short_quote(node->data());
        std::string flat;  // on one line
        for (const char c : value_text) {
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (!blank) flat.push_back(c);
            else if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
        }
        return fenk::core::utils::short_quote(flat);
    }
};

constexpr std::string_view k_utf8_bom = "\xEF\xBB\xBF";

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the JSON value that starts at `at` in valid JSON text.
std::size_t json_value_end(std::string_view text, std::size_t at) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') {
                in_string = false;
                if (depth == 0) return i + 1;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;  // the end of the enclosing object: a bare value ends here
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || json_blank(c))) {
            return i;
        }
    }
    return text.size();
}

// The members of the object that valid JSON text holds, as written and in file order; false
// when the text does not read as one (the tree's reader is the judge of validity).
bool written_members(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    std::size_t i = text.starts_with(k_utf8_bom) ? k_utf8_bom.size() : 0;
    const auto skip = [&] {
        while (i < text.size() && json_blank(text[i])) ++i;
    };
    skip();
    if (i == text.size() || text[i] != '{') return false;
    ++i;
    for (;;) {
        skip();
        if (i < text.size() && text[i] == '}') return true;
        if (i == text.size() || text[i] != '"') return false;
        const std::size_t key_end = json_value_end(text, i);
        std::string key(text.substr(i, key_end - i));
        i = key_end;
        skip();
        if (i == text.size() || text[i] != ':') return false;
        ++i;
        skip();
        const std::size_t value_end = json_value_end(text, i);
        if (value_end == i) return false;
        out.emplace_back(std::move(key), std::string(text.substr(i, value_end - i)));
        i = value_end;
        skip();
        if (i < text.size() && text[i] == ',') ++i;
        else if (i < text.size() && text[i] == '}') return true;
        else return false;
    }
}

// The settings file's members: the tree's children beside their written text.
struct settings_members {
    std::vector<member> all;

    settings_members() = default;
    settings_members(const pt::ptree& tree, std::string_view text) {
        std::vector<std::pair<std::string, std::string>> written;
        if (!written_members(text, written) || written.size() != tree.size()) {
            // Never met with text the tree has read; the settings are still read, but nothing
            // unknown can be written back as it was.
            fenk::core::utils::log_to_file(spdlog::level::err,
                                           "read_zem_config: the members of the settings file could not be told apart "
                                           "({} written, {} read)",
                                           written.size(), tree.size());
            written.clear();
        }
        std::size_t i = 0;
        for (const auto& [key, node] : tree) {
            member m;
            m.key = key;
            m.node = &node;
            if (i < written.size()) {
                m.key_text = std::move(written[i].first);
                m.value_text = std::move(written[i].second);
            } else {
                m.value_text = node.empty() ? "\"\"" : "{}";
            }
            ++i;
            all.push_back(std::move(m));
        }
    }

    // The first member of that key: the one the settings are read from.
    const member* find(std::string_view key) const {
        for (const member& m : all)
            if (m.key == key) return &m;
        return nullptr;
    }
};

// What a setting of kind T takes, for the person's line.
template <typename T>
std::string kind_text() {
    if constexpr (std::is_same_v<T, bool>) return "true or false";
    else if constexpr (std::is_integral_v<T>)
        return fmt::format("a whole number from {} to {}", std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    else return "a number";
}

// A setting whose value the program cannot use: what the file holds and what is used instead.
struct wrong_option {
    std::string key, text, used, accepted;
    bool enumeration = false;
};

struct tree_reader {
    const settings_members& members;
    std::vector<wrong_option>* wrong = nullptr;

    template <typename T>
    void scalar(const char* key, T& field, const T& fallback) {
        field = fallback;
        const member* m = members.find(key);
        if (!m) return;
        const auto text = m->plain_text();
        if (text && scalar_converts<T>(*text)) {
            field = *classic<T>().get_value(*text);
            return;
        }
        if (wrong) wrong->push_back({key, m->told(), *classic<T>().put_value(fallback), kind_text<T>(), false});
    }

    template <typename E, std::size_t N>
    void enumeration(const char* key, E& field, const E& fallback, const char* const (&names)[N]) {
        const member* m = members.find(key);
        const std::optional<std::string> text = m ? m->plain_text() : std::optional<std::string>(name_of(fallback, names));
        if ((text && parse_of(*text, field, names)) || !wrong) return;
        std::string accepted;
        for (const char* name : names) accepted += (accepted.empty() ? "" : ", ") + std::string(name);
        wrong->push_back({key, m->told(), name_of(field, names), "one of its values (" + accepted + ")", true});
    }
};

struct tree_writer {
    pt::ptree& tree;

    template <typename T>
    void scalar(const char* key, const T& field, const T&) {
        tree.put(key, field, classic<T>());
    }

    template <typename E, std::size_t N>
    void enumeration(const char* key, const E& field, const E&, const char* const (&names)[N]) {
        tree.put(key, name_of(field, names));
    }
};

// Puts back the person's own value of a setting the program could not use ("yes", "debug",
// {"level": "Info"}) as written, where the record still holds what was used in its place: a
// save of other settings must not turn a typing slip, or a newer version's form of a
// setting, into a default for good. A setting the person set anew is written.
struct text_keeper {
    const settings_members& existing;
    std::map<std::string, std::string>& kept;  // key -> the value as written

    template <typename T>
    void scalar(const char* key, const T& field, const T& used) {
        const member* m = existing.find(key);
        if (!m || field != used) return;
        const auto text = m->plain_text();
        if (!text || !scalar_converts<T>(*text)) kept[key] = m->value_text;
    }

    template <typename E, std::size_t N>
    void enumeration(const char* key, const E& field, const E& used, const char* const (&names)[N]) {
        const member* m = existing.find(key);
        if (!m || field != used) return;
        E parsed{};
        const auto text = m->plain_text();
        if (!text || !parse_of(*text, parsed, names)) kept[key] = m->value_text;
    }
};

// The names of the settings, in file order.
struct key_lister {
    std::vector<std::string>& keys;
    template <typename T>
    void scalar(const char* key, const T&, const T&) {
        keys.emplace_back(key);
    }
    template <typename E, std::size_t N>
    void enumeration(const char* key, const E&, const E&, const char* const (&)[N]) {
        keys.emplace_back(key);
    }
};

// The process-wide record: the defaults until the first read of an existing file.
std::mutex g_config_mutex;
Config g_config;

// Why the last read of config.json fell back to the defaults; guarded by g_config_mutex.
std::string g_read_error;

// The property tree's JSON reader descends once per nested array or object, and a file of
// some 60,000 '[' ends the program on the stack. The settings are one flat object: a file
// nested deeper than this is refused before that reader sees it.
constexpr int k_max_config_depth = 64;

// The line (from 1) where the text first nests deeper than `limit`, or 0 when it never does.
// Brackets inside strings do not count; the reader finds any other fault itself.
std::size_t line_too_deep(std::string_view text, int limit) {
    std::size_t line = 1;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote or a backslash among them
                if (i < text.size() && text[i] == '\n') ++line;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return line;
        } else if (c == ']' || c == '}') {
            depth = std::max(depth - 1, 0);
        }
    }
    return 0;
}

// What the JSON text holds when it is not an object ("a list", "a text", ...), empty for an
// object. The text is valid JSON: its first character that is not blank says its kind.
std::string_view json_kind(std::string_view text) {
    // The tree's reader passes over a byte-order mark, as a person's editor may write one.
    if (text.starts_with(k_utf8_bom)) text.remove_prefix(k_utf8_bom.size());
    const std::size_t at = text.find_first_not_of(" \t\r\n");
    switch (at == std::string_view::npos ? '\0' : text[at]) {
        case '{': return {};
        case '[': return "a list";
        case '"': return "a text";
        case 't':
        case 'f': return "true or false";
        case 'n': return "null";
        default: return "a number";
    }
}

// The settings are one flat object of a few kilobytes. A file far beyond that is not parsed
// (the tree costs some 170 bytes of memory per byte of text): it is handled as damaged.
constexpr std::uint64_t k_max_config_bytes = 256 * 1024;

// Which file was read: a damaged file goes aside only while it is still that file, never a
// record that another thread or program saved in its place since.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// What a read found at the settings path.
struct config_file {
    enum kind_t {
        missing,     // nothing there: the usual state before the first save
        dangling,    // a link to nothing
        unopenable,  // there, but no regular file this user may read: left alone
        damaged,     // read, but not a settings file: goes aside
        read,
    } kind = missing;
    std::string why;  // unopenable: the system's reason; damaged: "PATH(LINE): message"
    std::string trouble = "damaged";  // damaged: what the person is told it is
    file_identity identity;
    std::string text;  // read: the file as written
};

// Reads the JSON file at path into tree. A damaged file's reason has the form of the property
// tree's own file reader ("PATH(LINE): message"), also for a file nested too deep or too large.
config_file read_config_file(const std::string& path, pt::ptree& tree) {
    config_file found;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return found;
        found.kind = config_file::unopenable;
        found.why = std::strerror(errno);
        return found;
    }
    if (struct stat target {}; S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) != 0 && errno == ENOENT) {
        found.kind = config_file::dangling;
        found.why = fenk::core::utils::replaced_path(path);
        return found;
    }
    std::string why;
    const fenk::core::utils::unique_fd fd(fenk::core::utils::open_regular_file(path, &why, &st));
    if (!fd) {
        found.kind = config_file::unopenable;
        found.why = why;
        return found;
    }
    found.identity = {st.st_dev, st.st_ino, true};
    const auto damaged = [&](const std::string& message, unsigned long line) {
        found.kind = config_file::damaged;
        found.why = pt::json_parser_error(message, path, line).what();
        return found;
    };
    std::string text;
    bool too_large = static_cast<std::uint64_t>(st.st_size) > k_max_config_bytes;
    int read_error = 0;
    char buffer[1 << 14];
    while (!too_large) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            too_large = text.size() > k_max_config_bytes;  // grown since it was measured
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_error = errno;
            break;
        }
    }
    if (read_error != 0) {
        found.kind = config_file::unopenable;
        found.why = std::strerror(read_error);
        return found;
    }
    if (too_large) {
        found.kind = config_file::damaged;
        found.trouble = fenk::core::utils::too_large(
            std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), text.size()), k_max_config_bytes);
        found.why = path + ": " + found.trouble;
        return found;
    }
    if (const std::size_t line = line_too_deep(text, k_max_config_depth); line != 0)
        return damaged("nested deeper than " + std::to_string(k_max_config_depth) + " levels",
                       static_cast<unsigned long>(line));
    std::istringstream in(text);
    try {
        pt::read_json(in, tree);
    } catch (const pt::json_parser_error& e) {
        tree.clear();
        return damaged(e.message(), e.line());
    }
    // Valid JSON that is no object ([1,2,3], "my notes") holds no settings, but may hold
    // something of the person's: it is damaged like any other file that is no settings file.
    if (const std::string_view kind = json_kind(text); !kind.empty()) {
        tree.clear();
        return damaged(std::string("holds ") + std::string(kind) + ", not the settings object", 0);
    }
    found.kind = config_file::read;
    found.text = std::move(text);
    return found;
}

// The damaged files kept beside config.json, and the last one not yet told to the person.
std::mutex g_keep_mutex;
std::optional<ConfigDamage> g_untold_damage;
// What a read had to say about a damaged file before the program set up its logger (both
// programs read the file for the log level first): logged by the next read, or when asked.
struct unlogged_line {
    spdlog::level::level_enum level;
    std::string text;
    bool file_only;  // the detail behind a line the person sees: for the log file alone
};
std::vector<unlogged_line> g_unlogged;
// What the person was told of the settings file while it stays so: every read finds an
// unreadable file again, and one line says it.
std::set<std::string> g_told;
// The values of settings the program could not use that the person was told of, for the
// life of the process: a file read again and again is not news again.
std::set<std::string> g_told_options;
// The read-only settings files a save was refused for, told once per process.
std::set<std::string> g_told_read_only;

void log_line(const unlogged_line& line) {
    if (line.file_only) {
        const fenk::core::utils::file_only_lines scope;
        get_logger()->log(line.level, line.text);
    } else {
        get_logger()->log(line.level, line.text);
    }
}

void log_damage(spdlog::level::level_enum level, std::string text, bool file_only = false) {
    unlogged_line line{level, std::move(text), file_only};
    if (fenk::core::utils::has_logger()) {
        log_line(line);
        return;
    }
    std::lock_guard lock(g_keep_mutex);
    g_unlogged.push_back(std::move(line));
}

// Once the file is readable again (or gone), the next fault is news again.
void forget_told() {
    std::lock_guard lock(g_keep_mutex);
    g_told.clear();
}

// Logs a warning about the settings file the first time this process meets it so.
void warn_once(const std::string& text) {
    {
        std::lock_guard lock(g_keep_mutex);
        if (!g_told.insert(text).second) return;
    }
    log_damage(spdlog::level::warn, text);
}

constexpr int k_max_kept_copies = 100;

// Renames from to to unless something is at to already (errno EEXIST then).
bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a new link fails as well on a taken name.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The one line a person reads about a damaged (or too large) settings file that went aside.
std::string kept_warning(const std::string& path, const config_file& found, const std::string& kept) {
    return fmt::format("the settings file {} is {} and was kept as {}", path, found.trouble, kept);
}

// A settings file the person made read-only, or one this user may not write, is theirs to
// change: it is neither replaced nor moved aside.
bool is_read_only(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

struct kept_result {
    std::string kept;   // where the file is now; empty when it was not moved
    std::string error;  // why it could not be moved; empty when it was, or is gone
};

// Moves the damaged file at path, as read, beside it under the first free name of
// PATH.bad, PATH.2.bad, PATH.3.bad, ...: an earlier kept file is never written over.
kept_result keep_damaged_file(const std::string& path, const std::string& why, const file_identity& identity) {
    std::lock_guard lock(g_keep_mutex);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (identity.known && (st.st_dev != identity.device || st.st_ino != identity.inode)) return {};
    if (is_read_only(path)) {
        g_untold_damage = ConfigDamage{why, {}};
        return {{}, "it is read-only"};
    }
    for (int n = 1; n <= k_max_kept_copies; ++n) {
        const std::string aside = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        if (rename_no_replace(path, aside)) {
            g_untold_damage = ConfigDamage{why, aside};
            return {aside, {}};
        }
        if (errno != EEXIST) {
            g_untold_damage = ConfigDamage{why, {}};
            return {{}, "not kept as " + aside + " (" + std::strerror(errno) + ")"};
        }
    }
    g_untold_damage = ConfigDamage{why, {}};
    return {{}, "not kept: " + path + ".bad to " + path + "." + std::to_string(k_max_kept_copies) + ".bad are taken"};
}

}  // namespace

std::string plugin_mode_name(PluginMode v) { return name_of(v, k_plugin_mode_names); }
std::string log_level_name(LogLevel v) { return name_of(v, k_log_level_names); }
std::string grid_size_name(GridSize v) { return name_of(v, k_grid_size_names); }
std::string gpu_mode_name(WindowGpuMode v) { return name_of(v, k_gpu_mode_names); }
std::string background_color_name(BackgroundColor v) { return name_of(v, k_background_color_names); }
std::string resize_mode_name(ResizeMode v) { return name_of(v, k_resize_mode_names); }
std::string colorpicker_format_name(ColorPickerFormat v) { return name_of(v, k_colorpicker_format_names); }

bool parse_plugin_mode(std::string_view t, PluginMode& v) { return parse_of(t, v, k_plugin_mode_names); }
bool parse_log_level(std::string_view t, LogLevel& v) { return parse_of(t, v, k_log_level_names); }
bool parse_grid_size(std::string_view t, GridSize& v) { return parse_of(t, v, k_grid_size_names); }
bool parse_gpu_mode(std::string_view t, WindowGpuMode& v) { return parse_of(t, v, k_gpu_mode_names); }
bool parse_background_color(std::string_view t, BackgroundColor& v) {
    return parse_of(t, v, k_background_color_names);
}
bool parse_resize_mode(std::string_view t, ResizeMode& v) { return parse_of(t, v, k_resize_mode_names); }
bool parse_colorpicker_format(std::string_view t, ColorPickerFormat& v) {
    return parse_of(t, v, k_colorpicker_format_names);
}

int grid_size_cells(GridSize v) {
    switch (v) {
        case GridSize::GridSize12: return 12;
        case GridSize::GridSize16: return 16;
        case GridSize::GridSize32: return 32;
        default: return 8;
    }
}

GridSize grid_size_from_cells(int cells) {
    switch (cells) {
        case 12: return GridSize::GridSize12;
        case 16: return GridSize::GridSize16;
        case 32: return GridSize::GridSize32;
        default: return GridSize::GridSize8;
    }
}

int to_logging_level(LogLevel v) {
    switch (v) {
        case LogLevel::Debug: return 1;
        case LogLevel::Trace: return 2;
        default: return 0;
    }
}

std::string zem_config_path() {
    static const std::string path = fenk::core::utils::join_path(
        fenk::core::utils::app_data_dir(false), "Huevane", "config.json");
    return path;
}

namespace {

// A hue shift in turns brought into [0, 1); one that is not a number gives the fallback.
float wrapped_turns(float v, float fallback) {
    return std::isfinite(v) ? fenk::color::wrap_turns(v) : fallback;
}

}  // namespace

Config read_zem_config(const std::string& /*path*/, bool /*force*/) {
    log_unlogged_config_messages();
    const std::string path = zem_config_path();
    pt::ptree tree;
    const config_file found = read_config_file(path, tree);
    std::string error;
    switch (found.kind) {
        case config_file::missing: {
            forget_told();
            // Usual before the first save: the defaults are what the person expects.
            fenk::core::utils::log_to_file(spdlog::level::warn, "read_zem_config: could not open a config file at {}",
                                           path);
            std::lock_guard lock(g_config_mutex);
            g_read_error.clear();
            return Config{};
        }
        case config_file::dangling:
            warn_once(fmt::format("the settings file {} leads to {}, which is not there; the defaults are used",
                                  path, found.why));
            break;
        case config_file::unopenable:
            // Perhaps a passing fault, perhaps a file of another user: it holds settings all the
            // same, so it stays where it is and no save replaces it.
            error = path + ": " + found.why;
            warn_once(fmt::format("the settings file {} cannot be read ({}); the defaults are used and the file "
                                  "is left as it is",
                                  path, found.why));
            break;
        case config_file::damaged: {
            error = found.why;
            // The reader's detail is for the log; the person gets one line.
            log_damage(spdlog::level::err, fmt::format("read_zem_config exception {}", found.why), true);
            // Aside at once, so the person's file is safe before anything is said or saved.
            const kept_result kept = keep_damaged_file(path, error, found.identity);
            if (!kept.kept.empty())
                log_damage(spdlog::level::warn, kept_warning(path, found, kept.kept) + "; the defaults are used");
            else if (!kept.error.empty())
                warn_once(fmt::format("the settings file {} is {} and stays where it is ({}); the defaults "
                                      "are used",
                                      path, found.trouble, kept.error));
            break;
        }
        case config_file::read: forget_told(); break;
    }
    if (found.kind != config_file::read) tree.clear();
    const settings_members members =
        found.kind == config_file::read ? settings_members(tree, found.text) : settings_members();

    std::vector<wrong_option> wrong;
    Config read;
    {
        std::lock_guard lock(g_config_mutex);
        g_read_error = error;
        static const Config defaults{};
        try {
            visit_fields(g_config, defaults, tree_reader{members, &wrong});
        } catch (const std::exception& e) {
            fenk::core::utils::log_to_file(spdlog::level::err, "Utils::read_ofx_config exception {}", e.what());
        }
        // Every reader (the filter's defaults, the editor and its reset) takes the shifts in range.
        g_config.angle_shift = wrapped_turns(g_config.angle_shift, defaults.angle_shift);
        g_config.force_angle_shift_value =
            wrapped_turns(g_config.force_angle_shift_value, defaults.force_angle_shift_value);
        read = g_config;
    }
    for (const wrong_option& w : wrong) {
        const std::string& quoted = w.text;
        if (w.enumeration)
            log_damage(spdlog::level::err, fmt::format("Wrong configuration option for field {} = {}", w.key, quoted),
                       true);
        // Every read finds it again (the editor reads the file several times a run): the
        // person is told once per process and per text.
        {
            std::lock_guard lock(g_keep_mutex);
            if (!g_told_options.insert(w.key + '\n' + w.text).second) continue;
        }
        log_damage(spdlog::level::warn, fmt::format("the settings file {} sets {} to {}, which is not {}; {} is used",
                                                    path, w.key, quoted, w.accepted, w.used));
    }
    return read;
}

Config get_zem_config(bool force) { return read_zem_config(zem_config_path(), force); }

Config clamped_to_ranges(Config c) {
    static const Config defaults{};
    auto clamp_or_default = [](float v, float lo, float hi, float fallback) {
        return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
    };
    c.color_picker_area = std::min(c.color_picker_area, k_color_picker_area_max);
    c.color_picker_size = std::clamp(c.color_picker_size, k_color_picker_size_min, k_color_picker_size_max);
    c.colordist_gain = std::min(c.colordist_gain, k_colordist_gain_max);
    c.ui_scaling = clamp_or_default(c.ui_scaling, k_ui_scaling_min, k_ui_scaling_max, defaults.ui_scaling);
    c.grid_desat = clamp_or_default(c.grid_desat, 0.0f, k_grid_desat_max, defaults.grid_desat);
    c.drag_reduction = std::clamp(c.drag_reduction, k_drag_reduction_min, k_drag_reduction_max);
    c.angle_shift = wrapped_turns(c.angle_shift, defaults.angle_shift);
    c.force_angle_shift_value = wrapped_turns(c.force_angle_shift_value, defaults.force_angle_shift_value);
    // A panel narrower than its minimum cannot be dragged wider by a person who does not see
    // it: such a width is kept as the minimum. The minimum of scale 1: the layout widens the
    // panel for a larger UI scale, and the width comes back when the scale does.
    const float width = c.window_mode_grid_size;
    c.window_mode_grid_size = std::isfinite(width) && width > 0.0f ? std::max(width, k_grid_panel_min_width) : 0.0f;
    return c;
}

std::string zem_config_read_error() {
    std::lock_guard lock(g_config_mutex);
    return g_read_error;
}

void log_unlogged_config_messages() {
    if (!fenk::core::utils::has_logger()) return;
    std::vector<unlogged_line> lines;
    {
        std::lock_guard lock(g_keep_mutex);
        lines.swap(g_unlogged);
    }
    for (const auto& line : lines) log_line(line);
}

std::optional<ConfigDamage> take_zem_config_damage() {
    std::lock_guard lock(g_keep_mutex);
    std::optional<ConfigDamage> damage;
    damage.swap(g_untold_damage);
    return damage;
}

void save_zem_config(const Config& config) { Utils::save_ofx_config_in(config, zem_config_path()); }

namespace {

// What the last read used for each setting when the file's text was of no use: an
// enumeration keeps the value it had, any other setting takes its default.
Config enumerations_in_use() {
    Config used{};
    std::lock_guard lock(g_config_mutex);
    used.plugin_mode = g_config.plugin_mode;
    used.log_level = g_config.log_level;
    used.hue_grid_size = g_config.hue_grid_size;
    used.luma_grid_size = g_config.luma_grid_size;
    used.gpu_mode = g_config.gpu_mode;
    used.background_color = g_config.background_color;
    used.resize_mode = g_config.resize_mode;
    used.colorpicker_format = g_config.colorpicker_format;
    return used;
}

}  // namespace

namespace {

// What the file holds besides the settings, as written and in file order: a person's own
// keys, a newer version's settings, a setting given a second time. A save keeps them all.
std::vector<std::string> members_of_others(const settings_members& members) {
    std::vector<std::string> keys;
    Config any;
    visit_fields(any, any, key_lister{keys});
    std::set<std::string> first_seen;
    std::vector<std::string> others;
    for (const member& m : members.all) {
        const bool setting = std::find(keys.begin(), keys.end(), m.key) != keys.end();
        if (setting && first_seen.insert(m.key).second) continue;
        if (m.key_text.empty()) continue;  // members not told apart: nothing to write back as it was
        others.push_back(m.key_text + ": " + m.value_text);
    }
    return others;
}

// The file's text: one object, the settings in table order as the tree's JSON writer writes
// them (a kept value as the person wrote it), then the other members.
std::string settings_text(const pt::ptree& tree, const std::map<std::string, std::string>& kept,
                          const std::vector<std::string>& others) {
    using pt::json_parser::create_escapes;
    std::vector<std::string> lines;
    for (const auto& [key, node] : tree) {
        const auto k = kept.find(key);
        lines.push_back("\"" + create_escapes(key) + "\": " +
                        (k != kept.end() ? k->second : "\"" + create_escapes(node.data()) + "\""));
    }
    lines.insert(lines.end(), others.begin(), others.end());
    std::string out = "{\n";
    for (std::size_t i = 0; i < lines.size(); ++i) out += "    " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    return out + "}\n";
}

}  // namespace

std::optional<std::string> config_field_text(const Config& config, std::string_view key) {
    // The writer's own texts, so a probe reads what the file would hold.
    pt::ptree tree;
    Config copy = config;
    visit_fields(copy, copy, tree_writer{tree});
    const auto found = tree.find(std::string(key));
    if (found == tree.not_found()) return std::nullopt;
    return found->second.data();
}

namespace Utils {

void save_ofx_config_in(const Config& config, const std::string& path) {
    using fenk::core::utils::log_to_file;
    // The person reads one line when the settings are not saved, and why; the log keeps the
    // writer's name.
    const auto not_saved = [&](const std::string& why) {
        log_to_file(spdlog::level::err, "Utils::save_ofx_config_in exception {}", why);
        get_logger()->error("the settings were not saved: {}", why);
    };
    try {
        log_to_file(spdlog::level::debug, "Utils::save_ofx_config_in file({})", path);
        pt::ptree tree;
        Config copy = clamped_to_ranges(config);
        if (!(copy == config)) {
            log_to_file(spdlog::level::info,
                        "Utils::save_ofx_config_in: values outside their ranges were brought into them");
        }
        visit_fields(copy, copy, tree_writer{tree});
        // A file the person edited by hand and broke still holds their settings: it goes
        // aside, never under the new record. When it cannot go aside, nothing is saved; nor
        // over a file that cannot be read at all, whose content nobody knows, or one the
        // person made read-only.
        pt::ptree existing;
        const config_file found = read_config_file(path, existing);
        if (found.kind == config_file::unopenable) {
            not_saved(fmt::format("the settings file {} cannot be read ({}) and is left as it is", path, found.why));
            return;
        }
        if (is_read_only(path)) {
            // The editor saves several times a run (a setting, the window's size): the person
            // is told once per process, the log keeps every save.
            const std::string why = fmt::format("the settings file {} is read-only and is left as it is", path);
            bool told = false;
            {
                std::lock_guard lock(g_keep_mutex);
                told = !g_told_read_only.insert(path).second;
            }
            if (told)
                log_to_file(spdlog::level::err, "Utils::save_ofx_config_in exception {}", why);
            else
                not_saved(why);
            return;
        }
        {
            // Writable again: should it be made read-only once more, that is news.
            std::lock_guard lock(g_keep_mutex);
            g_told_read_only.erase(path);
        }
        std::map<std::string, std::string> kept;
        std::vector<std::string> others;
        if (found.kind == config_file::read) {
            const settings_members members(existing, found.text);
            visit_fields(copy, enumerations_in_use(), text_keeper{members, kept});
            others = members_of_others(members);
        }
        const std::string out = settings_text(tree, kept, others);
        if (found.kind == config_file::damaged) {
            const kept_result kept = keep_damaged_file(path, found.why, found.identity);
            if (!kept.error.empty()) {
                log_to_file(spdlog::level::err, "Utils::save_ofx_config_in: {} could not be read ({})", path,
                            found.why);
                not_saved(fmt::format("the settings file {} is {} and stays where it is ({})", path, found.trouble,
                                      kept.error));
                return;
            }
            if (!kept.kept.empty()) {
                log_to_file(spdlog::level::warn, "Utils::save_ofx_config_in: {} could not be read ({}); kept as {}",
                            path, found.why, kept.kept);
                get_logger()->warn("{}; the settings are saved anew", kept_warning(path, found, kept.kept));
            }
        }
        std::string error;
        if (!fenk::core::utils::replace_file(path, out, &error)) not_saved(error);
    } catch (const std::exception& e) {
        // The library's words go to the log only; the person reads what became of the file.
        log_to_file(spdlog::level::err, "Utils::save_ofx_config_in exception {}", e.what());
        get_logger()->error("the settings were not saved: {}: {}", path, fenk::core::utils::plain_reason(e));
    } catch (...) {
        log_to_file(spdlog::level::err, "Utils::save_ofx_config_in unknown exception");
        get_logger()->error("the settings were not saved: {}: an unexpected error (the log file has its details)", path);
    }
}

}  // namespace Utils
}  // namespace zem
