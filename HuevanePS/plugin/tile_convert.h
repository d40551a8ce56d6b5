#pragma once
// The pixel side of a filter run without OpenGL: how the host's samples become the float
// RGBA pixels the evaluator works on and back, and the order in which the filter rectangle
// is cut into the host's tiles.
//
// Samples: 8-bit bytes (255 is full scale), 16-bit values 0..32768 (32768 is full scale),
// 32-bit floats. Reads clamp to [0, 1]; writes clamp and truncate toward zero.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/filter_api.h"

namespace huevane::ps {

// Bytes of one sample of a depth the filter handles (8, 16, 32); 0 for any other depth.
int BytesPerSample(int depth);

// Clamps to [0, 1]; NaN reads as 0.
float ClampUnit(float v);

// One sample at `sample` as a fraction of full scale, clamped.
float SampleToUnit(const void* sample, int depth);
// Writes v (clamped) as one sample of the depth.
void UnitToSample(float v, int depth, void* sample);

// Planes of each pixel the filter reads and writes: the three colour planes, or the one
// grey plane of a document with fewer than three. Transparency and any further planes are
// never requested.
int ColourPlanes(int document_planes);

// Luminance of a colour (Rec. 709 weights), the grey a one-plane document receives.
float Luminance(float r, float g, float b);

// Reads a w x h tile of `channels` samples per pixel (rows `row_bytes` apart) into RGBA
// floats, row after row. Three or more channels: the first three are R, G, B; one or two:
// the first is grey. Alpha is 1.
void ReadTile(const void* data, int32 row_bytes, int width, int height, int depth, int channels, float* rgba);
// Writes RGBA floats back: the first three channels get R, G, B; a one- or two-channel
// tile gets the luminance in its first channel. No other channel is written.
void WriteTile(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth, int channels);

// A few threads of a filter run's own that convert a tile in bands of rows at once, the
// calling thread taking the first band. Each band is converted by ReadTile or WriteTile
// exactly as the whole tile would be, so the result does not depend on the number of
// threads. Used from one thread at a time.
class TileWorkers {
public:
    // `threads` counts the caller: 0 means one per hardware thread (at most 8); 1 converts
    // everything on the caller.
    explicit TileWorkers(unsigned threads = 0);
    ~TileWorkers();
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    unsigned threads() const { return static_cast<unsigned>(m_threads.size()) + 1; }

    // ReadTile of the whole tile. `clear` (may be null), a second buffer of w x h RGBA
    // floats, is zeroed band by band alongside: the read-back buffer of the same tile.
    void Read(const void* data, int32 row_bytes, int width, int height, int depth, int channels, float* rgba,
              float* clear = nullptr);
    // WriteTile of the whole tile.
    void Write(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth, int channels);
    // The first three 16-bit samples of each pixel of a tile of `channels` (three or more)
    // copied as they are into tight RGBA rows, alpha 0: what the GPU converts itself.
    void Pack16(const void* data, int32 row_bytes, int width, int height, int channels, std::uint16_t* rgba);
    // Tight RGBA rows of 16-bit samples into the first three samples of each pixel of the
    // tile; no other channel is written.
    void Unpack16(const std::uint16_t* rgba, void* data, int32 row_bytes, int width, int height, int channels);
    // The same for 8-bit samples.
    void Pack8(const void* data, int32 row_bytes, int width, int height, int channels, std::uint8_t* rgba);
    void Unpack8(const std::uint8_t* rgba, void* data, int32 row_bytes, int width, int height, int channels);

private:
    enum class Kind { read, write, pack, unpack };
    struct Job {
        Kind kind = Kind::read;
        const void* in = nullptr;
        void* out = nullptr;
        float* zero = nullptr;
        int32 row_bytes = 0;
        int width = 0, height = 0, depth = 0, channels = 0;
    };
    static Job MakeJob(Kind kind, const void* in, void* out, int32 row_bytes, int width, int height, int depth,
                       int channels);
    void Run(const Job& job);
    void Band(const Job& job, unsigned index, unsigned bands) const;
    void Worker(unsigned index);

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    Job m_job;
    unsigned m_bands = 0;
    std::uint64_t m_generation = 0;
    unsigned m_pending = 0;
    bool m_stop = false;
};

// The host's tiles over a filter rectangle: rows of tiles from the top, each row from the
// left; every tile ends at the rectangle's own bottom and right edges.
struct TileGrid {
    VRect filter{0, 0, 0, 0};
    std::int64_t tile_width = 0;
    std::int64_t tile_height = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    std::int64_t count() const { return rows * cols; }
    // Tile i in walking order (0 <= i < count()).
    VRect tile(std::int64_t i) const;
};

// Nothing for a tile size below 1. An empty filter rectangle gives no tiles.
bool MakeTileGrid(const VRect& filter, int tile_width, int tile_height, TileGrid& out);

// The pieces of a host tile that each fit max_width x max_height (the GPU's limits), in the
// tile grid's walking order; a limit below 1 counts as 1. The tile itself when it fits; none
// when it is empty.
std::vector<VRect> SplitTile(const VRect& tile, int max_width, int max_height);

} // namespace huevane::ps
