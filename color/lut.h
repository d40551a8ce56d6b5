#pragma once
// A 3D look-up table as read from and written to .cube files: N^3 RGB float triples in file
// order (red fastest, then green, then blue), with an 8-bit trilinear lookup. The table's
// lattice spans the input domain per channel (DOMAIN_MIN / DOMAIN_MAX, 0 to 1 unless the
// file says otherwise).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Lut {
public:
    // Sizes the reader accepts and lookup works with.
    static constexpr std::uint64_t min_size = 2;
    static constexpr std::uint64_t max_size = 256;

    // Reads a .cube file. True when the whole table (N^3 triples) was read; otherwise false
    // with a line in the log file and the reason in get_fault(), and the table holds what was
    // read (the rest 0) or nothing. Never throws. With use_cache, a binary copy in the temporary folder is used and refreshed.
    bool load_slow(const std::string& path, bool use_cache = false);

    // Empties the table (capacity kept); N becomes 0.
    void clear();

    // Trilinear lookup of an 8-bit colour, read as v / 255 and placed in the table by the
    // domain (inputs outside it take the table's edge). False (and the colour passed
    // through) when the table is not a usable 2..256-point table.
    bool lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r, std::uint8_t& out_g,
                std::uint8_t& out_b) const;
    // The same lookup without the 8-bit steps: `in` clamped to 0..1, `out` as the table holds
    // it (not clamped). False (and the clamped colour passed through) as above.
    bool lookup(const float in[3], float out[3]) const;

    // Writes a .cube file of N^3 entries of `channels` floats (3, or 4 with the fourth
    // ignored). Numbers use "." as decimal point whatever the process locale. A file already
    // at `path` is replaced only by the whole new one: a failed write leaves it as it was, and
    // *error (when given) says why in a person's words ("PATH: write failed (No space left on
    // device)").
    static bool write_cube(const float* values, unsigned n, const std::string& path, unsigned channels,
                           const std::string& title, std::string* error = nullptr);

    // Sets a table that the caller computed: N points per edge and 3 * N^3 floats, over the
    // domain 0 to 1. False (table unchanged) when the sizes do not match or N is outside 2..256.
    bool set_data(std::uint64_t n, std::vector<float> values);

    std::uint64_t get_size() const { return m_size; }
    std::size_t get_full_size() const { return static_cast<std::size_t>(m_size * m_size * m_size * 3); }
    const std::vector<float>& get_data() const { return m_data; }
    const std::string& get_source_path() const { return m_source_path; }
    // Input domain per channel (red, green, blue); max exceeds min on every channel.
    const std::array<float, 3>& get_domain_min() const { return m_domain_min; }
    const std::array<float, 3>& get_domain_max() const { return m_domain_max; }

    // Why a domain cannot place 8-bit colours in a table of n points per edge, in a person's
    // words; empty when it can. Max must exceed min, and the span and the bounds scaled to
    // 8-bit values must stay finite normal floats: the lookup's arithmetic would give NaN.
    static std::string domain_fault(const std::array<float, 3>& min, const std::array<float, 3>& max,
                                    std::uint64_t n);
    // Why the last load_slow refused the file, in a person's words; empty when it read the
    // file, or could not open it.
    const std::string& get_fault() const { return m_fault; }

private:
    bool load_cache(const std::string& cache_path, std::uint64_t source_time);
    void save_cache(const std::string& cache_path, std::uint64_t source_time) const;

    void reset_domain();
    // Trilinear value at (r, g, b) in 8-bit units (0..255 over the domain); false when the
    // table is not usable.
    bool interpolate(float r, float g, float b, float out[3]) const;

    std::vector<float> m_data;
    std::uint64_t m_size = 0;
    std::array<float, 3> m_domain_min{0.0f, 0.0f, 0.0f};
    std::array<float, 3> m_domain_max{1.0f, 1.0f, 1.0f};
    std::string m_source_path;
    std::string m_fault;
};
