#include "host/support/image_io.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <png.h>
#include <zlib.h>
#include <tiffio.h>

#include "core/file_read.h"
#include "core/file_replace.h"
#include "host/support/parallel.h"

namespace huevane::host {
namespace {

constexpr int k_max_side = 2'000'000;
constexpr std::uint64_t k_max_bytes = std::uint64_t(1) << 34;

bool valid_format(int width, int height, int channels, int depth) {
    if (width <= 0 || height <= 0 || width > k_max_side || height > k_max_side) return false;
    if (channels < 1 || channels > 4) return false;
    if (depth != 8 && depth != 16 && depth != 32) return false;
    return std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(channels) * std::uint64_t(depth / 8) <=
           k_max_bytes;
}

std::string lower_extension(const std::string& path) {
    auto dot = path.find_last_of('.');
    auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Allocates the image's samples (and for 16 bits the file's samples, or only those with
// file_only) without touching them.
bool allocate_samples(image& img, bool keep_file16, bool file_only, const std::string& path, std::string* error) {
    const std::size_t bytes = img.row_bytes() * std::size_t(img.height);
    const bool with_pixels = !(keep_file16 && file_only);
    std::optional<sample_buffer> pixels;
    if (with_pixels) pixels = sample_buffer::allocate(bytes);
    std::optional<sample_buffer> file16;
    if ((!with_pixels || pixels) && keep_file16) file16 = sample_buffer::allocate(bytes);
    if ((with_pixels && !pixels) || (keep_file16 && !file16)) {
        if (error)
            *error = path + ": not enough memory for a " + std::to_string(img.width) + " x " +
                     std::to_string(img.height) + " image (" +
                     std::to_string(bytes * ((with_pixels ? 1 : 0) + (keep_file16 ? 1 : 0))) + " bytes)";
        return false;
    }
    if (pixels) img.pixels = std::move(*pixels);
    if (file16) img.file16 = std::move(*file16);
    return true;
}

// The host's samples from the file's 16-bit samples.
void file16_into_host(image& img);

} // namespace

bool make_host_samples(image& img) {
    if (img.depth != 16 || !img.pixels.empty() || img.file16.empty()) return true;
    auto pixels = sample_buffer::allocate(img.file16.size());
    if (!pixels) return false;
    img.pixels = std::move(*pixels);
    file16_into_host(img);
    return true;
}

namespace {

void file16_into_host(image& img) {
    auto* dst = reinterpret_cast<std::uint16_t*>(img.pixels.data());
    const auto* src = reinterpret_cast<const std::uint16_t*>(img.file16.data());
    const std::uint16_t* to_host = file16_to_host_table();
    parallel_parts(img.pixels.size() / 2, std::size_t(1) << 20, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) dst[i] = to_host[src[i]];
    });
}

// Rows of 16-bit file samples from the host's: a sample that still has the value read from
// the file is the file's own sample again.
void host_rows_to_file16(const image& img, int y0, int y1, std::uint16_t* out) {
    const std::size_t n = img.row_bytes() / 2 * std::size_t(y1 - y0);
    const auto* host = reinterpret_cast<const std::uint16_t*>(img.pixels.data() + std::size_t(y0) * img.row_bytes());
    const std::uint16_t* to_file = host16_to_file_table();
    if (img.file16.size() == img.pixels.size()) {
        const auto* file =
            reinterpret_cast<const std::uint16_t*>(img.file16.data() + std::size_t(y0) * img.row_bytes());
        const std::uint16_t* to_host = file16_to_host_table();
        for (std::size_t i = 0; i < n; ++i) out[i] = host[i] == to_host[file[i]] ? file[i] : to_file[host[i]];
    } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = to_file[host[i]];
    }
}

// The rows an image is written from: its own rows, or for 16 bits the file's samples, made
// in bands of rows converted in parallel as the writer comes to them.
class output_rows {
public:
    static constexpr int k_band = 256;
    explicit output_rows(const image& img) : m_img(img) {
        if (img.depth == 16 && !img.pixels.empty())
            m_band.resize(img.row_bytes() / 2 * std::size_t(std::min(img.height, k_band)));
    }
    const std::uint8_t* row(int y) {
        if (m_img.depth != 16) return m_img.pixels.data() + std::size_t(y) * m_img.row_bytes();
        if (m_img.pixels.empty()) return m_img.file16.data() + std::size_t(y) * m_img.row_bytes();
        if (y < m_first || y >= m_first + k_band) {
            m_first = y / k_band * k_band;
            const int last = std::min(m_first + k_band, m_img.height);
            const std::size_t per_row = m_img.row_bytes() / 2;
            parallel_parts(std::size_t(last - m_first), 8, [&](std::size_t begin, std::size_t end) {
                host_rows_to_file16(m_img, m_first + int(begin), m_first + int(end), m_band.data() + begin * per_row);
            });
        }
        return reinterpret_cast<const std::uint8_t*>(m_band.data() + std::size_t(y - m_first) * (m_img.row_bytes() / 2));
    }

private:
    const image& m_img;
    std::vector<std::uint16_t> m_band;
    int m_first = -k_band;
};

// ---- the private file of a write ---------------------------------------------------------

// The path of the write in progress, for a signal handler that ends the process.
char g_pending_path[PATH_MAX + 1] = {};
volatile std::sig_atomic_t g_pending = 0;
// Set by a handler: the write in progress is not to take the old file's place.
volatile std::sig_atomic_t g_write_stop = 0;

// The private file of a write, beside the target (beside the file a link leads to, the link
// staying), renamed over it by commit(); until then the target is untouched. Its path is kept
// for remove_pending_output().
class temp_output {
public:
    temp_output(const std::string& target, std::string* error) : m_target(target), m_out(target) {
        if (!m_out.is_open()) {
            if (error) *error = m_out.error();
            return;
        }
        const std::string& path = m_out.temp_path();
        if (path.size() <= PATH_MAX) {
            g_pending = 0;
            std::memcpy(g_pending_path, path.c_str(), path.size() + 1);
            g_pending = 1;
        }
    }
    ~temp_output() { g_pending = 0; }
    temp_output(const temp_output&) = delete;
    temp_output& operator=(const temp_output&) = delete;

    // A descriptor of the private file for a FILE or a TIFF, which closes it; -1 when there
    // is none (the reason in `error`).
    int writer_fd(std::string* error) const {
        const int fd = ::fcntl(m_out.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0 && error)
            *error = !m_out.error().empty()
                         ? m_out.error()
                         : m_out.temp_path() + ": cannot write the file (" + std::strerror(errno) + ")";
        return fd;
    }

    // Once the writer has closed its descriptor: flushes the data to disk and puts the file in
    // the target's place, unless a stop was asked for meanwhile (then the old file stays and
    // *options.cancelled is set).
    bool commit(std::string* error, const write_options& options) {
        if (options.before_commit) options.before_commit();
        if (g_write_stop) {
            if (options.cancelled) *options.cancelled = true;
            if (error) *error = m_target + ": not written (cancelled)";
            return false;
        }
        if (!m_out.commit()) {
            if (error) *error = m_out.error();
            return false;
        }
        g_pending = 0;
        return true;
    }

private:
    std::string m_target;
    fenk::core::utils::file_replacement m_out;
};

// ---- PNG ---------------------------------------------------------------------------------

constexpr int k_png_level = 4;  // zlib's first lazy-matching level (see png_write_from)
constexpr std::size_t k_window = 32768;

struct png_stream {
    std::size_t row_bytes = 0;   // unfiltered, in file byte order
    std::size_t bpp = 0;         // bytes per pixel
    std::vector<std::uint8_t> prior;       // the last row of the previous round, file order
    std::vector<std::uint8_t> filtered;    // the round's rows, each a filter byte and the row
    std::vector<std::uint8_t> dictionary;  // the last 32 KB of the stream's data so far
    std::vector<std::vector<std::uint8_t>> pieces;  // the round's compressed pieces, in order
    uLong adler = 1;
    bool header_written = false;
};

// State that outlives a longjmp out of libpng: everything lives here, on the heap, and is
// reached through a pointer that is not modified after setjmp.
struct png_state {
    char message[256] = {};
    char warning[256] = {};
    image img;
    const image* source = nullptr;  // the image to write
    std::vector<png_bytep> rows;
    std::unique_ptr<output_rows> output;
    std::unique_ptr<png_stream> stream;  // the image data made in parallel
    int fail_at_row = -1;
    bool profile_dropped = false;
    bool file_only = false;  // a 16-bit image read keeps its file samples only
    std::FILE* file = nullptr;  // read or written through the functions below
    int io_errno = 0;           // the system's reason when a read or write failed
};

// libpng's own file functions say "Read Error" or "Write Error" whatever went wrong; these
// keep the system's reason, or say the file ended.
void png_read_data(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<png_state*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fread(data, 1, length, st->file) == length) return;
    if (!std::ferror(st->file)) png_error(png, "the file is cut short");
    st->io_errno = errno ? errno : EIO;
    png_error(png, "read failed");
}
void png_write_data(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<png_state*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, st->file) == length) return;
    st->io_errno = errno ? errno : EIO;
    png_error(png, "write failed");
}
void png_flush_data(png_structp png) {
    auto* st = static_cast<png_state*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(st->file) == 0) return;
    st->io_errno = errno ? errno : EIO;
    png_error(png, "write failed");
}

// "write failed (No space left on device)", or libpng's own message.
std::string png_failure(const png_state& st, const char* otherwise) {
    if (st.io_errno) return std::string(st.message) + " (" + std::strerror(st.io_errno) + ")";
    return st.message[0] ? st.message : otherwise;
}

void png_error_fn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<png_state*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "libpng error");
    png_longjmp(png, 1);
}
void png_warning_fn(png_structp png, png_const_charp msg) {
    auto* st = static_cast<png_state*>(png_get_error_ptr(png));
    std::snprintf(st->warning, sizeof st->warning, "%s", msg ? msg : "libpng warning");
}

// A profile that came with a document never fails its write: libpng's complaints about
// profiles become warnings, and the sRGB comparison (which refuses widespread profiles it
// knows to be inexact) is skipped, so the profile is kept as given.
void relax_profile_checks(png_structp png) {
    png_set_benign_errors(png, 1);
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE) && defined(PNG_SET_OPTION_SUPPORTED)
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
}

// Runs libpng with setjmp error handling. Nothing with a destructor lives in this frame:
// every C++ object is in *st, which outlives a longjmp.
bool png_read_into(std::FILE* f, png_state* st, const std::string* path, std::string* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st, png_error_fn, png_warning_fn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    relax_profile_checks(png);
    st->file = f;
    png_set_read_fn(png, st, png_read_data);
    png_read_info(png, info);
    png_set_expand(png);  // palette to RGB, low-bit gray to 8 bits, transparency to alpha
    if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    int width = static_cast<int>(png_get_image_width(png, info));
    int height = static_cast<int>(png_get_image_height(png, info));
    int channels = png_get_channels(png, info);
    int depth = png_get_bit_depth(png, info);
    if (!valid_format(width, height, channels, depth)) png_error(png, "unsupported PNG size or format");
    st->img.width = width;
    st->img.height = height;
    st->img.channels = channels;
    st->img.depth = depth;
    if (!allocate_samples(st->img, depth == 16, st->file_only, *path, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // 16-bit rows land in the file's samples; the host's are made from them afterwards.
    std::uint8_t* target = depth == 16 ? st->img.file16.data() : st->img.pixels.data();
    st->rows.resize(std::size_t(height));
    for (int y = 0; y < height; ++y) st->rows[std::size_t(y)] = target + std::size_t(y) * st->img.row_bytes();
    png_read_image(png, st->rows.data());
    png_read_end(png, nullptr);

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_len = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) == PNG_INFO_iCCP && profile)
        st->img.icc_profile.assign(profile, profile + profile_len);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

std::optional<image> read_png(std::FILE* f, const std::string& path, std::string* error, bool file_only) {
    auto st = std::make_unique<png_state>();
    st->file_only = file_only;
    std::string why;
    if (!png_read_into(f, st.get(), &path, &why)) {
        if (error) *error = !why.empty() ? why : path + ": " + png_failure(*st, "invalid PNG");
        return std::nullopt;
    }
    if (st->img.depth == 16 && !file_only) file16_into_host(st->img);
    return std::move(st->img);
}

// Sets the header and profile of a PNG being written; the profile is left out (and
// profile_dropped set) when libpng will not store it.
void png_set_header(png_structp png, png_infop info, png_state* st, int width, int height, int channels, int depth,
                    const std::vector<std::uint8_t>& profile) {
    static constexpr int k_color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                            PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, k_color_types[channels - 1],
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!profile.empty()) {
        st->warning[0] = '\0';
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                     png_uint_32(profile.size()));
        st->profile_dropped = png_get_valid(png, info, PNG_INFO_iCCP) == 0;
    }
}

// ---- PNG image data in parallel -----------------------------------------------------------
//
// The image data of a PNG is one zlib stream of filtered rows. It is made here in rounds of
// rows: the rows of a round are filtered on several threads, then deflated in pieces on
// several threads, each piece on its own with the 32 KB before it as its dictionary and
// ending on a byte boundary (a sync flush), so that the pieces join into one valid stream;
// its checksum is combined from the pieces'. Each row takes the filter libpng's own
// heuristic would choose (the least sum of the filtered bytes taken as signed).

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

std::uint64_t signed_sum(const std::uint8_t* v, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int x = static_cast<std::int8_t>(v[i]);
        sum += static_cast<std::uint64_t>(x < 0 ? -x : x);
    }
    return sum;
}

// Filters one row (n bytes) against the row above into out[0] (the filter) and out[1..n];
// `scratch` holds 4 n bytes.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, std::size_t bpp,
                std::uint8_t* out, std::uint8_t* scratch) {
    const std::size_t lead = std::min(bpp, n);
    std::uint8_t* candidates[5] = {const_cast<std::uint8_t*>(row), scratch, scratch + n, scratch + 2 * n,
                                   scratch + 3 * n};
    std::uint8_t* sub = candidates[1];
    std::uint8_t* up = candidates[2];
    std::uint8_t* avg = candidates[3];
    std::uint8_t* pae = candidates[4];
    for (std::size_t i = 0; i < lead; ++i) {
        sub[i] = row[i];
        avg[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
        pae[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
    for (std::size_t i = lead; i < n; ++i) {
        sub[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
        avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + above[i]) >> 1));
    }
    for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    for (std::size_t i = lead; i < n; ++i) pae[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - bpp], above[i], above[i - bpp]));
    int best = 0;
    std::uint64_t best_sum = UINT64_MAX;
    for (int type = 0; type < 5; ++type) {
        const std::uint64_t sum = signed_sum(candidates[type], n);
        if (sum < best_sum) {
            best_sum = sum;
            best = type;
        }
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, candidates[best], n);
}

// Row y in file byte order: 16-bit samples big-endian.
const std::uint8_t* png_file_row(const std::uint8_t* row, int depth, std::size_t n, std::uint8_t* scratch) {
    if (depth != 16) return row;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        scratch[i] = row[i + 1];
        scratch[i + 1] = row[i];
    }
    return scratch;
}

// Filters and deflates rows [y0, y1) of the image (`rows` gives row y0 + i at rows(i)) into
// st->pieces; `last` ends the stream. False when zlib fails.
template <typename Rows>
bool png_deflate_round(png_stream& st, int depth, int y0, int y1, Rows rows, bool last) {
    const std::size_t n = st.row_bytes, stride = n + 1;
    const std::size_t count = std::size_t(y1 - y0);
    st.filtered.resize(count * stride);
    parallel_parts(count, 16, [&](std::size_t first, std::size_t end) {
        std::vector<std::uint8_t> above(n), current(n), scratch(4 * n);
        if (first == 0) above = st.prior;
        else std::memcpy(above.data(), png_file_row(rows(first - 1), depth, n, above.data()), n);
        for (std::size_t i = first; i < end; ++i) {
            const std::uint8_t* row = png_file_row(rows(i), depth, n, current.data());
            filter_row(row, above.data(), n, st.bpp, st.filtered.data() + i * stride, scratch.data());
            std::memcpy(above.data(), row, n);
        }
    });
    std::memcpy(st.prior.data(), png_file_row(rows(count - 1), depth, n, st.prior.data()), n);

    // Pieces of whole rows, at least 256 KB each.
    const std::size_t parts = std::clamp<std::size_t>(count * stride / (std::size_t(256) << 10), 1,
                                                      std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    st.pieces.resize(parts);  // their memory kept from round to round
    std::vector<uLong> adlers(parts, 1);
    std::atomic<bool> ok{true};
    const std::uint8_t* data = st.filtered.data();
    parallel_parts(parts, 1, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) {
            const std::size_t begin = count * k / parts * stride, stop = count * (k + 1) / parts * stride;
            // The 32 KB of the stream before this piece.
            std::vector<std::uint8_t> window;
            const std::size_t from_round = std::min(begin, k_window);
            const std::size_t from_before = std::min(st.dictionary.size(), k_window - from_round);
            window.insert(window.end(), st.dictionary.end() - std::ptrdiff_t(from_before), st.dictionary.end());
            window.insert(window.end(), data + begin - from_round, data + begin);

            z_stream z{};
            if (deflateInit2(&z, k_png_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                ok = false;
                continue;
            }
            // Level 4 searches 16 earlier places for each match; 4 take a quarter off the time
            // for a file a twentieth larger (graded 16-bit ramps: 18.6 MB to 19.7 MB, 1.3 s to
            // 1.0 s of deflating). Lazy matching, which the lower levels lack, stays: without
            // it the file grows by a quarter.
            deflateTune(&z, 4, 4, 16, 4);
            if (!window.empty()) deflateSetDictionary(&z, window.data(), uInt(window.size()));
            auto& out = st.pieces[k];
            out.resize(deflateBound(&z, uLong(stop - begin)) + 64);
            z.next_in = const_cast<Bytef*>(data + begin);
            z.avail_in = uInt(stop - begin);
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            const bool finish = last && k + 1 == parts;
            const int r = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
            if ((finish ? r != Z_STREAM_END : r != Z_OK) || z.avail_in != 0) ok = false;
            out.resize(out.size() - z.avail_out);
            deflateEnd(&z);
            adlers[k] = adler32(1, data + begin, uInt(stop - begin));
        }
    });
    for (std::size_t k = 0; k < parts; ++k) {
        const std::size_t begin = count * k / parts * stride, stop = count * (k + 1) / parts * stride;
        st.adler = adler32_combine(st.adler, adlers[k], z_off_t(stop - begin));
    }
    // The window the next round starts from.
    const std::size_t keep = std::min(st.filtered.size(), k_window);
    std::vector<std::uint8_t> next(st.dictionary.end() - std::ptrdiff_t(std::min(st.dictionary.size(), k_window - keep)),
                                   st.dictionary.end());
    next.insert(next.end(), st.filtered.end() - std::ptrdiff_t(keep), st.filtered.end());
    st.dictionary = std::move(next);
    if (!st.header_written) {
        // zlib's header for a 32 KB window at a level below the default.
        st.pieces.front().insert(st.pieces.front().begin(), {0x78, 0x5E});
        st.header_written = true;
    }
    if (last) {
        const std::uint8_t trailer[4] = {std::uint8_t(st.adler >> 24), std::uint8_t(st.adler >> 16),
                                         std::uint8_t(st.adler >> 8), std::uint8_t(st.adler)};
        st.pieces.back().insert(st.pieces.back().end(), trailer, trailer + 4);
    }
    return ok;
}

// The next round of the image's rows into st->stream->pieces; false when zlib fails. Rounds
// follow output_rows' bands, so that a round's rows stay in place while it is made.
bool png_next_round(png_state* st, int y0, int* y1) {
    const image& img = *st->source;
    png_stream& ps = *st->stream;
    *y1 = std::min(img.height, y0 + output_rows::k_band);
    const bool last = *y1 == img.height;
    if (img.depth == 16) {
        const std::uint8_t* first = st->output->row(y0);
        const std::size_t row = img.row_bytes();
        return png_deflate_round(ps, 16, y0, *y1, [&](std::size_t i) { return first + i * row; }, last);
    }
    const std::uint8_t* first = img.pixels.data() + std::size_t(y0) * img.row_bytes();
    const std::size_t row = img.row_bytes();
    return png_deflate_round(ps, 8, y0, *y1, [&](std::size_t i) { return first + i * row; }, last);
}

bool png_write_from(std::FILE* f, png_state* st) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st, png_error_fn, png_warning_fn);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    relax_profile_checks(png);
    const image& img = *st->source;
    st->file = f;
    png_set_write_fn(png, st, png_write_data, png_flush_data);
    png_set_header(png, info, st, img.width, img.height, img.channels, img.depth, img.icc_profile);
    // Speed over the last few percent of size: zlib's first lazy-matching level, with a
    // shorter search in the parallel writer (see png_deflate_round), and libpng's own choice
    // of row filters; default effort takes several times as long for a file within a tenth
    // of the size.
    png_set_compression_level(png, k_png_level);
    png_write_info(png, info);
    if (st->stream) {
        // The image data made in parallel, written as IDAT chunks, then the end. Everything
        // C++ lives in *st: a libpng error here leaves through longjmp.
        for (int y = 0, next = 0; y < img.height; y = next) {
            if (!png_next_round(st, y, &next)) png_error(png, "cannot compress the image data");
            for (const auto& piece : st->stream->pieces)
                if (!piece.empty()) png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), piece.data(), piece.size());
        }
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
        png_destroy_write_struct(&png, &info);
        return true;
    }
    if (img.depth == 16) png_set_swap(png);
    for (int y = 0; y < img.height; ++y) {
        if (y == st->fail_at_row) png_error(png, "injected write failure");
        png_write_row(png, st->output->row(y));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_png(const std::string& path, const image& img, std::string* error, const write_options& options) {
    temp_output out(path, error);
    const int fd = out.writer_fd(error);
    if (fd < 0) return false;
    file_ptr f(::fdopen(fd, "wb"));
    if (!f) {
        ::close(fd);
        if (error) *error = path + ": cannot write the file";
        return false;
    }
    auto st = std::make_unique<png_state>();
    st->source = &img;
    st->fail_at_row = options.fail_at_row;
    st->output = std::make_unique<output_rows>(img);
    // Failures injected at a row take libpng's own row-by-row writer.
    if (options.fail_at_row < 0) {
        st->stream = std::make_unique<png_stream>();
        st->stream->row_bytes = img.row_bytes();
        st->stream->bpp = std::size_t(img.channels) * img.bytes_per_sample();
        st->stream->prior.assign(img.row_bytes(), 0);
    }
    if (!png_write_from(f.get(), st.get())) {
        if (error) *error = path + ": " + png_failure(*st, "PNG write failed");
        return false;
    }
    if (st->profile_dropped && options.warnings)
        options.warnings->push_back(path + ": the ICC profile cannot be stored in a PNG file (" + st->warning +
                                    "); written without it");
    if (std::fflush(f.get()) != 0 || std::fclose(f.release()) != 0) {
        if (error) *error = path + ": write failed (" + std::strerror(errno) + ")";
        return false;
    }
    return out.commit(error, options);
}

// ---- TIFF --------------------------------------------------------------------------------

// libtiff's first complaint of a read or write: its words for the person, and with the name
// of its function for the log.
thread_local std::string t_tiff_error;
thread_local std::string t_tiff_detail;

void tiff_error_handler(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (!t_tiff_error.empty()) return;
    t_tiff_error = buf;
    t_tiff_detail = module ? std::string(module) + ": " + buf : std::string(buf);
}
void tiff_warning_handler(const char*, const char*, va_list) {}

void install_tiff_handlers() {
    static const bool once = [] {
        TIFFSetErrorHandler(tiff_error_handler);
        TIFFSetWarningHandler(tiff_warning_handler);
        return true;
    }();
    (void)once;
}

struct tiff_closer {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

// Rows stored uncompressed in the machine's byte order, in strips of whole rows, are the
// image's bytes as they are: the strips are read straight into place, several at a time.
// False (nothing to rely on in `target`) for any other layout or a read that falls short;
// the row-by-row reader then says what is wrong.
bool read_plain_strips(TIFF* tif, const image& img, std::uint8_t* target) {
    std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const std::size_t row = img.row_bytes();
    if (compression != COMPRESSION_NONE || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) ||
        (TIFFIsByteSwapped(tif) && img.depth != 8) || TIFFScanlineSize64(tif) != row || rows_per_strip == 0)
        return false;
    const std::uint64_t strips = (std::uint64_t(img.height) + rows_per_strip - 1) / rows_per_strip;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFNumberOfStrips(tif) != strips || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return false;
    const int fd = TIFFFileno(tif);
    std::atomic<bool> ok{fd >= 0};
    parallel_parts(std::size_t(strips), std::max<std::size_t>(1, (std::size_t(4) << 20) / (row * rows_per_strip) + 1),
                   [&](std::size_t first, std::size_t last) {
                       for (std::size_t s = first; s < last && ok; ++s) {
                           const std::uint64_t y = std::uint64_t(s) * rows_per_strip;
                           const std::size_t bytes =
                               row * std::size_t(std::min<std::uint64_t>(rows_per_strip, img.height - y));
                           if (counts[s] < bytes || offsets[s] > std::uint64_t(INT64_MAX) - bytes) {
                               ok = false;
                               break;
                           }
                           std::uint8_t* dst = target + std::size_t(y) * row;
                           std::size_t done = 0;
                           while (done < bytes) {
                               const ssize_t n = ::pread(fd, dst + done, bytes - done, off_t(offsets[s] + done));
                               if (n < 0 && errno == EINTR) continue;
                               if (n <= 0) {
                                   ok = false;
                                   break;
                               }
                               done += std::size_t(n);
                           }
                       }
                   });
    return ok;
}

std::optional<image> read_tiff(const std::string& path, std::string* error, bool file_only, std::string* detail) {
    install_tiff_handlers();
    t_tiff_error.clear();
    t_tiff_detail.clear();
    auto fail = [&](const std::string& why) -> std::optional<image> {
        if (error) *error = path + ": " + why + (t_tiff_error.empty() ? "" : " (" + t_tiff_error + ")");
        if (detail) *detail = t_tiff_detail;
        return std::nullopt;
    };
    std::string refusal;
    const int fd = fenk::core::utils::open_regular_file(path, &refusal);
    if (fd < 0) return fail("cannot open the TIFF file (" + refusal + ")");
    // Without mapping the file: strips are read into place, not copied out of a mapping.
    // The TIFF owns the descriptor from here on.
    tiff_ptr tif(TIFFFdOpen(fd, path.c_str(), "rm"));
    if (!tif) {
        ::close(fd);
        return fail("cannot open the TIFF file");
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) return fail("no photometric interpretation");
    if (TIFFIsTiled(tif.get())) return fail("tiled TIFF files are not supported");

    if (photometric == PHOTOMETRIC_MINISBLACK) {
        if (spp != 1 && spp != 2) return fail("gray TIFF with " + std::to_string(spp) + " samples per pixel");
    } else if (photometric == PHOTOMETRIC_RGB) {
        if (spp != 3 && spp != 4) return fail("RGB TIFF with " + std::to_string(spp) + " samples per pixel");
    } else {
        return fail("only gray and RGB TIFF files are supported");
    }
    bool ok_format = (bps == 8 && format == SAMPLEFORMAT_UINT) || (bps == 16 && format == SAMPLEFORMAT_UINT) ||
                     (bps == 32 && format == SAMPLEFORMAT_IEEEFP);
    if (!ok_format) return fail("samples must be 8- or 16-bit unsigned or 32-bit float");
    if (!valid_format(int(std::min<std::uint32_t>(width, k_max_side + 1)),
                      int(std::min<std::uint32_t>(height, k_max_side + 1)), spp, bps))
        return fail("unsupported TIFF size");

    image img;
    img.width = int(width);
    img.height = int(height);
    img.channels = spp;
    img.depth = bps;
    std::string why;
    if (!allocate_samples(img, bps == 16, file_only, path, &why)) {
        if (error) *error = why;
        return std::nullopt;
    }
    const std::size_t bytes = img.bytes_per_sample();
    std::uint8_t* target = bps == 16 ? img.file16.data() : img.pixels.data();

    tmsize_t line = TIFFScanlineSize(tif.get());
    if (line <= 0) return fail("cannot read the rows");
    const bool read_whole = read_plain_strips(tif.get(), img, target);
    // Rows of exactly the image's width are read in place.
    const bool in_place = planar == PLANARCONFIG_CONTIG && std::size_t(line) == img.row_bytes();
    std::vector<std::uint8_t> buf(in_place ? 0 : static_cast<std::size_t>(line));
    for (std::uint32_t y = 0; y < height && !read_whole; ++y) {
        std::uint8_t* dst = target + std::size_t(y) * img.row_bytes();
        if (in_place) {
            if (TIFFReadScanline(tif.get(), dst, y, 0) < 0) return fail("cannot read row " + std::to_string(y));
        } else if (planar == PLANARCONFIG_CONTIG) {
            if (std::size_t(line) < img.row_bytes()) return fail("scanline shorter than a row");
            if (TIFFReadScanline(tif.get(), buf.data(), y, 0) < 0) return fail("cannot read row " + std::to_string(y));
            std::memcpy(dst, buf.data(), img.row_bytes());
        } else {
            if (std::size_t(line) < std::size_t(width) * bytes) return fail("scanline shorter than a plane row");
            for (std::uint16_t s = 0; s < spp; ++s) {
                if (TIFFReadScanline(tif.get(), buf.data(), y, s) < 0)
                    return fail("cannot read row " + std::to_string(y));
                for (std::uint32_t x = 0; x < width; ++x)
                    std::memcpy(dst + (std::size_t(x) * spp + s) * bytes, buf.data() + std::size_t(x) * bytes, bytes);
            }
        }
    }
    std::uint32_t profile_len = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &profile_len, &profile) && profile && profile_len > 0) {
        auto* p = static_cast<const std::uint8_t*>(profile);
        img.icc_profile.assign(p, p + profile_len);
    }
    img.file_pages = std::max(1, int(TIFFNumberOfDirectories(tif.get())));
    if (img.depth == 16 && !file_only) file16_into_host(img);
    return img;
}

// The private file as libtiff's client: its writes keep the system's reason for a failure,
// which libtiff itself reports only as a failed write at some scanline.
struct tiff_output {
    int fd = -1;
    int io_errno = 0;
};

tmsize_t tiff_out_read(thandle_t, void*, tmsize_t) { return -1; }
tmsize_t tiff_out_write(thandle_t h, void* data, tmsize_t size) {
    auto* out = static_cast<tiff_output*>(h);
    const char* p = static_cast<const char*>(data);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(out->fd, p + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!out->io_errno) out->io_errno = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += n;
    }
    return done;
}
toff_t tiff_out_seek(thandle_t h, toff_t offset, int whence) {
    const off_t at = ::lseek(static_cast<tiff_output*>(h)->fd, off_t(offset), whence);
    return at < 0 ? toff_t(-1) : toff_t(at);
}
int tiff_out_close(thandle_t h) {
    auto* out = static_cast<tiff_output*>(h);
    const int r = ::close(out->fd);
    if (r != 0 && !out->io_errno) out->io_errno = errno;
    out->fd = -1;
    return r;
}
toff_t tiff_out_size(thandle_t h) {
    struct stat st {};
    return ::fstat(static_cast<tiff_output*>(h)->fd, &st) == 0 ? toff_t(st.st_size) : 0;
}
int tiff_out_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_out_unmap(thandle_t, void*, toff_t) {}

bool write_tiff(const std::string& path, const image& img, std::string* error, const write_options& options) {
    install_tiff_handlers();
    t_tiff_error.clear();
    t_tiff_detail.clear();
    tiff_output io;
    // The system's reason when a write failed ("No space left on device"), else libtiff's.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = path + ": " +
                     (io.io_errno ? "write failed (" + std::string(std::strerror(io.io_errno)) + ")"
                                  : why + (t_tiff_error.empty() ? "" : " (" + t_tiff_error + ")"));
        if (options.detail) *options.detail = t_tiff_detail;
        return false;
    };
    temp_output out(path, error);
    io.fd = out.writer_fd(error);
    if (io.fd < 0) return false;
    tiff_ptr tif(TIFFClientOpen(path.c_str(), "wm", &io, tiff_out_read, tiff_out_write, tiff_out_seek,
                                tiff_out_close, tiff_out_size, tiff_out_map, tiff_out_unmap));
    if (!tif) {
        ::close(io.fd);
        return fail("cannot create the TIFF file");
    }
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, std::uint32_t(img.width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, std::uint32_t(img.height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(img.channels));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, std::uint16_t(img.depth));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLEFORMAT,
                 std::uint16_t(img.depth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC,
                 std::uint16_t(img.channels <= 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    if (img.channels == 2 || img.channels == 4) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &extra);
    }
    if (!img.icc_profile.empty())
        TIFFSetField(tif.get(), TIFFTAG_ICCPROFILE, std::uint32_t(img.icc_profile.size()), img.icc_profile.data());
    // libtiff changes the rows it is given only to swap their byte order, which a file in the
    // machine's own order never needs; otherwise each row goes through a copy of its own.
    output_rows rows(img);
    const bool swapped = TIFFIsByteSwapped(tif.get()) != 0;
    std::vector<std::uint8_t> row(swapped ? img.row_bytes() : 0);
    for (int y = 0; y < img.height; ++y) {
        if (y == options.fail_at_row) return fail("injected write failure");
        auto* data = const_cast<std::uint8_t*>(rows.row(y));
        if (swapped) data = static_cast<std::uint8_t*>(std::memcpy(row.data(), data, row.size()));
        if (TIFFWriteScanline(tif.get(), data, std::uint32_t(y), 0) < 0)
            return fail("cannot write row " + std::to_string(y));
    }
    if (!TIFFFlush(tif.get()) || !t_tiff_error.empty() || io.io_errno) return fail("write failed");
    TIFFClose(tif.release());  // closes its descriptor
    if (!t_tiff_error.empty() || io.io_errno) return fail("write failed");
    return out.commit(error, options);
}

} // namespace

// ---- sample_buffer -----------------------------------------------------------------------

namespace {

// Large buffers are mapped straight from the kernel: their pages cost nothing until written,
// also under the address sanitizer (which would otherwise write shadow memory for the whole
// allocation up front).
constexpr std::size_t k_map_threshold = std::size_t(1) << 20;
std::size_t g_buffer_limit = 0;  // 0: none

std::uint8_t* allocate_bytes(std::size_t size) {
    if (g_buffer_limit != 0 && size > g_buffer_limit) return nullptr;
    if (size < k_map_threshold) return new (std::nothrow) std::uint8_t[size];
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

void free_bytes(std::uint8_t* p, std::size_t size) {
    if (!p) return;
    if (size < k_map_threshold) delete[] p;
    else ::munmap(p, size);
}

} // namespace

void set_sample_buffer_limit(std::size_t bytes) { g_buffer_limit = bytes; }

sample_buffer::sample_buffer(std::size_t size) {
    if (size == 0) return;
    m_data = allocate_bytes(size);
    if (!m_data) throw std::bad_alloc();
    m_size = size;
    advise_huge_pages(m_data, m_size);
}

std::optional<sample_buffer> sample_buffer::allocate(std::size_t size) {
    sample_buffer b;
    if (size == 0) return b;
    b.m_data = allocate_bytes(size);
    if (!b.m_data) return std::nullopt;
    b.m_size = size;
    advise_huge_pages(b.m_data, b.m_size);
    return b;
}

sample_buffer::sample_buffer(const sample_buffer& other) : sample_buffer(other.m_size) {
    if (m_size) parallel_copy(m_data, other.m_data, m_size);
}

sample_buffer& sample_buffer::operator=(const sample_buffer& other) {
    if (this != &other) *this = sample_buffer(other);
    return *this;
}

sample_buffer::sample_buffer(sample_buffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

sample_buffer& sample_buffer::operator=(sample_buffer&& other) noexcept {
    if (this != &other) {
        free_bytes(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

sample_buffer::~sample_buffer() { free_bytes(m_data, m_size); }

bool sample_buffer::operator==(const sample_buffer& other) const {
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

// ---- image -------------------------------------------------------------------------------

double image::sample(int x, int y, int c) const {
    const std::uint8_t* p = sample_ptr(x, y, c);
    switch (depth) {
    case 8: return *p / 255.0;
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v / 32768.0;
    }
    default: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    }
}

void image::set_sample(int x, int y, int c, double v) {
    std::uint8_t* p = sample_ptr(x, y, c);
    switch (depth) {
    case 8: *p = static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); break;
    case 16: {
        auto s = static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 32768.0 + 0.5);
        std::memcpy(p, &s, 2);
        break;
    }
    default: {
        auto f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
        break;
    }
    }
}

std::optional<image> make_image(int width, int height, int channels, int depth) {
    if (!valid_format(width, height, channels, depth)) return std::nullopt;
    image img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.depth = depth;
    img.pixels = sample_buffer(img.row_bytes() * std::size_t(height));
    std::memset(img.pixels.data(), 0, img.pixels.size());
    return img;
}

std::optional<image> read_image(const std::string& path, std::string* error) {
    return read_image(path, error, read_options{});
}

std::optional<image> read_image(const std::string& path, std::string* error, const read_options& options) {
    std::string why;
    file_ptr f(fenk::core::utils::fopen_regular_file(path, &why));
    if (!f) {
        if (error) *error = path + ": cannot open the file (" + why + ")";
        return std::nullopt;
    }
    unsigned char sig[8] = {};
    std::size_t n = std::fread(sig, 1, sizeof sig, f.get());
    if (n == 8 && png_sig_cmp(sig, 0, 8) == 0) {
        std::fseek(f.get(), 0, SEEK_SET);
        return read_png(f.get(), path, error, options.file_samples_only);
    }
    if (n >= 4 && ((sig[0] == 'I' && sig[1] == 'I') || (sig[0] == 'M' && sig[1] == 'M'))) {
        f.reset();
        return read_tiff(path, error, options.file_samples_only, options.detail);
    }
    if (error) *error = path + ": neither a PNG nor a TIFF file";
    return std::nullopt;
}

std::optional<image_format> output_format(const std::string& path) {
    auto ext = lower_extension(path);
    if (ext == "png") return image_format::png;
    if (ext == "tif" || ext == "tiff") return image_format::tiff;
    return std::nullopt;
}

bool check_output(const std::string& path, int channels, int depth, std::string* error) {
    namespace fs = std::filesystem;
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) return fail("is a folder");
    // A FIFO or a device node (or a link to one) is not replaced by a file.
    if (std::string refusal = fenk::core::utils::replacement_refusal(path); !refusal.empty()) {
        if (error) *error = std::move(refusal);
        return false;
    }
    auto format = output_format(path);
    if (!format) return fail("unknown image extension (use .png, .tif or .tiff)");
    if (!valid_format(1, 1, channels, depth)) return fail("the document's layout cannot be written");
    if (*format == image_format::png && depth == 32)
        return fail("PNG has no 32-bit float samples; write a TIFF file");
    // The folder the file is written in: that of the file a link leads to.
    const fs::path written(fenk::core::utils::replaced_path(path));
    const fs::path dir = written.has_parent_path() ? written.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) return fail("no folder " + dir.string());
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return fail("cannot create files in " + dir.string());
    return true;
}

std::optional<std::string> png_profile_problem(int channels, int depth, const std::vector<std::uint8_t>& profile) {
    if (profile.empty() || channels < 1 || channels > 4 || (depth != 8 && depth != 16)) return std::nullopt;
    auto st = std::make_unique<png_state>();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st.get(), png_error_fn, png_warning_fn);
    if (!png) return std::string("libpng is not usable");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::string("libpng is not usable");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string(st->message);
    }
    relax_profile_checks(png);
    png_set_header(png, info, st.get(), 1, 1, channels, depth, profile);
    png_destroy_write_struct(&png, &info);
    if (st->profile_dropped) return std::string(st->warning[0] ? st->warning : "refused by libpng");
    return std::nullopt;
}

std::optional<std::string> output_profile_problem(int channels, const std::vector<std::uint8_t>& profile) {
    return png_profile_problem(channels, 8, profile);
}

bool write_image(const std::string& path, const image& img, std::string* error) {
    return write_image(path, img, error, write_options{});
}

bool write_image(const std::string& path, const image& img, std::string* error, const write_options& options) {
    const std::size_t bytes = img.row_bytes() * std::size_t(img.height);
    const bool file_samples_only = img.depth == 16 && img.pixels.empty() && img.file16.size() == bytes;
    if (!valid_format(img.width, img.height, img.channels, img.depth) ||
        (img.pixels.size() != bytes && !file_samples_only)) {
        if (error) *error = path + ": invalid image";
        return false;
    }
    if (!check_output(path, img.channels, img.depth, error)) return false;
    return *output_format(path) == image_format::png ? write_png(path, img, error, options)
                                                     : write_tiff(path, img, error, options);
}

void remove_pending_output() noexcept {
    if (g_pending) ::unlink(g_pending_path);
}

void request_write_stop() noexcept { g_write_stop = 1; }

bool write_stop_requested() noexcept { return g_write_stop != 0; }

const std::uint16_t* file16_to_host_table() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(65536);
        for (std::uint32_t v = 0; v < 65536; ++v) t[v] = file16_to_host(static_cast<std::uint16_t>(v));
        return t;
    }();
    return table.data();
}

const std::uint16_t* host16_to_file_table() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(65536);
        for (std::uint32_t v = 0; v < 65536; ++v) t[v] = host16_to_file(static_cast<std::uint16_t>(v));
        return t;
    }();
    return table.data();
}

} // namespace huevane::host
