// A small filter plug-in that exercises huevane-host. What it does is chosen by the
// environment, and it reports what it saw, one line per fact, to the file PROBE_OUT:
//
//   PROBE_MODE=tiles      Start walks the filter rectangle in the host's tiles through
//                         advanceState, inverting every sample of planes PROBE_PLANES
//                         ("lo-hi", default all); progress after each tile, abort checked
//   PROBE_MODE=pass       the same walk, leaving every delivered output as it came
//   PROBE_MODE=continue   the same walk driven by Start/Continue returns instead
//   PROBE_MODE=mask       one request of the whole filter rectangle with its mask; every
//                         output sample becomes the mask value (8-bit documents)
//   PROBE_MODE=record     Start reports the scripting descriptor it is given; Finish records
//                         a fixed descriptor (or PROBE_TEXT as 'tTXT')
//   PROBE_MODE=registry   Start reports the registry entry; Finish registers one
//   PROBE_MODE=icc        Start reports the profile it can read
//   PROBE_MODE=counter    the parameter and data blocks hold counters raised by every Start
//   PROBE_MODE=leak       Start allocates a buffer and a descriptor and keeps both
//   PROBE_MODE=rate       one request of the filter rectangle at inputRate 2 with padding
//                         PROBE_PADDING; reports the input samples of plane 0
//   PROBE_MODE=editor     Start acquires the editor script suite and reports its script;
//                         each script line "print N V", "fail MESSAGE" or "shot FILE" is
//                         passed to the suite (a shot is 3 x 2 pixels, red, green, blue on
//                         top of white, grey, black)
//
//   PROBE_MODE=stall      Start asks for the filter rectangle; Continue keeps asking for it
//   PROBE_MODE=hang       Start reports "hang" and then never returns nor polls abort
//
// Continue empties the rectangles in every other mode.
// PROBE_16BIT=1 keeps to the 16-bit rectangles even when big-document data is offered.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "host/filter_api.h"
#include "host/filter_rects.h"
#include "host/resource_format.h"

#ifndef PROBE_KIND
// The value is written into the kind property of the property list below. The #ifndef lets a build
// supply another value.
#define PROBE_KIND "8BFM"
#endif
#ifndef PROBE_ENTRY
// The value is written into the x64 code property of the property list below.
#define PROBE_ENTRY "PluginMain"
#endif

namespace {

// Assembles the plug-in property list at compile time in a 256-byte pipl_writer. The properties
// are, in order: kind, display name, entry-point name, supported modes and maximum size. The
// function returns the writer's byte stream.
constexpr auto BuildProbePipl() {
    using namespace huevane::resources;
    pipl_writer<256> p;
    p.begin();
    p.begin_property(k_prop_kind);
    p.w.code(FourCC(PROBE_KIND));
    p.end_property();
    p.begin_property(k_prop_name);
    p.w.pstring("Probe...");
    p.end_property();
    p.begin_property(k_prop_code_x64);
    p.w.cstring(PROBE_ENTRY);
    p.end_property();
    p.begin_property(k_prop_mode);
    p.w.u8(0x5F);  // gray, RGB and friends; not bitmap or indexed; 16-bit and 32-bit too
    p.w.u8(0xFF);
    p.w.u8(0xC0);
    p.w.u8(0x00);
    p.end_property();
    p.begin_property(k_prop_max_size);
    // Maximum image size of 30000 by 30000.
    p.w.i32(30000);
    p.w.i32(30000);
    p.end_property();
    return p.w;
}

constexpr auto kProbePipl = BuildProbePipl();
// fit_blob copies only the bytes actually written into an array of exactly kProbePipl.size.
// gnu::section places that array in ".huevane.pipl", and gnu::used keeps it even though no code
// refers to it.
[[gnu::section(".huevane.pipl"), gnu::used]] constexpr std::array<std::uint8_t, kProbePipl.size> kProbePiplSection =
    huevane::resources::fit_blob<kProbePipl.size>(kProbePipl);

// Set on every PluginMain call, and all helpers read through these pointers. For the About
// selector only g_result is set, and that call returns before any helper runs.
FilterRecord* g_rec = nullptr;
int16* g_result = nullptr;

// An unset variable and an empty one both give "", so every check below treats them alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The file is reopened in append mode for each line, so lines from every selector call of a run
// pile up in one file. Lines are dropped silently when PROBE_OUT is unset or the file cannot be
// opened.
void report(const std::string& line) {
    auto path = env("PROBE_OUT");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The fields are written in top, left, bottom, right order, matching the VRect brace order used in
// this file.
std::string rect_str(const VRect& r) {
    return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
           std::to_string(r.right);
}

// By default all planes are used, 0 to planes-1. A value such as "1-2" gives lo 1 and hi 2. A
// value without a dash keeps the default, and atoi turns non-numeric parts into 0.
void planes_to_process(int& lo, int& hi) {
    lo = 0;
    hi = g_rec->planes - 1;
    auto s = env("PROBE_PLANES");
    auto dash = s.find('-');
    if (dash != std::string::npos) {
        lo = std::atoi(s.substr(0, dash).c_str());
        hi = std::atoi(s.substr(dash + 1).c_str());
    }
}

// Inverts the delivered output in place, after checking that it starts as a copy of the
// delivered input.
void invert_tile(const VRect& r, int planes) {
    // Bytes per sample: depth 8 gives 1 and 16 gives 2. Any other width is handled by the float
    // branch, which assumes 4.
    const int bps = g_rec->depth / 8;
    const int w = r.right - r.left, h = r.bottom - r.top;
    bool same = true;
    for (int y = 0; y < h; ++y) {
        auto* in = static_cast<const std::uint8_t*>(g_rec->inData) + std::size_t(y) * std::size_t(g_rec->inRowBytes);
        auto* out = static_cast<std::uint8_t*>(g_rec->outData) + std::size_t(y) * std::size_t(g_rec->outRowBytes);
        // Only the w*planes*bps sample bytes of each row are compared. Rows are reached through
        // the row-byte strides, so any bytes beyond the samples are never read.
        if (std::memcmp(in, out, std::size_t(w) * std::size_t(planes) * std::size_t(bps)) != 0) same = false;
        for (int i = 0; i < w * planes; ++i) {
            if (bps == 1) {
                out[i] = static_cast<std::uint8_t>(255 - out[i]);
            } else if (bps == 2) {
                std::uint16_t v;
                std::memcpy(&v, out + i * 2, 2);
                // 16-bit samples are mirrored about 32768, so 0 becomes 32768 and 32768 becomes 0.
                v = static_cast<std::uint16_t>(32768 - v);
                std::memcpy(out + i * 2, &v, 2);
            } else {
                float v;
                std::memcpy(&v, out + i * 4, 4);
                v = 1.0f - v;
                std::memcpy(out + i * 4, &v, 4);
            }
        }
    }
    report(std::string("tile ") + rect_str(r) + (same ? " prefilled" : " differs"));
}

// One tiling of the filter rectangle: the host's output tile height and width, the rounded-up row
// and column counts, and their product as the tile count.
struct walk {
    VRect f{};
    int th = 0, tw = 0, rows = 0, cols = 0, total = 0;
};

walk make_walk() {
    walk w;
    w.f = GetFilterRect(g_rec);
    w.th = g_rec->outTileHeight;
    w.tw = g_rec->outTileWidth;
    // A zero tile size leaves total at 0. Both walks report that as filterBadParameters.
    if (w.th > 0 && w.tw > 0) {
        // Rounds up, so a partial tile still counts. For example, 100 rows with a tile height of
        // 64 give (100+63)/64 = 2 rows.
        w.rows = (w.f.bottom - w.f.top + w.th - 1) / w.th;
        w.cols = (w.f.right - w.f.left + w.tw - 1) / w.tw;
        w.total = w.rows * w.cols;
    }
    return w;
}

// The index runs row by row. With 2 columns, index 3 gives row 1 and column 1. The last row and
// column are clipped to the filter rectangle: a tile top of 64 with height 64 and a filter bottom
// of 100 gives a bottom of 100.
VRect tile_rect(const walk& w, int index) {
    int r = index / w.cols, c = index % w.cols;
    VRect t;
    t.top = w.f.top + r * w.th;
    t.left = w.f.left + c * w.tw;
    t.bottom = std::min(t.top + w.th, w.f.bottom);
    t.right = std::min(t.left + w.tw, w.f.right);
    return t;
}

// Input and output ask for the same rectangle and the same plane range, which is what
// invert_tile's prefill comparison depends on.
void request_tile(const VRect& t) {
    int lo, hi;
    planes_to_process(lo, hi);
    SetInRect(g_rec, t);
    SetOutRect(g_rec, t);
    g_rec->inLoPlane = g_rec->outLoPlane = static_cast<int16>(lo);
    g_rec->inHiPlane = g_rec->outHiPlane = static_cast<int16>(hi);
}

// Synchronous walk inside one Start call. For each tile it requests the tile, lets advanceState
// deliver it, inverts it unless the mode is "pass", reports the row bytes, reports progress and
// polls abort. The first error or an abort is stored in the result, and the walk stops there.
void start_tiles() {
    walk w = make_walk();
    if (w.total == 0) {
        *g_result = filterBadParameters;
        return;
    }
    int lo, hi;
    // lo and hi are needed here only for the plane count passed to invert_tile.
    planes_to_process(lo, hi);
    for (int i = 0; i < w.total; ++i) {
        request_tile(tile_rect(w, i));
        OSErr e = g_rec->advanceState();
        if (e != noErr) {
            *g_result = e;
            report("advance-error " + std::to_string(e));
            return;
        }
        // The rectangle is read back from the record after advanceState, so the inversion covers
        // the tile as the host holds it.
        if (env("PROBE_MODE") != "pass") invert_tile(GetOutRect(g_rec), hi - lo + 1);
        report("row-bytes " + std::to_string(g_rec->inRowBytes) + " " + std::to_string(g_rec->outRowBytes));
        // i+1 is reported rather than i, so the last tile reports total of total.
        g_rec->progressProc(i + 1, w.total);
        if (g_rec->abortProc()) {
            *g_result = userCanceledErr;
            return;
        }
    }
}

// Start/Continue walk: the tile index travels in the data slot.
void start_continue(std::intptr_t* data) {
    // Start only requests tile 0 and returns. The host delivers it and then calls Continue, which
    // is where each tile is processed.
    walk w = make_walk();
    if (w.total == 0) {
        *g_result = filterBadParameters;
        return;
    }
    *data = 0;
    request_tile(tile_rect(w, 0));
}

// Inverts the tile delivered for the previous request, then requests the next one. With 4 tiles,
// Continue runs with data 0, 1, 2 and 3; on the last call next becomes 4, all rectangles are
// emptied to end the loop, and data is reset to 0. Unlike start_tiles, it always inverts and never
// polls abort.
void continue_tiles(std::intptr_t* data) {
    walk w = make_walk();
    int lo, hi;
    planes_to_process(lo, hi);
    invert_tile(GetOutRect(g_rec), hi - lo + 1);
    // The data slot doubles as the tile counter between Continue calls.
    int next = static_cast<int>(*data) + 1;
    *data = next;
    g_rec->progressProc(next, w.total);
    if (next >= w.total) {
        const VRect empty{0, 0, 0, 0};
        SetInRect(g_rec, empty);
        SetOutRect(g_rec, empty);
        SetMaskRect(g_rec, empty);
        *data = 0;
        return;
    }
    request_tile(tile_rect(w, next));
}

// Requests the whole filter rectangle together with its mask in one advanceState. Each output
// pixel's n interleaved samples are then set to that pixel's mask byte, which assumes one byte per
// sample. A missing maskData is reported and the output is left as delivered.
void start_mask() {
    VRect f = GetFilterRect(g_rec);
    report(std::string("haveMask ") + std::to_string(g_rec->haveMask));
    SetInRect(g_rec, f);
    SetOutRect(g_rec, f);
    SetMaskRect(g_rec, f);
    g_rec->inLoPlane = g_rec->outLoPlane = 0;
    g_rec->inHiPlane = g_rec->outHiPlane = static_cast<int16>(g_rec->planes - 1);
    if (OSErr e = g_rec->advanceState(); e != noErr) {
        *g_result = e;
        return;
    }
    if (!g_rec->maskData) {
        report("no mask data");
        return;
    }
    const int w = f.right - f.left, h = f.bottom - f.top, n = g_rec->planes;
    for (int y = 0; y < h; ++y) {
        auto* m = static_cast<const std::uint8_t*>(g_rec->maskData) + std::size_t(y) * std::size_t(g_rec->maskRowBytes);
        auto* out = static_cast<std::uint8_t*>(g_rec->outData) + std::size_t(y) * std::size_t(g_rec->outRowBytes);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < n; ++c) out[x * n + c] = m[x];
    }
    // Clears the rectangles once the work is done, so no further data is requested.
    const VRect empty{0, 0, 0, 0};
    SetInRect(g_rec, empty);
    SetOutRect(g_rec, empty);
    SetMaskRect(g_rec, empty);
}

// Asks for plane 0 at half resolution with padding, then reports every delivered sample row by
// row, one byte per sample.
void start_rate() {
    VRect f = GetFilterRect(g_rec);
    // In the coordinates of the half-size image, one pixel beyond each edge.
    VRect scaled{f.top / 2 - 1, f.left / 2 - 1, (f.bottom + 1) / 2 + 1, (f.right + 1) / 2 + 1};
    SetInRect(g_rec, scaled);
    g_rec->inLoPlane = 0;
    g_rec->inHiPlane = 0;
    // The input rate is a fixed-point value scaled by kFixedOne, so this requests 2.
    g_rec->inputRate = 2 * kFixedOne;
    // atoi yields 0 when PROBE_PADDING is unset.
    g_rec->inputPadding = static_cast<int16>(std::atoi(env("PROBE_PADDING").c_str()));
    OSErr e = g_rec->advanceState();
    report("rate-result " + std::to_string(e));
    if (e != noErr) {
        *g_result = e;
        return;
    }
    const int w = scaled.right - scaled.left, h = scaled.bottom - scaled.top;
    for (int y = 0; y < h; ++y) {
        std::string line = "row";
        auto* in = static_cast<const std::uint8_t*>(g_rec->inData) + std::size_t(y) * std::size_t(g_rec->inRowBytes);
        for (int x = 0; x < w; ++x) {
            line += ' ';
            line += std::to_string(in[x]);
        }
        report(line);
    }
    // Only the input rectangle was set, so only that one is cleared.
    SetInRect(g_rec, VRect{0, 0, 0, 0});
}

// Reports playInfo and then each key the read procs return. Only the five listed keys are
// requested. The five known types are read and printed, while other types produce a line with only
// the key and the error. Afterwards it disposes the descriptor handle and clears the pointer.
void report_descriptor() {
    PIDescriptorParameters* dp = g_rec->descriptorParameters;
    if (!dp) {
        report("descriptor-parameters none");
        return;
    }
    report("play " + std::to_string(dp->playInfo));
    if (!dp->descriptor) {
        report("descriptor none");
        return;
    }
    // The key list ends with 0.
    DescriptorKeyID keys[] = {FourCC("tTXT"), FourCC("tBOL"), FourCC("tFLT"), FourCC("tENM"), FourCC("tINT"), 0};
    PIReadDescriptor token = dp->readDescriptorProcs->openReadDescriptorProc(dp->descriptor, keys);
    if (!token) {
        report("open-read null");
        return;
    }
    DescriptorKeyID key = 0;
    DescType type = 0;
    int32 flags = 0;
    while (dp->readDescriptorProcs->getKeyProc(token, &key, &type, &flags)) {
        // The key is printed as four characters, taken from the high byte down to the low byte.
        char k[5] = {char(key >> 24), char(key >> 16), char(key >> 8), char(key), 0};
        std::string line = std::string("key ") + k + " ";
        OSErr e = noErr;
        if (type == typeChar) {
            Str255 s{};
            e = dp->readDescriptorProcs->getStringProc(token, s);
            // Str255 is a Pascal string: s[0] holds the length and the bytes follow it.
            line += "text " + std::string(reinterpret_cast<char*>(s + 1), s[0]);
        } else if (type == typeBoolean) {
            Boolean b = 0;
            e = dp->readDescriptorProcs->getBooleanProc(token, &b);
            line += "bool " + std::to_string(b);
        } else if (type == typeFloat) {
            double d = 0;
            e = dp->readDescriptorProcs->getFloatProc(token, &d);
            line += "float " + std::to_string(d);
        } else if (type == typeEnumerated) {
            DescriptorEnumID v = 0;
            e = dp->readDescriptorProcs->getEnumeratedProc(token, &v);
            line += "enum " + std::to_string(v);
        } else if (type == typeInteger) {
            int32 v = 0;
            e = dp->readDescriptorProcs->getIntegerProc(token, &v);
            line += "int " + std::to_string(v);
        }
        report(line + " err " + std::to_string(e));
        // Reading stops at the first failing get; the descriptor is still closed and disposed
        // below.
        if (e != noErr) break;
    }
    OSErr status = dp->readDescriptorProcs->closeReadDescriptorProc(token);
    report("close-read " + std::to_string(status));
    g_rec->handleProcs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
}

// Writes the five keys read by report_descriptor into a new descriptor. Any descriptor already
// present is disposed first, because closeWriteDescriptorProc stores the new handle into
// dp->descriptor. The function returns quietly when there are no write procs.
void finish_record() {
    PIDescriptorParameters* dp = g_rec->descriptorParameters;
    if (!dp || !dp->writeDescriptorProcs) return;
    PIWriteDescriptor token = dp->writeDescriptorProcs->openWriteDescriptorProc();
    if (!token) {
        report("open-write null");
        *g_result = errMissingParameter;
        return;
    }
    std::string text = env("PROBE_TEXT");
    if (text.empty()) text = "hello world";
    Str255 s{};
    // The Pascal length byte limits the text, so a 300-byte PROBE_TEXT is cut to 255 bytes.
    s[0] = static_cast<uint8>(std::min<std::size_t>(text.size(), 255));
    std::memcpy(s + 1, text.data(), s[0]);
    const double f = 0.25;
    dp->writeDescriptorProcs->putStringProc(token, FourCC("tTXT"), s);
    dp->writeDescriptorProcs->putBooleanProc(token, FourCC("tBOL"), 1);
    dp->writeDescriptorProcs->putFloatProc(token, FourCC("tFLT"), &f);
    dp->writeDescriptorProcs->putEnumeratedProc(token, FourCC("tENM"), FourCC("tENT"), FourCC("tEV1"));
    dp->writeDescriptorProcs->putIntegerProc(token, FourCC("tINT"), 42);
    if (dp->descriptor) g_rec->handleProcs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
    dp->writeDescriptorProcs->closeWriteDescriptorProc(token, &dp->descriptor);
    dp->recordInfo = plugInDialogOptional;
}

// The same key is read in start_registry and written in finish_registry.
constexpr const char* kRegistryKey = "probe-registry-key";

// Succeeds only when both suites are acquired. On partial failure it releases the one that did
// succeed, so callers call release() only after a true result. Both out pointers are written even
// when acquisition fails.
bool acquire(PSDescriptorRegistryProcs** reg, PSActionDescriptorProcs** desc) {
    if (!g_rec->sSPBasic) {
        report("no basic suite");
        return false;
    }
    const void* r = nullptr;
    const void* d = nullptr;
    SPErr e1 = g_rec->sSPBasic->AcquireSuite(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion, &r);
    SPErr e2 = g_rec->sSPBasic->AcquireSuite(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion, &d);
    *reg = static_cast<PSDescriptorRegistryProcs*>(const_cast<void*>(r));
    *desc = static_cast<PSActionDescriptorProcs*>(const_cast<void*>(d));
    report("acquire " + std::to_string(e1) + " " + std::to_string(e2));
    if (e1 == 0 && e2 == 0) return true;
    if (e1 == 0) g_rec->sSPBasic->ReleaseSuite(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion);
    if (e2 == 0) g_rec->sSPBasic->ReleaseSuite(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    return false;
}

void release() {
    g_rec->sSPBasic->ReleaseSuite(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion);
    g_rec->sSPBasic->ReleaseSuite(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
}

// Looks up the registry entry and, when one is found, reports its fields. GetString gets an 8-byte
// buffer through sizeof. The lookup of key "none" probes the status returned for a missing key,
// which is reported as "missing". The found descriptor is freed before the suites are released.
void start_registry() {
    PSDescriptorRegistryProcs* reg = nullptr;
    PSActionDescriptorProcs* desc = nullptr;
    if (!acquire(&reg, &desc)) return;
    PIActionDescriptor d = nullptr;
    SPErr e = reg->Get(kRegistryKey, &d);
    report("registry-get " + std::to_string(e) + (d ? " found" : " none"));
    if (d) {
        char text[8] = {};
        Boolean b = 0;
        double f = 0;
        DescriptorEnumID en = 0;
        SPErr es = desc->GetString(d, FourCC("tTXT"), text, sizeof text);
        desc->GetBoolean(d, FourCC("tBOL"), &b);
        desc->GetFloat(d, FourCC("tFLT"), &f);
        desc->GetEnumerated(d, FourCC("tENM"), &en);
        SPErr missing = desc->GetBoolean(d, FourCC("none"), &b);
        report(std::string("registry text ") + text + " " + std::to_string(es) + " bool " + std::to_string(b) +
               " float " + std::to_string(f) + " enum " + std::to_string(en) + " missing " + std::to_string(missing));
        desc->Free(d);
    }
    release();
}

// Builds a descriptor of four keys, registers it under kRegistryKey with flag 1 and reports the
// status. The local descriptor is freed after registering.
void finish_registry() {
    PSDescriptorRegistryProcs* reg = nullptr;
    PSActionDescriptorProcs* desc = nullptr;
    if (!acquire(&reg, &desc)) return;
    PIActionDescriptor d = nullptr;
    desc->Make(&d);
    std::string text = env("PROBE_TEXT");
    if (text.empty()) text = "registered text";
    desc->PutString(d, FourCC("tTXT"), text.c_str());
    desc->PutBoolean(d, FourCC("tBOL"), 1);
    desc->PutFloat(d, FourCC("tFLT"), 0.5);
    desc->PutEnumerated(d, FourCC("tENM"), FourCC("Md  "), FourCC("tEV2"));
    SPErr e = reg->Register(kRegistryKey, d, 1);
    report("registry-register " + std::to_string(e));
    desc->Free(d);
    release();
}

// Reports the profile flag, the size and whether data is present. It then reduces the locked
// profile bytes to sum*31+byte, which wraps modulo 2^32. For example, bytes 1 and 2 give 1, then
// 1*31+2 = 33.
void start_icc() {
    report("can-use " + std::to_string(g_rec->canUseICCProfiles) + " size " + std::to_string(g_rec->iCCprofileSize) +
           (g_rec->iCCprofileData ? " data" : " no-data"));
    if (!g_rec->iCCprofileData) return;
    auto* p = reinterpret_cast<const std::uint8_t*>(g_rec->handleProcs->lockProc(g_rec->iCCprofileData, 0));
    std::uint32_t sum = 0;
    for (int32 i = 0; i < g_rec->iCCprofileSize; ++i) sum = sum * 31 + p[i];
    g_rec->handleProcs->unlockProc(g_rec->iCCprofileData);
    report("icc-sum " + std::to_string(sum));
}

// Acquires the editor script suite, reads its script and handles it line by line, numbering lines
// from 1 for Fail. A last line without a newline is still handled, and a trailing newline adds no
// empty line. Lines with other prefixes are ignored.
void start_editor() {
    const void* suite = nullptr;
    SPBasicSuite* basic = g_rec->sSPBasic;
    const SPErr e = basic->AcquireSuite(kHuevaneEditorScriptSuite, kHuevaneEditorScriptSuiteVersion, &suite);
    if (e != 0 || !suite) {
        report("editor suite absent " + std::to_string(e));
        return;
    }
    const auto* procs = static_cast<const HuevaneEditorScriptProcs*>(suite);
    const char* text = nullptr;
    int32 length = 0;
    if (procs->GetScript(&text, &length) != 0) {
        report("editor script unreadable");
    } else {
        const std::string script(text, std::size_t(length));
        report("editor script " + std::to_string(length) + " bytes");
        std::size_t at = 0;
        int line = 0;
        while (at < script.size()) {
            auto end = script.find('\n', at);
            if (end == std::string::npos) end = script.size();
            const std::string l = script.substr(at, end - at);
            at = end + 1;
            ++line;
            if (l.rfind("print ", 0) == 0) {
                // The name runs from after "print " to the next space, and the value is the rest.
                // "print x 5" calls Print("x", "5"). Without a second space, substr takes the rest
                // as the name and the value is "".
                const auto space = l.find(' ', 6);
                procs->Print(l.substr(6, space - 6).c_str(), space == std::string::npos ? "" : l.c_str() + space + 1);
            } else if (l.rfind("fail ", 0) == 0) {
                procs->Fail(line, l.c_str() + 5);
            } else if (l.rfind("shot ", 0) == 0) {
                const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                             255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255};
                // The status WritePNG returns is reported for the file named after "shot ".
                report("shot " + std::to_string(procs->WritePNG(l.c_str() + 5, 3, 2, rgba)));
            }
        }
    }
    // Reached only after a successful acquire; the early return above skips the release.
    basic->ReleaseSuite(kHuevaneEditorScriptSuite, kHuevaneEditorScriptSuiteVersion);
}

// On first use it creates a 4-byte handle for the parameters and one for the data slot, stored in
// the slot as an integer. Each Start then adds 1 to the parameter counter and 10 to the data
// counter. The counters therefore only climb across calls if the host passes both handles back.
void counters(std::intptr_t* data) {
    HandleProcs* hp = g_rec->handleProcs;
    if (!g_rec->parameters) g_rec->parameters = hp->newProc(4);
    if (!*data) *data = reinterpret_cast<std::intptr_t>(hp->newProc(4));
    auto* p = reinterpret_cast<std::uint32_t*>(hp->lockProc(g_rec->parameters, 1));
    auto* d = reinterpret_cast<std::uint32_t*>(hp->lockProc(reinterpret_cast<Handle>(*data), 1));
    ++*p;
    *d += 10;
    report("counters " + std::to_string(*p) + " " + std::to_string(*d));
    hp->unlockProc(g_rec->parameters);
    hp->unlockProc(reinterpret_cast<Handle>(*data));
}

// Allocates a 64-byte buffer and fills it with 1s, then acquires both suites and makes a
// descriptor. The buffer, the descriptor and the suites are all left unreleased, as
// PROBE_MODE=leak describes.
void start_leak() {
    BufferID b = nullptr;
    OSErr e = g_rec->bufferProcs->allocateProc(64, &b);
    report("allocate " + std::to_string(e) + (b ? " buffer" : " none"));
    if (b) {
        auto* p = g_rec->bufferProcs->lockProc(b, 1);
        std::memset(p, 1, 64);
        g_rec->bufferProcs->unlockProc(b);
    }
    PSDescriptorRegistryProcs* reg = nullptr;
    PSActionDescriptorProcs* desc = nullptr;
    if (acquire(&reg, &desc)) {
        PIActionDescriptor d = nullptr;
        desc->Make(&d);
    }
}

} // namespace

// Entry point for every selector. g_result is set first so that even About has it; About is
// answered before record is read. Every other selector first reports the filter rectangle, planes,
// depth and image mode, and then dispatches on PROBE_MODE.
extern "C" __attribute__((visibility("default"))) void PluginMain(int16 selector, void* record, std::intptr_t* data,
                                                                  int16* result) {
    g_result = result;
    if (selector == filterSelectorAbout) {
        report("about");
        return;
    }
    g_rec = static_cast<FilterRecord*>(record);
    // Taking big-document coordinates unless PROBE_16BIT=1 decides which rectangle fields the host
    // reads back.
    if (g_rec->bigDocumentData) g_rec->bigDocumentData->PluginUsing32BitCoordinates = env("PROBE_16BIT") == "1" ? 0 : 1;
    const std::string mode = env("PROBE_MODE");
    report("selector " + std::to_string(selector) + " filter " + rect_str(GetFilterRect(g_rec)) + " planes " +
           std::to_string(g_rec->planes) + " depth " + std::to_string(g_rec->depth) + " mode " +
           std::to_string(g_rec->imageMode));
    // Counter mode runs here and matches no branch of the dispatch below, so its Start does
    // nothing else.
    if (mode == "counter" && selector == filterSelectorStart) counters(data);
    if (selector == filterSelectorStart) {
        if (mode == "tiles" || mode == "pass") start_tiles();
        else if (mode == "stall") request_tile(GetFilterRect(g_rec));
        else if (mode == "hang") {
            report("hang");
            // Sleeps in 100 ms steps forever and never polls abort, so only the host can end the
            // process.
            for (;;) ::usleep(100'000);
        }
        else if (mode == "continue") start_continue(data);
        else if (mode == "mask") start_mask();
        else if (mode == "rate") start_rate();
        else if (mode == "record") report_descriptor();
        else if (mode == "registry") start_registry();
        else if (mode == "icc") start_icc();
        else if (mode == "leak") start_leak();
        else if (mode == "editor") start_editor();
    } else if (selector == filterSelectorContinue) {
        if (mode == "continue") {
            continue_tiles(data);
        } else if (mode == "stall") {
            // The filter rectangle is requested again on every Continue, so the rectangles never
            // become empty and Continue keeps being called.
            request_tile(GetFilterRect(g_rec));
        } else {
            // Empty rectangles tell the host there is nothing more to process.
            const VRect empty{0, 0, 0, 0};
            SetInRect(g_rec, empty);
            SetOutRect(g_rec, empty);
            SetMaskRect(g_rec, empty);
        }
    } else if (selector == filterSelectorFinish) {
        if (mode == "record") finish_record();
        else if (mode == "registry") finish_registry();
    }
}
