#pragma once
// One step of the editor's undo history: snapshots of the five warps, a label and the time
// it was made. Items are immutable once made.
#include <cstdint>
#include <memory>
#include <string>

#include "src/warp_snapshot.h"

namespace zem {

struct HistoryItem {
    // Stores the snapshots and the label and takes the current time.
    HistoryItem(std::shared_ptr<const WarpSnapshot> warp_snapshot, std::shared_ptr<const WarpSnapshot> cl1_snapshot,
                std::shared_ptr<const WarpSnapshot> cl2_snapshot, std::shared_ptr<const WarpSnapshot> hl1_snapshot,
                std::shared_ptr<const WarpSnapshot> hl2_snapshot, std::string item_label);

    std::shared_ptr<const WarpSnapshot> warp; // main warp
    std::shared_ptr<const WarpSnapshot> cl1;
    std::shared_ptr<const WarpSnapshot> cl2;
    std::shared_ptr<const WarpSnapshot> hl1;
    std::shared_ptr<const WarpSnapshot> hl2;
    std::string label;
    std::int64_t time; // seconds since 1970-01-01 UTC
};

} // namespace zem
