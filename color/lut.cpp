#include "color/lut.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include "core/file_read.h"
#include "core/file_replace.h"
#include "core/log.h"
#include "core/utils.h"

namespace {


constexpr std::string_view size_keyword = "LUT_3D_SIZE";
constexpr std::string_view domain_min_keyword = "DOMAIN_MIN";
constexpr std::string_view domain_max_keyword = "DOMAIN_MAX";
// Written by common grading tools instead of the two DOMAIN lines: one range for all axes.
constexpr std::string_view input_range_keyword = "LUT_3D_INPUT_RANGE";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

enum class size_text { none, not_whole, whole };

// The size after the keyword: the rest of the line, without the blanks around it, must be a
// whole number ("+17" too). "-3" or "x9" is no size, though a digit follows the keyword.
size_text parse_size(std::string_view rest, std::uint64_t& size) {
    std::size_t begin = 0;
    std::size_t end = rest.size();
    while (begin < end && is_blank(rest[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(rest[end - 1])) {
        --end;
    }
    if (begin == end) {
        return size_text::none;
    }
    if (rest[begin] == '+' && end - begin > 1 && is_digit(rest[begin + 1])) {
        ++begin;
    }
    const char* first = rest.data() + begin;
    const char* last = rest.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, size);
    return ec == std::errc() && ptr == last ? size_text::whole : size_text::not_whole;
}

// One number of a row at p: fast_float's general format, and a "+" sign before a number as
// other tools write it (fast_float reads no "+").
fast_float::from_chars_result parse_row_number(const char* p, const char* end, float& v) {
    if (p < end && *p == '+' && p + 1 < end && (is_digit(p[1]) || p[1] == '.')) {
        ++p;
    }
    return fast_float::from_chars(p, end, v, fast_float::chars_format::general);
}

// Keywords of .cube files that real tools write before the first row. After the size line,
// any other line there that is no row is damage, not header: skipped, it would shift every
// entry by one.
constexpr std::string_view header_keywords[] = {"TITLE",
                                                "DOMAIN_MIN",
                                                "DOMAIN_MAX",
                                                "LUT_1D_SIZE",
                                                "LUT_1D_INPUT_RANGE",
                                                "LUT_3D_INPUT_RANGE",
                                                "LUT_IN_VIDEO_RANGE",
                                                "LUT_OUT_VIDEO_RANGE"};

// Text a person's editor may put before the first line.
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The line from its first character that is not a blank.
std::string_view trimmed_front(std::string_view line) {
    std::size_t p = 0;
    while (p < line.size() && is_blank(line[p])) {
        ++p;
    }
    return line.substr(p);
}

// A keyword counts only where it starts a line: a comment or a title may hold its text.
bool starts_with_keyword(std::string_view line, std::string_view keyword) {
    const std::string_view text = trimmed_front(line);
    return text.starts_with(keyword) && (text.size() == keyword.size() || is_blank(text[keyword.size()]));
}

bool is_header_keyword(std::string_view line) {
    return std::any_of(std::begin(header_keywords), std::end(header_keywords),
                       [&](std::string_view k) { return starts_with_keyword(line, k); });
}

// Whether [p, end) starts with a whole number word such as "nan" or "Infinity".
bool starts_with_number_word(const char* p, const char* end) {
    float v = 0.0f;
    const auto r = fast_float::from_chars(p, end, v, fast_float::chars_format::general);
    return r.ec == std::errc() && (r.ptr == end || is_blank(*r.ptr));
}

// Whether a line (from its first character that is not a blank) starts like a row of the
// table: a number, a sign, a decimal point, or a number word such as "nan".
bool starts_like_row(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const char c = text.front();
    return is_digit(c) || c == '-' || c == '+' || c == '.' ||
           starts_with_number_word(text.data(), text.data() + text.size());
}

// The line without the blanks at either end, as a refusal quotes it.
std::string_view trimmed(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && is_blank(line[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && is_blank(line[begin])) {
        ++begin;
    }
    return line.substr(begin, end - begin);
}

enum class domain_line { none, read, bad };

// Finite numbers separated by blanks filling [at, end) exactly into `v`.
template <std::size_t N>
bool read_finite_numbers(const char* at, const char* end, std::array<float, N>& v) {
    for (float& f : v) {
        while (at < end && is_blank(*at)) {
            ++at;
        }
        const auto r = fast_float::from_chars(at, end, f, fast_float::chars_format::general);
        if (r.ec != std::errc() || !std::isfinite(f)) {
            return false;
        }
        at = r.ptr;
    }
    while (at < end && is_blank(*at)) {
        ++at;
    }
    return at == end;
}

// A DOMAIN_MIN or DOMAIN_MAX line (keyword first on the line, then three finite numbers) into
// `min` or `max`; a LUT_3D_INPUT_RANGE line (then two finite numbers) into both.
domain_line read_domain_line(std::string_view line, std::array<float, 3>& min, std::array<float, 3>& max) {
    line = trimmed_front(line);
    const char* end = line.data() + line.size();
    if (line.starts_with(input_range_keyword)) {
        std::array<float, 2> range{};
        if (!read_finite_numbers(line.data() + input_range_keyword.size(), end, range)) {
            return domain_line::bad;
        }
        min.fill(range[0]);
        max.fill(range[1]);
        return domain_line::read;
    }
    std::array<float, 3>* target = nullptr;
    if (line.starts_with(domain_min_keyword)) {
        target = &min;
    } else if (line.starts_with(domain_max_keyword)) {
        target = &max;
    } else {
        return domain_line::none;
    }
    std::array<float, 3> v{};
    if (!read_finite_numbers(line.data() + domain_min_keyword.size(), end, v)) {
        return domain_line::bad;
    }
    *target = v;
    return domain_line::read;
}

// The decimal FNV-1 hash of the source path names its cache file.
std::uint32_t fnv1_32(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (const unsigned char c : text) {
        h *= 16777619u;
        h ^= c;
    }
    return h;
}

constexpr char cache_tag[4] = {'P', 'U', 'X', 'W'};
constexpr std::uint32_t cache_version = 2;
constexpr std::size_t cache_header_size = 16;
constexpr std::size_t cache_domain_size = 6 * sizeof(float); // min r, g, b, then max r, g, b

std::uint64_t source_write_time(const std::string& path) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return 0;
    }
    return static_cast<std::uint64_t>(t.time_since_epoch().count());
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

enum class domain_problem { none, not_open, too_wide, too_narrow, too_far };

// The first channel whose domain the lookup cannot compute with, and why. The lookup places
// v in [lo, hi] as (v - 255 lo) * (n - 1) / (255 (hi - lo)): every one of these terms must be
// a finite normal float, or a colour's table coordinate comes out NaN or infinite.
domain_problem find_domain_problem(const std::array<float, 3>& min, const std::array<float, 3>& max,
                                   std::uint64_t n, int& channel) {
    const float last = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (channel = 0; channel < 3; ++channel) {
        const float lo = min[static_cast<std::size_t>(channel)];
        const float hi = max[static_cast<std::size_t>(channel)];
        if (!(hi > lo)) {
            return domain_problem::not_open;
        }
        const float span = hi - lo;
        const float span255 = 255.0f * span;
        if (!std::isfinite(span) || !std::isfinite(span255)) {
            return domain_problem::too_wide;
        }
        if (!std::isfinite(255.0f * lo) || !std::isfinite(255.0f * hi)) {
            return domain_problem::too_far;
        }
        const float scale = last / span255;
        if (!std::isnormal(span) || !std::isfinite(scale)) {
            return domain_problem::too_narrow;
        }
        if (!std::isnormal(scale)) {
            return domain_problem::too_wide;
        }
    }
    channel = 0;
    return domain_problem::none;
}

// Byte value of a table entry: clamped first, so values outside [0, 1] (and NaN) stay bytes.
std::uint8_t to_byte(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(c * 255.0f);
}

// A .cube of the largest table, 256 points per edge, with generous number texts is well
// under 1 GB; a file past this is no table.
constexpr std::uint64_t max_cube_bytes = 2ull << 30;

constexpr std::string_view shaper_fault =
    "It holds a 1-D shaper before its 3-D table; only a plain 3-D table can be imported.";

} // namespace

bool Lut::load_slow(const std::string& path, bool use_cache) {
    using fenk::core::utils::log_to_file;
    using fenk::core::utils::short_quote;
    try {
        m_source_path = path;
        m_fault.clear();
        log_to_file(spdlog::level::debug, "Lut::load_slow: loading file {}", path);

        std::string cache_path;
        std::uint64_t source_time = 0;
        if (use_cache) {
            cache_path = (std::filesystem::temp_directory_path() / (std::to_string(fnv1_32(path)) + ".cache")).string();
            source_time = source_write_time(path);
            if (source_time != 0 && load_cache(cache_path, source_time)) {
                return true;
            }
        }

        // A FIFO or a device chosen as a table is refused, never waited on; nor is a file no
        // table could fill read through.
        std::string why;
        const fenk::core::utils::unique_fd fd(fenk::core::utils::open_regular_file(path, &why, nullptr, max_cube_bytes));
        if (!fd) {
            log_to_file(spdlog::level::err, "Lut::load_slow: failed to open file {}: {}", path, why);
            m_fault = why.starts_with("too large") ? "It is " + why + "." : "The file cannot be opened: " + why + ".";
            return false;
        }
        // LF, CR LF and old Mac files' CR alike.
        fenk::core::utils::line_reader lines(fd.get());

        std::array<float, 3> domain_min{0.0f, 0.0f, 0.0f};
        std::array<float, 3> domain_max{1.0f, 1.0f, 1.0f};
        bool domain_ok = true;
        // Domain lines may come before or after the size line.
        const auto domain_from = [&](const std::string& text) {
            const domain_line d = read_domain_line(text, domain_min, domain_max);
            if (d == domain_line::bad && domain_ok) {
                log_to_file(spdlog::level::err, "Lut::load_slow: invalid domain line: {}", short_quote(text));
                m_fault = fmt::format("Its domain line \"{}\" does not hold finite numbers.",
                                      short_quote(trimmed_front(text)));
                domain_ok = false;
            }
            return d != domain_line::none;
        };
        // A 1-D table ahead of the 3-D one (a shaper): its rows would be read as the first
        // entries of the 3-D table and the table's last rows dropped, a grade no one made.
        const auto shaper = [&](const std::string& text) {
            if (!starts_with_keyword(text, "LUT_1D_SIZE")) {
                return false;
            }
            log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: a 1-D table before the 3-D table: {}", path,
                        short_quote(text));
            m_fault = shaper_fault;
            return true;
        };
        std::string line;
        std::size_t line_no = 0;  // of the line last read, from 1
        std::string not_finite;   // the first entry's line holding NaN or an infinity
        // A line that cannot stand where it does refuses the file with its number. The first
        // fault of the file is the one told: a bad domain line or entry before it keeps its own.
        const auto refuse_line = [&](const std::string& why, const std::string& fault) {
            log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: line {} {}: {}", path, line_no, why,
                        short_quote(trimmed(line)));
            if (domain_ok) {
                m_fault = not_finite.empty() ? fault : not_finite + ".";
            }
            return false;
        };
        const auto second_size = [&] {
            return refuse_line("is a second size line",
                               fmt::format("Its line {} is a second LUT_3D_SIZE line: \"{}\".", line_no,
                                           short_quote(trimmed(line))));
        };
        bool first_line = true;
        bool size_line = false;
        bool one_d = false;
        std::uint64_t size = 0;
        while (lines.next(line)) {
            ++line_no;
            if (first_line && line.starts_with(utf8_bom)) {
                line.erase(0, utf8_bom.size());
            }
            first_line = false;
            if (domain_from(line)) {
                continue;
            }
            one_d = one_d || starts_with_keyword(line, "LUT_1D_SIZE");
            if (!starts_with_keyword(line, size_keyword)) {
                continue;
            }
            size_line = true;
            const std::string_view rest = trimmed_front(line).substr(size_keyword.size());
            switch (parse_size(rest, size)) {
            case size_text::none:
                log_to_file(spdlog::level::debug, "Lut::load_slow: full size 0, abort");
                return refuse_line("holds no size", fmt::format("Its LUT_3D_SIZE line {} holds no size.", line_no));
            case size_text::not_whole:
                return refuse_line("holds no whole number as its size",
                                   fmt::format("Its size \"{}\" in line {} is not a whole number from {} to {}.",
                                               short_quote(trimmed(rest)), line_no, min_size, max_size));
            case size_text::whole:
                break;
            }
            log_to_file(spdlog::level::debug, "Lut::load_slow: lut size found {}", size);
            break;
        }
        if (!size_line) {
            log_to_file(spdlog::level::debug, "Lut::load_slow: full size 0, abort");
            m_fault = one_d ? "It is a 1-D table; only 3-D tables can be imported."
                            : "It has no LUT_3D_SIZE line: it is not a 3-D table.";
            return false;
        }
        if (one_d) {
            log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: LUT_1D_SIZE before LUT_3D_SIZE", path);
            m_fault = shaper_fault;
            return false;
        }
        if (size < min_size || size > max_size) {
            if (size == 0) {
                log_to_file(spdlog::level::debug, "Lut::load_slow: full size 0, abort");
            }
            return refuse_line(fmt::format("gives the size {}, outside {} to {}", size, min_size, max_size),
                               fmt::format("Its size {} in line {} is outside {} to {}.", size, line_no, min_size,
                                           max_size));
        }

        m_size = size;
        const std::size_t full = get_full_size();
        m_data.assign(full, 0.0f);
        reset_domain();
        log_to_file(spdlog::level::debug, "Lut::load_slow: allocating lut data {}", full);

        std::size_t counter = 0;
        // From the size line to the last row, every line is a row, a comment, a blank, a
        // domain line or (before the first row) a header keyword: a line skipped would shift
        // every entry after it by one, and with one row more at the end the count would even
        // come out right.
        bool table_begun = false;
        const auto refuse_row = [&](int count) {
            return refuse_line(fmt::format("is no row (got {} values)", count),
                               fmt::format("Its line {} is not a row of three numbers: \"{}\".", line_no,
                                           short_quote(trimmed(line))));
        };
        while (counter < full && lines.next(line)) {
            ++line_no;
            if (domain_from(line)) {
                continue;
            }
            if (shaper(line)) {
                return false;
            }
            if (starts_with_keyword(line, size_keyword)) {
                return second_size();
            }
            const char* p = line.data();
            const char* end = line.data() + line.size();
            while (p < end && is_blank(*p)) {
                ++p;
            }
            if (p == end || *p == '#') {
                continue;
            }
            // A row starts with a number: "nan" and "inf" are words of one, to be refused below,
            // while a keyword that merely starts like one ("INFO") is not.
            if (!starts_like_row(std::string_view(p, static_cast<std::size_t>(end - p)))) {
                if (table_begun || !is_header_keyword(line)) {
                    return refuse_row(0);
                }
                log_to_file(spdlog::level::debug, "Lut::load_slow: ignoring line: {}", short_quote(line));
                continue;
            }
            table_begun = true;
            float values[3] = {0.0f, 0.0f, 0.0f};
            int count = 0;
            while (count < 3) {
                while (p < end && (*p == ' ' || *p == '\t')) {
                    ++p;
                }
                if (p == end) {
                    break;
                }
                float v = 0.0f;
                const auto result = parse_row_number(p, end, v);
                if (result.ec != std::errc()) {
                    break;
                }
                p = result.ptr;
                values[count++] = v;
            }
            if (count < 3) {
                return refuse_row(count);
            }
            // A fourth (and a fifth) number is passed over; six or more are two rows joined,
            // and the table would lose a row.
            int numbers = 3;
            while (true) {
                while (p < end && is_blank(*p)) {
                    ++p;
                }
                float v = 0.0f;
                const auto result = parse_row_number(p, end, v);
                if (p == end || result.ec != std::errc() || (result.ptr != end && !is_blank(*result.ptr))) {
                    break;
                }
                p = result.ptr;
                ++numbers;
            }
            if (numbers >= 6) {
                return refuse_line(fmt::format("holds {} numbers", numbers),
                                   fmt::format("Its line {} holds {} numbers where a row holds three: \"{}\".",
                                               line_no, numbers, short_quote(trimmed(line))));
            }
            // NaN would import as black and an infinity as a colour no one made: the table is
            // refused, and what it holds meanwhile stays finite.
            for (float& v : values) {
                if (!std::isfinite(v)) {
                    if (not_finite.empty()) {
                        not_finite = fmt::format("Its entry {} holds a value that is not a finite number: {}",
                                                 counter / 3 + 1, short_quote(trimmed_front(line)));
                    }
                    v = 0.0f;
                }
            }
            m_data[counter] = values[0];
            m_data[counter + 1] = values[1];
            m_data[counter + 2] = values[2];
            counter += 3;
            if (counter == full) {
                log_to_file(spdlog::level::debug, "Lut::load_slow: reached the get_ful_size()");
            }
        }
        // Domain lines after the last entry still count. Rows past the size, or a 1-D table,
        // mean the size line does not describe the file: what was read would be a grade no
        // one made. The rows past it are counted, so the refusal names how many there are.
        std::string extra;
        std::size_t rows_past = 0;
        while (lines.next(line)) {
            ++line_no;
            if (domain_from(line)) {
                continue;
            }
            if (starts_with_keyword(line, "LUT_1D_SIZE")) {
                log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: a 1-D table after the 3-D table: {}", path,
                            short_quote(line));
                extra = "It holds a 1-D table after its 3-D table; only a plain 3-D table can be imported.";
                break;
            }
            if (starts_with_keyword(line, size_keyword)) {
                return second_size();
            }
            const std::string_view rest = trimmed_front(line);
            if (rest.empty() || rest.front() == '#') {
                continue;
            }
            if (starts_like_row(rest)) {
                if (rows_past++ == 0) {
                    log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: a row past the {} of its size {}: {}",
                                path, full / 3, size, short_quote(line));
                }
            }
        }
        // The rows found against the rows the size needs, whichever way they differ.
        const auto length_fault = [&](std::size_t rows) {
            return fmt::format("It holds {} rows where its LUT_3D_SIZE {} needs {} x {} x {} = {}.", rows, size, size,
                               size, size, full / 3);
        };
        if (extra.empty() && rows_past > 0) {
            extra = length_fault(full / 3 + rows_past);
        }
        log_to_file(spdlog::level::debug, "counter({}) - get_full_size({})", counter, full);
        if (lines.error() != 0) {
            const std::string reason = std::strerror(lines.error());
            log_to_file(spdlog::level::err, "Lut::load_slow: failed to read {}: {}", path, reason);
            m_fault = "It cannot be read: " + reason + ".";
            return false;
        }
        if (!domain_ok) {
            return false;
        }
        m_fault = domain_fault(domain_min, domain_max, size);
        if (!m_fault.empty()) {
            int c = 0;
            find_domain_problem(domain_min, domain_max, size, c);
            log_to_file(spdlog::level::err, "Lut::load_slow: the domain of channel {} runs from {} to {}; {} refused: {}",
                        c, domain_min[static_cast<std::size_t>(c)], domain_max[static_cast<std::size_t>(c)], path,
                        m_fault);
            return false;
        }
        m_domain_min = domain_min;
        m_domain_max = domain_max;
        if (!not_finite.empty()) {
            log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: {}", path, not_finite);
            m_fault = not_finite + ".";
            return false;
        }
        if (counter != full) {
            log_to_file(spdlog::level::err, "Lut::load_slow: {} refused: {} of its {} rows", path, counter / 3, full / 3);
            m_fault = length_fault(counter / 3);
            return false;
        }
        if (!extra.empty()) {
            m_fault = extra;
            return false;
        }
        if (use_cache && source_time != 0) {
            save_cache(cache_path, source_time);
        }
        return true;
    } catch (const std::exception& e) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Lut::load_slow: failed to read {}: {}", path, e.what());
        m_fault = fmt::format("It cannot be read: {}.", e.what());
        return false;
    }
}

void Lut::clear() {
    m_data.clear();
    m_size = 0;
    m_fault.clear();
    reset_domain();
}

std::string Lut::domain_fault(const std::array<float, 3>& min, const std::array<float, 3>& max, std::uint64_t n) {
    static constexpr const char* names[] = {"red", "green", "blue"};
    int c = 0;
    const domain_problem p = find_domain_problem(min, max, n, c);
    const float lo = min[static_cast<std::size_t>(c)];
    const float hi = max[static_cast<std::size_t>(c)];
    switch (p) {
    case domain_problem::none:
        return {};
    case domain_problem::not_open:
        return fmt::format("Its domain on the {} channel runs from {} to {}: the maximum must exceed the minimum.",
                           names[c], lo, hi);
    case domain_problem::too_wide:
        return fmt::format("Its domain on the {} channel, {} to {}, is too wide to compute with.", names[c], lo, hi);
    case domain_problem::too_narrow:
        return fmt::format("Its domain on the {} channel, {} to {}, is too narrow to compute with.", names[c], lo,
                           hi);
    case domain_problem::too_far:
        return fmt::format("Its domain on the {} channel, {} to {}, lies too far out to compute with.", names[c], lo,
                           hi);
    }
    return {};
}

void Lut::reset_domain() {
    m_domain_min = {0.0f, 0.0f, 0.0f};
    m_domain_max = {1.0f, 1.0f, 1.0f};
}

bool Lut::set_data(std::uint64_t n, std::vector<float> values) {
    if (n < min_size || n > max_size || values.size() != static_cast<std::size_t>(n * n * n * 3)) {
        return false;
    }
    m_data = std::move(values);
    m_size = n;
    reset_domain();
    return true;
}

bool Lut::lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r, std::uint8_t& out_g,
                 std::uint8_t& out_b) const {
    float out[3];
    if (!interpolate(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), out)) {
        out_r = r;
        out_g = g;
        out_b = b;
        return false;
    }
    out_r = to_byte(out[0]);
    out_g = to_byte(out[1]);
    out_b = to_byte(out[2]);
    return true;
}

bool Lut::lookup(const float in[3], float out[3]) const {
    // Clamped first: the 8-bit scale below holds for 0 to 1, and NaN lands on 0.
    float v[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = (in[k] > 0.0f ? (in[k] < 1.0f ? in[k] : 1.0f) : 0.0f) * 255.0f;
    }
    if (!interpolate(v[0], v[1], v[2], out)) {
        for (int k = 0; k < 3; ++k) {
            out[k] = v[k] / 255.0f;
        }
        return false;
    }
    return true;
}

bool Lut::interpolate(float r, float g, float b, float out[3]) const {
    if (m_size < min_size || m_size > max_size || m_data.size() < get_full_size()) {
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(m_size);
    const float last = static_cast<float>(n - 1);
    struct axis {
        std::size_t i0, i1;
        float t;
    };
    // Table coordinate of v / 255 in the channel's domain, clamped to the table. For the
    // domain 0 to 1 this is v * (n - 1) / 255.
    const auto split = [&](float v, int c) {
        const float lo = m_domain_min[static_cast<std::size_t>(c)];
        const float hi = m_domain_max[static_cast<std::size_t>(c)];
        const float scale = last / (255.0f * (hi - lo));
        // Written so that a NaN lands on 0: no NaN or infinity ever becomes an index.
        const float raw = (v - 255.0f * lo) * scale;
        const float f = raw > 0.0f ? std::min(raw, last) : 0.0f;
        const auto i0 = static_cast<std::size_t>(f);
        if (i0 >= n - 1) {
            return axis{n - 1, n - 1, 0.0f};
        }
        return axis{i0, i0 + 1, f - static_cast<float>(i0)};
    };
    const axis ar = split(r, 0);
    const axis ag = split(g, 1);
    const axis ab = split(b, 2);
    const auto at = [&](std::size_t ri, std::size_t gi, std::size_t bi) {
        return m_data.data() + (ri + gi * n + bi * n * n) * 3;
    };
    const float* c000 = at(ar.i0, ag.i0, ab.i0);
    const float* c100 = at(ar.i1, ag.i0, ab.i0);
    const float* c010 = at(ar.i0, ag.i1, ab.i0);
    const float* c001 = at(ar.i0, ag.i0, ab.i1);
    const float* c110 = at(ar.i1, ag.i1, ab.i0);
    const float* c101 = at(ar.i1, ag.i0, ab.i1);
    const float* c011 = at(ar.i0, ag.i1, ab.i1);
    const float* c111 = at(ar.i1, ag.i1, ab.i1);
    const float tr = ar.t;
    const float tg = ag.t;
    const float tb = ab.t;
    for (int k = 0; k < 3; ++k) {
        out[k] = c000[k] + (c100[k] - c000[k]) * tr + (c010[k] - c000[k]) * tg + (c001[k] - c000[k]) * tb +
                 (c110[k] - c010[k] - c100[k] + c000[k]) * tr * tg +
                 (c101[k] - c001[k] - c100[k] + c000[k]) * tr * tb +
                 (c011[k] - c001[k] - c010[k] + c000[k]) * tg * tb +
                 (c111[k] - c011[k] - c101[k] - c110[k] + c100[k] + c010[k] + c001[k] - c000[k]) * tr * tg * tb;
    }
    return true;
}

bool Lut::write_cube(const float* values, unsigned n, const std::string& path, unsigned channels,
                     const std::string& title, std::string* error) {
    if (values == nullptr || n == 0 || path.empty()) {
        return false;
    }
    // A failed write (a full disk) must not cost the person the table it was to replace. The
    // caller tells the person; the log keeps which step failed.
    fenk::core::utils::file_replacement out(path);
    if (!out.is_open()) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Lut::write_cube: failed to create file {}: {}", path,
                                       out.error());
        if (error) {
            *error = out.error();
        }
        return false;
    }
    bool ok = true;
    std::string text;
    text.reserve(1 << 20);
    const auto flush = [&] {
        if (!text.empty() && !out.write(text)) {
            ok = false;
        }
        text.clear();
    };
    text += "\nTITLE \"";
    text += title;
    text += "\"\n\nLUT_3D_SIZE ";
    text += std::to_string(n);
    text += "\n\n";

    const std::size_t stride = channels == 4 ? 4 : 3;
    const std::size_t entries = static_cast<std::size_t>(n) * n * n;
    // std::to_chars ignores the locale: the decimal point is always ".".
    char number[64];
    for (std::size_t i = 0; i < entries && ok; ++i) {
        const float* e = values + i * stride;
        for (int k = 0; k < 3; ++k) {
            const auto res = std::to_chars(number, number + sizeof(number), e[k], std::chars_format::fixed, 6);
            if (k > 0) {
                text.push_back(' ');
            }
            text.append(number, res.ptr);
        }
        text.push_back('\n');
        if (text.size() >= (1u << 20) - 256) {
            flush();
        }
    }
    flush();
    if (!ok || !out.commit()) {
        fenk::core::utils::log_to_file(spdlog::level::err, "Lut::write_cube: failed to write file {}: {}", path,
                                       out.error());
        if (error) {
            *error = out.error();
        }
        return false;
    }
    return true;
}

bool Lut::load_cache(const std::string& cache_path, std::uint64_t source_time) {
    std::vector<std::uint8_t> bytes;
    // No more than the largest table's cache is read.
    const std::uint32_t length = fenk::core::utils::read_file(
        cache_path, bytes, cache_header_size + cache_domain_size + max_size * max_size * max_size * 3 * sizeof(float));
    if (length <= cache_header_size || std::memcmp(bytes.data(), cache_tag, 4) != 0 ||
        get_le(bytes.data() + 4, 4) != cache_version || get_le(bytes.data() + 8, 8) != source_time) {
        return false;
    }
    if (length <= cache_header_size + cache_domain_size) {
        return false;
    }
    std::array<float, 6> domain{};
    std::memcpy(domain.data(), bytes.data() + cache_header_size, cache_domain_size);
    for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(domain[c]) || !std::isfinite(domain[c + 3]) || !(domain[c + 3] > domain[c])) {
            return false;
        }
    }
    const std::size_t payload = length - cache_header_size - cache_domain_size;
    if (payload % (3 * sizeof(float)) != 0) {
        return false;
    }
    const std::size_t cells = payload / (3 * sizeof(float));
    std::uint64_t n = static_cast<std::uint64_t>(std::llround(std::cbrt(static_cast<double>(cells))));
    if (n < min_size || n > max_size || n * n * n != cells) {
        return false;
    }
    if (!domain_fault({domain[0], domain[1], domain[2]}, {domain[3], domain[4], domain[5]}, n).empty()) {
        return false;
    }
    static_assert(std::endian::native == std::endian::little, "the cache holds little-endian floats");
    std::vector<float> data(cells * 3);
    std::memcpy(data.data(), bytes.data() + cache_header_size + cache_domain_size, payload);
    m_data = std::move(data);
    m_size = n;
    for (std::size_t c = 0; c < 3; ++c) {
        m_domain_min[c] = domain[c];
        m_domain_max[c] = domain[c + 3];
    }
    fenk::core::utils::log_to_file(spdlog::level::debug, "Lut::load_slow: loaded cache {}", cache_path);
    return true;
}

void Lut::save_cache(const std::string& cache_path, std::uint64_t source_time) const {
    std::string bytes(cache_tag, 4);
    put_u32(bytes, cache_version);
    put_u64(bytes, source_time);
    const std::array<float, 6> domain{m_domain_min[0], m_domain_min[1], m_domain_min[2],
                                      m_domain_max[0], m_domain_max[1], m_domain_max[2]};
    bytes.append(reinterpret_cast<const char*>(domain.data()), cache_domain_size);
    const std::size_t header = bytes.size();
    bytes.resize(header + m_data.size() * sizeof(float));
    std::memcpy(bytes.data() + header, m_data.data(), m_data.size() * sizeof(float));

    // Replaced whole, so a reader never sees half a file; private to this user.
    fenk::core::utils::replace_file(cache_path, bytes, nullptr, 0600);
}
