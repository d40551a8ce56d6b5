/*
 * Converts host image tiles between interleaved samples of 8, 16 or 32 bits and tight four-channel
 * rows, either as floats clamped to [0, 1] (ReadTile, WriteTile) or as raw 8- or 16-bit RGBA
 * copies (pack, unpack), and cuts rectangles into grids of tiles. TileWorkers runs one conversion
 * at a time over a pool of threads. Run publishes a Job under the mutex with a new generation
 * number and converts band 0 on the calling thread. Each worker whose index is below the band
 * count converts its own band and lowers the pending count, and Run returns once that count
 * reaches zero. Grey tiles copy their one sample into all three colour channels on reading and get
 * the luminance back on writing.
 */
#include "HuevanePS/plugin/tile_convert.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "system/task_manager.h"

namespace huevane::ps {

// Bytes in one sample for a bit depth. Any other depth gives 0.
int BytesPerSample(int depth) {
    switch (depth) {
    case 8: return 1;
    case 16: return 2;
    case 32: return 4;
    default: return 0;
    }
}

// Limits a value to [0, 1]: for example, 1.7 gives 1 and -0.2 gives 0.
float ClampUnit(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

// 8-bit samples are divided by 255. 16-bit samples are scaled by 1/32768, so 32768 is 1 and larger
// values clamp to 1 (40000 gives 1.22, then 1). 32-bit samples are floats. memcpy reads a sample
// that may be unaligned. An unknown depth gives 0.
float SampleToUnit(const void* sample, int depth) {
    float v = 0.0f;
    switch (depth) {
    case 8: v = static_cast<float>(*static_cast<const std::uint8_t*>(sample)) / 255.0f; break;
    case 16: {
        std::uint16_t s;
        std::memcpy(&s, sample, sizeof s);
        v = static_cast<float>(s) * (1.0f / 32768.0f);
        break;
    }
    case 32: std::memcpy(&v, sample, sizeof v); break;
    default: break;
    }
    return ClampUnit(v);
}

// The inverse of SampleToUnit, truncating rather than rounding: 0.5 at 8 bits gives 127 (from
// 127.5), and 1.0 at 16 bits gives 32768. An unknown depth writes nothing.
void UnitToSample(float v, int depth, void* sample) {
    v = ClampUnit(v);
    switch (depth) {
    case 8: *static_cast<std::uint8_t*>(sample) = static_cast<std::uint8_t>(v * 255.0f); break;
    case 16: {
        auto s = static_cast<std::uint16_t>(v * 32768.0f);
        std::memcpy(sample, &s, sizeof s);
        break;
    }
    case 32: std::memcpy(sample, &v, sizeof v); break;
    default: break;
    }
}

// Three or more planes are converted as RGB, and fewer as grey.
int ColourPlanes(int document_planes) { return document_planes >= 3 ? 3 : 1; }

// The weights add up to 1, so pure red (1, 0, 0) gives 0.2126.
float Luminance(float r, float g, float b) {
    // In double, so that a grey (r = g = b) comes back exactly.
    return static_cast<float>(0.2126 * double(r) + 0.7152 * double(g) + 0.0722 * double(b));
}

namespace {

// The loops for one depth, so that no sample goes through the depth switch.
template <int Depth>
void ReadRows(const void* data, int32 row_bytes, int width, int height, int channels, float* rgba) {
    // Host rows lie row_bytes apart, which allows padding, while output rows are tight at width *
    // 4 floats. Each pixel advances by `channels` samples, so samples after the third are skipped.
    constexpr std::size_t bps = Depth / 8;
    const std::size_t stride = bps * static_cast<std::size_t>(channels);
    const bool grey = channels < 3;
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(data) + std::size_t(y) * std::size_t(row_bytes);
        float* out = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, row += stride, out += 4) {
            if (grey) {
                out[0] = out[1] = out[2] = SampleToUnit(row, Depth);
            } else {
                out[0] = SampleToUnit(row, Depth);
                out[1] = SampleToUnit(row + bps, Depth);
                out[2] = SampleToUnit(row + 2 * bps, Depth);
            }
            // The host alpha is never read; every output alpha is 1.
            out[3] = 1.0f;
        }
    }
}

template <int Depth>
void WriteRows(const float* rgba, void* data, int32 row_bytes, int width, int height, int channels) {
    // The alpha of the input is ignored, and host samples after the third in each pixel are left
    // untouched.
    constexpr std::size_t bps = Depth / 8;
    const std::size_t stride = bps * static_cast<std::size_t>(channels);
    const bool grey = channels < 3;
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint8_t*>(data) + std::size_t(y) * std::size_t(row_bytes);
        const float* in = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, row += stride, in += 4) {
            // Clamping before the luminance keeps NaN or out-of-range colours out of the weighted
            // sum.
            const float r = ClampUnit(in[0]), g = ClampUnit(in[1]), b = ClampUnit(in[2]);
            if (grey) {
                UnitToSample(Luminance(r, g, b), Depth, row);
            } else {
                UnitToSample(r, Depth, row);
                UnitToSample(g, Depth, row + bps);
                UnitToSample(b, Depth, row + 2 * bps);
            }
        }
    }
}

} // namespace

// With an unsupported depth, rgba is left untouched.
void ReadTile(const void* data, int32 row_bytes, int width, int height, int depth, int channels, float* rgba) {
    switch (depth) {
    case 8: ReadRows<8>(data, row_bytes, width, height, channels, rgba); break;
    case 16: ReadRows<16>(data, row_bytes, width, height, channels, rgba); break;
    case 32: ReadRows<32>(data, row_bytes, width, height, channels, rgba); break;
    default: break;
    }
}

// With an unsupported depth, the host tile is left untouched.
void WriteTile(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth, int channels) {
    switch (depth) {
    case 8: WriteRows<8>(rgba, data, row_bytes, width, height, channels); break;
    case 16: WriteRows<16>(rgba, data, row_bytes, width, height, channels); break;
    case 32: WriteRows<32>(rgba, data, row_bytes, width, height, channels); break;
    default: break;
    }
}

namespace {

// Below this many pixels a tile is converted on the calling thread alone: waking the
// workers would cost more than it saves.
constexpr std::int64_t kPixelsPerBand = 16384;

} // namespace

// `threads` counts the calling thread, so only threads - 1 workers are started, numbered from 1,
// because band 0 belongs to the caller. A value of 0 uses the hardware count limited to 1..8.
TileWorkers::TileWorkers(unsigned threads) {
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 1; i < threads; ++i) {
        try {
            m_threads.emplace_back([this, i] { Worker(i); });
        } catch (const std::system_error&) {
            break;  // fewer threads convert the same bands
        }
    }
}

// m_stop is set under the mutex, so a worker between its predicate check and its sleep cannot miss
// the wake-up. Each worker is then joined.
TileWorkers::~TileWorkers() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (auto& t : m_threads) t.join();
}

TileWorkers::Job TileWorkers::MakeJob(Kind kind, const void* in, void* out, int32 row_bytes, int width, int height,
                                      int depth, int channels) {
    Job job;
    job.kind = kind;
    job.in = in;
    job.out = out;
    job.row_bytes = row_bytes;
    job.width = width;
    job.height = height;
    job.depth = depth;
    job.channels = channels;
    return job;
}

// `clear`, when given, is a second tight RGBA float buffer. Its rows in each band are zeroed along
// with the read.
void TileWorkers::Read(const void* data, int32 row_bytes, int width, int height, int depth, int channels,
                       float* rgba, float* clear) {
    Job job = MakeJob(Kind::read, data, rgba, row_bytes, width, height, depth, channels);
    job.zero = clear;
    Run(job);
}

void TileWorkers::Write(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth,
                        int channels) {
    Run(MakeJob(Kind::write, rgba, data, row_bytes, width, height, depth, channels));
}

// The depth field chooses 16-bit samples in Band. Pack and unpack copy samples unscaled.
void TileWorkers::Pack16(const void* data, int32 row_bytes, int width, int height, int channels,
                         std::uint16_t* rgba) {
    Run(MakeJob(Kind::pack, data, rgba, row_bytes, width, height, 16, channels));
}

void TileWorkers::Unpack16(const std::uint16_t* rgba, void* data, int32 row_bytes, int width, int height,
                           int channels) {
    Run(MakeJob(Kind::unpack, rgba, data, row_bytes, width, height, 16, channels));
}

void TileWorkers::Pack8(const void* data, int32 row_bytes, int width, int height, int channels, std::uint8_t* rgba) {
    Run(MakeJob(Kind::pack, data, rgba, row_bytes, width, height, 8, channels));
}

void TileWorkers::Unpack8(const std::uint8_t* rgba, void* data, int32 row_bytes, int width, int height,
                          int channels) {
    Run(MakeJob(Kind::unpack, rgba, data, row_bytes, width, height, 8, channels));
}

namespace {

// Rows y0..y1 of a host tile (`channels` samples a pixel, rows `row_bytes` apart) into tight
// RGBA rows (alpha 0), and tight RGBA rows back into such a tile: the first three samples of
// each pixel.
template <typename Sample>
void PackRows(const std::uint8_t* host, int32 row_bytes, int width, int channels, int y0, int y1, Sample* rgba) {
    const std::size_t stride = std::size_t(channels) * sizeof(Sample);
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* in = host + std::size_t(y) * std::size_t(row_bytes);
        Sample* out = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, in += stride, out += 4) {
            std::memcpy(out, in, 3 * sizeof(Sample));
            out[3] = 0;
        }
    }
}

template <typename Sample>
void UnpackRows(const Sample* rgba, int width, int channels, int y0, int y1, std::uint8_t* host, int32 row_bytes) {
    const std::size_t stride = std::size_t(channels) * sizeof(Sample);
    for (int y = y0; y < y1; ++y) {
        const Sample* in = rgba + std::size_t(y) * std::size_t(width) * 4;
        std::uint8_t* out = host + std::size_t(y) * std::size_t(row_bytes);
        for (int x = 0; x < width; ++x, in += 4, out += stride) std::memcpy(out, in, 3 * sizeof(Sample));
    }
}

} // namespace

// Band `index` covers rows height*index/bands up to height*(index+1)/bands, computed in 64 bits.
// For height 10 and 3 bands this gives rows 0–3, 3–6 and 6–10, so each row falls in exactly one
// band. An empty band returns at once.
void TileWorkers::Band(const Job& job, unsigned index, unsigned bands) const {
    const int y0 = static_cast<int>(std::int64_t(job.height) * index / bands);
    const int y1 = static_cast<int>(std::int64_t(job.height) * (index + 1) / bands);
    if (y1 <= y0) return;
    const std::size_t floats_per_row = std::size_t(job.width) * 4;
    // The byte offset of row y0 in the host tile.
    const std::size_t samples = std::size_t(y0) * std::size_t(job.row_bytes);
    const auto* host_in = static_cast<const std::uint8_t*>(job.in);
    // Pack and unpack take the whole buffers plus y0..y1, because they index rows themselves. Read
    // and write get pointers moved to y0 and a height of y1 - y0. Any depth other than 16 packs
    // bytes.
    if (job.kind == Kind::pack && job.depth == 16) {
        PackRows(host_in, job.row_bytes, job.width, job.channels, y0, y1, static_cast<std::uint16_t*>(job.out));
        return;
    }
    if (job.kind == Kind::pack) {
        PackRows(host_in, job.row_bytes, job.width, job.channels, y0, y1, static_cast<std::uint8_t*>(job.out));
        return;
    }
    if (job.kind == Kind::unpack && job.depth == 16) {
        UnpackRows(static_cast<const std::uint16_t*>(job.in), job.width, job.channels, y0, y1,
                   static_cast<std::uint8_t*>(job.out), job.row_bytes);
        return;
    }
    if (job.kind == Kind::unpack) {
        UnpackRows(host_in, job.width, job.channels, y0, y1, static_cast<std::uint8_t*>(job.out), job.row_bytes);
        return;
    }
    if (job.kind == Kind::write) {
        WriteTile(static_cast<const float*>(job.in) + std::size_t(y0) * floats_per_row,
                  static_cast<std::uint8_t*>(job.out) + samples, job.row_bytes, job.width, y1 - y0, job.depth,
                  job.channels);
        return;
    }
    // Every kind not handled above is a read.
    float* rgba = static_cast<float*>(job.out);
    ReadTile(static_cast<const std::uint8_t*>(job.in) + samples, job.row_bytes, job.width, y1 - y0, job.depth,
             job.channels, rgba + std::size_t(y0) * floats_per_row);
    if (job.zero)
        std::fill(job.zero + std::size_t(y0) * floats_per_row, job.zero + std::size_t(y1) * floats_per_row, 0.0f);
}

// The band count is pixels / 16384, capped at the height so each band has a row, and kept within
// 1..threads(). For example, 256×256 = 65536 pixels gives 4 bands, while 100×100 gives 1 band
// converted on the caller alone. The pool holds a single m_job and m_pending, so two Run calls at
// once would overwrite each other's.
void TileWorkers::Run(const Job& job) {
    // An empty tile leaves the outputs untouched.
    if (job.width <= 0 || job.height <= 0) return;
    const std::int64_t pixels = std::int64_t(job.width) * job.height;
    const auto bands = static_cast<unsigned>(
        std::clamp<std::int64_t>(std::min<std::int64_t>(pixels / kPixelsPerBand, job.height), 1, threads()));
    if (bands > 1) {
        std::lock_guard lock(m_mutex);
        m_job = job;
        m_bands = bands;
        // Workers do every band but band 0, which this thread converts while they run.
        m_pending = bands - 1;
        ++m_generation;
    }
    if (bands > 1) m_work.notify_all();
    Band(job, 0, bands);
    if (bands > 1) {
        std::unique_lock lock(m_mutex);
        // Waiting until every band is done keeps the caller's buffers alive for as long as any
        // worker uses them.
        m_done.wait(lock, [this] { return m_pending == 0; });
    }
}

// `seen` holds the last generation taken, so a job is converted once per worker. The job is copied
// under the lock, which leaves m_job free for the next Run.
void TileWorkers::Worker(unsigned index) {
    fenk::system::set_thread_name("huevane-tiles");
    std::uint64_t seen = 0;
    for (;;) {
        Job job;
        unsigned bands = 0;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) return;
            seen = m_generation;
            job = m_job;
            bands = m_bands;
        }
        // Workers with an index at or above the band count have no band. They leave m_pending
        // alone, which matches its start value of bands - 1.
        if (index >= bands) continue;
        Band(job, index, bands);
        bool last = false;
        {
            std::lock_guard lock(m_mutex);
            last = --m_pending == 0;
        }
        // Only the decrement that reaches zero wakes Run.
        if (last) m_done.notify_one();
    }
}

// Tiles are numbered row by row. The last row and column are cut at the filter's bottom and right:
// with left 0, right 250 and width 100, column 2 spans 200..250. cols is zero on an empty grid, so
// i must lie within the grid.
VRect TileGrid::tile(std::int64_t i) const {
    const std::int64_t r = i / cols, c = i % cols;
    const std::int64_t top = filter.top + r * tile_height;
    const std::int64_t left = filter.left + c * tile_width;
    return VRect{static_cast<int32>(top), static_cast<int32>(left),
                 static_cast<int32>(std::min<std::int64_t>(top + tile_height, filter.bottom)),
                 static_cast<int32>(std::min<std::int64_t>(left + tile_width, filter.right))};
}

// Tile sizes below 1 are refused. An empty or inverted filter still succeeds, with rows and cols
// as TileGrid{} leaves them. The counts round up in 64 bits: a height of 250 with tiles of 100
// gives 3 rows.
bool MakeTileGrid(const VRect& filter, int tile_width, int tile_height, TileGrid& out) {
    if (tile_width < 1 || tile_height < 1) return false;
    out = TileGrid{};
    out.filter = filter;
    out.tile_width = tile_width;
    out.tile_height = tile_height;
    const std::int64_t w = std::int64_t(filter.right) - filter.left;
    const std::int64_t h = std::int64_t(filter.bottom) - filter.top;
    if (w <= 0 || h <= 0) return true;
    out.rows = (h + tile_height - 1) / tile_height;
    out.cols = (w + tile_width - 1) / tile_width;
    return true;
}

// Sizes below 1 are raised to 1, so MakeTileGrid cannot refuse here. The pieces come row by row,
// each at most max_width by max_height.
std::vector<VRect> SplitTile(const VRect& tile, int max_width, int max_height) {
    std::vector<VRect> pieces;
    TileGrid grid;
    if (!MakeTileGrid(tile, std::max(max_width, 1), std::max(max_height, 1), grid)) return pieces;
    pieces.reserve(static_cast<std::size_t>(grid.count()));
    for (std::int64_t i = 0; i < grid.count(); ++i) pieces.push_back(grid.tile(i));
    return pieces;
}

} // namespace huevane::ps
