/*
 * Getters return a VRect from either the big-document block or the widened 16-bit record
 * rectangle, and setters write back to that same place. A plug-in thus reads and writes through
 * one representation, and the choice is made afresh on every call from the current flag.
 */
#pragma once
// Rectangle access that works in 32-bit coordinates when the host offers big-document data
// (and the plug-in has said it uses them) and in the record's 16-bit rectangles otherwise.
#include <algorithm>
#include <limits>

#include "host/filter_api.h"

namespace filter_rects {

// Both the block pointer and the plug-in's flag must be set; a host offering the block while the
// plug-in leaves the flag at 0 keeps the 16-bit fields.
inline bool Uses32Bit(const FilterRecord* r) {
    return r->bigDocumentData != nullptr && r->bigDocumentData->PluginUsing32BitCoordinates != 0;
}

inline VRect ToVRect(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }

// Out-of-range values saturate rather than wrap: 40000 becomes 32767, and -40000 becomes -32768.
inline int16 ClampTo16(int32 v) {
    return static_cast<int16>(std::clamp<int32>(v, std::numeric_limits<int16>::min(),
                                                std::numeric_limits<int16>::max()));
}

// Each edge is clamped on its own, so a large rectangle can shrink: {0,0,50000,70000} becomes
// {0,0,32767,32767}.
inline Rect ToRect(const VRect& r) {
    return Rect{ClampTo16(r.top), ClampTo16(r.left), ClampTo16(r.bottom), ClampTo16(r.right)};
}

} // namespace filter_rects

inline VRect GetFilterRect(const FilterRecord* r) {
    return filter_rects::Uses32Bit(r) ? r->bigDocumentData->filterRect32 : filter_rects::ToVRect(r->filterRect);
}

inline VRect GetInRect(const FilterRecord* r) {
    return filter_rects::Uses32Bit(r) ? r->bigDocumentData->inRect32 : filter_rects::ToVRect(r->inRect);
}

inline VRect GetOutRect(const FilterRecord* r) {
    return filter_rects::Uses32Bit(r) ? r->bigDocumentData->outRect32 : filter_rects::ToVRect(r->outRect);
}

inline VRect GetMaskRect(const FilterRecord* r) {
    return filter_rects::Uses32Bit(r) ? r->bigDocumentData->maskRect32 : filter_rects::ToVRect(r->maskRect);
}

inline void SetInRect(FilterRecord* r, const VRect& v) {
    if (filter_rects::Uses32Bit(r)) r->bigDocumentData->inRect32 = v;
    else r->inRect = filter_rects::ToRect(v);
}

inline void SetOutRect(FilterRecord* r, const VRect& v) {
    if (filter_rects::Uses32Bit(r)) r->bigDocumentData->outRect32 = v;
    else r->outRect = filter_rects::ToRect(v);
}

inline void SetMaskRect(FilterRecord* r, const VRect& v) {
    if (filter_rects::Uses32Bit(r)) r->bigDocumentData->maskRect32 = v;
    else r->maskRect = filter_rects::ToRect(v);
}
