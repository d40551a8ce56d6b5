#include "color/lut.h"

bool Lut::load_slow(const std::string& path, bool) {
    m_source_path = path;
    return false;
}

void Lut::clear() {
    m_data.clear();
    m_size = 0;
}

bool Lut::lookup(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t& out_r, std::uint8_t& out_g,
                 std::uint8_t& out_b) const {
    out_r = r;
    out_g = g;
    out_b = b;
    return false;
}

bool Lut::write_cube(const float*, unsigned, const std::string&, unsigned, const std::string&) {
    return false;
}

bool Lut::set_data(std::uint64_t, std::vector<float>) {
    return false;
}

bool Lut::load_cache(const std::string&, std::uint64_t) {
    return false;
}

void Lut::save_cache(const std::string&, std::uint64_t) const {}
