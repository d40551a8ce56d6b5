#pragma once
// The host's documents on disk: PNG (8 and 16 bits) and TIFF (8 and 16 bits, 32-bit float),
// gray, gray with alpha, RGB and RGBA, with an embedded ICC profile when the file has one.
// In memory, 16-bit samples are in the host's range 0..32768 (1.0 is 32768); a 16-bit image
// read from a file also keeps the file's own samples, so that whatever comes back unchanged
// is written back bit for bit.
//
// Outputs are written to a private file in the target folder and renamed over the target
// only when complete: a failed write leaves an existing file as it was and nothing beside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace huevane::host {

// Bytes allocated without being touched: the pages of a large buffer cost nothing until they
// are written, so a file that declares a huge image and then ends costs little.
class sample_buffer {
public:
    sample_buffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit sample_buffer(std::size_t size);
    // Nothing when the memory cannot be had.
    static std::optional<sample_buffer> allocate(std::size_t size);

    sample_buffer(const sample_buffer& other);
    sample_buffer& operator=(const sample_buffer& other);
    sample_buffer(sample_buffer&& other) noexcept;
    sample_buffer& operator=(sample_buffer&& other) noexcept;
    ~sample_buffer();

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t* begin() { return m_data; }
    std::uint8_t* end() { return m_data + m_size; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }
    std::uint8_t& operator[](std::size_t i) { return m_data[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return m_data[i]; }
    bool operator==(const sample_buffer& other) const;

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Buffers above this many bytes cannot be had (0: no limit). For tests of that path.
void set_sample_buffer_limit(std::size_t bytes);

struct image {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 gray, 2 gray+alpha, 3 RGB, 4 RGBA
    int depth = 8;     // bits per sample: 8 (uint8), 16 (uint16, 0..32768) or 32 (float)
    sample_buffer pixels;  // rows top to bottom, channels interleaved, no padding (see read_options)
    // 16-bit images read from a file: the file's samples (uint16, 0..65535) in the layout of
    // pixels. A sample whose host value still equals the one read is written as it was read.
    sample_buffer file16;
    std::vector<std::uint8_t> icc_profile;
    int file_pages = 1;  // pages of the file read; a TIFF file's first page is the image

    std::size_t bytes_per_sample() const { return std::size_t(depth / 8); }
    std::size_t row_bytes() const { return std::size_t(width) * std::size_t(channels) * bytes_per_sample(); }
    std::uint8_t* sample_ptr(int x, int y, int c) {
        return pixels.data() + std::size_t(y) * row_bytes() + (std::size_t(x) * channels + c) * bytes_per_sample();
    }
    const std::uint8_t* sample_ptr(int x, int y, int c) const {
        return pixels.data() + std::size_t(y) * row_bytes() + (std::size_t(x) * channels + c) * bytes_per_sample();
    }
    // Sample as a fraction of full scale (floats unchanged).
    double sample(int x, int y, int c) const;
    void set_sample(int x, int y, int c, double v);  // v as a fraction of full scale
};

// A zero-filled image; nothing for sizes or formats the host does not handle.
std::optional<image> make_image(int width, int height, int channels, int depth);

// Reads a PNG or TIFF file (recognised by its signature).
std::optional<image> read_image(const std::string& path, std::string* error);
struct read_options {
    // A 16-bit image keeps its file samples only (pixels empty), for a reader that works on
    // those; other depths are read as always.
    bool file_samples_only = false;
    // A refusal's words from the file library with the name of its function, for a log;
    // empty when it had none.
    std::string* detail = nullptr;
};
std::optional<image> read_image(const std::string& path, std::string* error, const read_options& options);
// Makes the host samples of a 16-bit image that holds its file samples only. False when the
// memory cannot be had; nothing to do for any other image.
bool make_host_samples(image& img);

// The format an output path asks for, by its extension (any letter case).
enum class image_format { png, tiff };
std::optional<image_format> output_format(const std::string& path);

// Whether an image of this layout can be written to path: a known extension, a format that
// holds the samples, and a folder that exists and takes new files. Checked before a run.
bool check_output(const std::string& path, int channels, int depth, std::string* error);

// Why libpng would not store this profile in a PNG of this layout; nothing when it would.
// libpng's complaints about profiles it still stores (a known-incorrect sRGB profile, say)
// are not reasons.
std::optional<std::string> png_profile_problem(int channels, int depth, const std::vector<std::uint8_t>& profile);
// Why a profile is not one to embed in an output of either format: the checks libpng makes,
// which do not depend on the samples' depth. TIFF files take any bytes, so they are held to
// the PNG's rule rather than carry what no reader will use.
std::optional<std::string> output_profile_problem(int channels, const std::vector<std::uint8_t>& profile);

struct write_options {
    int fail_at_row = -1;                     // the writer fails before this row (tests)
    std::vector<std::string>* warnings = nullptr;  // what was written differently from asked
    std::string* detail = nullptr;  // as read_options::detail
    bool* cancelled = nullptr;      // set when request_write_stop() kept the old file
    void (*before_commit)() = nullptr;  // called once the data is written, before it takes the old file's place (tests)
};

// Writes by the file name's extension: .png, .tif or .tiff (any letter case). A 16-bit image
// may hold its file samples only (pixels empty): they are written as they are.
bool write_image(const std::string& path, const image& img, std::string* error);
bool write_image(const std::string& path, const image& img, std::string* error, const write_options& options);

// Removes the private file of a write in progress, if any. Async-signal-safe: for a handler
// that ends the process.
void remove_pending_output() noexcept;

// Asks the write in progress (or the next) not to put its file in the target's place: the
// old file stays as it was. Async-signal-safe: for a handler of an interrupt. A write already
// in place is not undone; write_stop_requested() tells the caller the request came.
void request_write_stop() noexcept;
bool write_stop_requested() noexcept;

// 16-bit file samples (0..65535) to the host's range and back, rounding to nearest. Inline:
// loops over whole buffers vectorise them.
inline std::uint16_t file16_to_host(std::uint16_t v) {
    return static_cast<std::uint16_t>((std::uint32_t(v) * 32768u + 32767u) / 65535u);
}
inline std::uint16_t host16_to_file(std::uint16_t v) {
    if (v >= 32768) return 65535;
    return static_cast<std::uint16_t>((std::uint32_t(v) * 65535u + 16384u) / 32768u);
}
// The same mappings as tables of 65536 entries, indexed by the sample.
const std::uint16_t* file16_to_host_table();
const std::uint16_t* host16_to_file_table();

} // namespace huevane::host
