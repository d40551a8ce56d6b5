// Arbitrary text into the five warp-string loaders of a fresh remap data, and into the preset
// loader. Whatever the text, no loader may crash, and every warp must end with points and a
// point buffer that matches it and the record (the evaluators stop the process otherwise).
// The input is also given as the body of a record of each kind, so that the readers' checks
// past the tag and type bytes are reached.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base64.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void check_buffers(const zem::RemapData& data) {
    const zem::WarpDataRaw& info = *data.m_warp_data;
    const struct {
        const zem::WarpBase* warp;
        const zem::PointBuffer* buffer;
        const zem::PinnedList* list;
        std::int32_t points, pinned;
    } rows[] = {
        {data.m_warp.get(), data.m_warp_points.get(), data.m_pinned_idx.get(), info.warp_point_num,
         info.pinned_point_num},
        {data.m_cl1_warp.get(), data.m_cl1_warp_points.get(), data.m_cl1_pinned_idx.get(), info.cl_warp_point_num,
         info.cl1_pinned_point_num},
        {data.m_cl2_warp.get(), data.m_cl2_warp_points.get(), data.m_cl2_pinned_idx.get(), info.cl_warp_point_num,
         info.cl2_pinned_point_num},
        {data.m_hl1_warp.get(), data.m_hl1_warp_points.get(), data.m_hl1_pinned_idx.get(), info.hl_warp_point_num,
         info.hl1_pinned_point_num},
        {data.m_hl2_warp.get(), data.m_hl2_warp_points.get(), data.m_hl2_pinned_idx.get(), info.hl_warp_point_num,
         info.hl2_pinned_point_num},
    };
    for (const auto& r : rows) {
        check(r.warp && r.buffer && r.list);
        check(!r.buffer->empty());
        check(r.buffer->size() == r.warp->get_point_num());
        check(r.list->size() == r.warp->get_pinned_point_num());
        check(r.list->size() <= r.buffer->size());
    }
    // A pair shares its size fields: the last grid written must agree with the record.
    check(static_cast<std::size_t>(info.warp_point_num) == data.m_warp_points->size());
    check(static_cast<std::size_t>(info.cl_warp_point_num) == data.m_cl2_warp_points->size());
    check(static_cast<std::size_t>(info.hl_warp_point_num) == data.m_hl2_warp_points->size());
    check(static_cast<std::size_t>(info.pinned_point_num) == data.m_pinned_idx->size());
}

// Loads the five texts into a fresh remap data, checks it, and runs what follows a load in
// the system: a save of every warp, a copy through the remap snapshot and a few colours.
void exercise(const std::string* texts) {
    zem::RemapData data;
    data.load_warp_from_str(texts[0]);
    data.load_cl_warp_from_str(texts[1], 0);
    data.load_cl_warp_from_str(texts[2], 1);
    data.load_hl_warp_from_str(texts[3], 0);
    data.load_hl_warp_from_str(texts[4], 1);
    check_buffers(data);

    // What was loaded saves to a text that loads back to the same points.
    const zem::WarpBase* warps[] = {data.m_warp.get(), data.m_cl1_warp.get(), data.m_cl2_warp.get(),
                                    data.m_hl1_warp.get(), data.m_hl2_warp.get()};
    zem::RemapData again;
    again.load(warps[0]->save_to_string(), warps[1]->save_to_string(), warps[2]->save_to_string(),
               warps[3]->save_to_string(), warps[4]->save_to_string());
    check_buffers(again);
    const zem::WarpBase* reloaded[] = {again.m_warp.get(), again.m_cl1_warp.get(), again.m_cl2_warp.get(),
                                       again.m_hl1_warp.get(), again.m_hl2_warp.get()};
    for (int i = 0; i < 5; ++i) {
        const auto& a = warps[i]->get_points();
        const auto& b = reloaded[i]->get_points();
        check(a.size() == b.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            check(a[k].dst_x == b[k].dst_x && a[k].dst_y == b[k].dst_y && a[k].pinned == b[k].pinned);
    }

    data.m_color_space = static_cast<std::uint8_t>(texts[0].size() % 9);
    auto copy = data.clone();
    check_buffers(*copy);

    zem::WarpCombiner combiner;
    for (const zem::WarpBase* w : warps)
        combiner.add_mapper(w);
    const auto transform = data.create_color_transform();
    for (const glm::vec3 c : {glm::vec3(0.0f), glm::vec3(1.0f), glm::vec3(0.9f, 0.2f, 0.1f), glm::vec3(0.1f, 0.5f, 0.8f),
                              glm::vec3(0.3f, 0.8f, 0.3f), glm::vec3(0.5f)})
        (void)combiner.map_color(c, *transform);
    // The lattice of a small table, as the .cube export samples it.
    std::vector<float> table(zem::lut_data_size(3));
    check(combiner.get_lut_data(table.data(), 3, *transform));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    // The text as it is, to every loader.
    const std::string same[5] = {text, text, text, text, text};
    exercise(same);

    // The input as the body of a record of each kind: tag and type set, the rest as given
    // except the size bytes, kept to 32 so that runs stay quick (the raw text above reaches
    // every size).
    if (size >= 2) {
        std::string as_record[5];
        const zem::WarpType types[5][2] = {{zem::WarpType::Surface, zem::WarpType::Circular},
                                           {zem::WarpType::Cl1Surface, zem::WarpType::Cl1Surface},
                                           {zem::WarpType::Cl2Surface, zem::WarpType::Cl2Surface},
                                           {zem::WarpType::Hl1Surface, zem::WarpType::Hl1Surface},
                                           {zem::WarpType::Hl2Surface, zem::WarpType::Hl2Surface}};
        std::vector<std::uint8_t> rec(bytes, bytes + size);
        for (std::size_t k = 2; k < 4 && k < rec.size(); ++k)
            rec[k] = static_cast<std::uint8_t>(rec[k] % 33);
        for (int i = 0; i < 5; ++i) {
            rec[0] = 0xFC;
            rec[1] = static_cast<std::uint8_t>(types[i][bytes[0] & 1]);
            as_record[i] = fenk::core::utils::base64_encode(rec.data(), rec.size());
        }
        exercise(as_record);
    }

    // The text as a preset.
    auto preset = zem::RemapData::create_default();
    check(preset->load_preset(text));
    preset->update_all_warp_points();
    check_buffers(*preset);
    return 0;
}
