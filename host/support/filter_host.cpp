/*
 * Acts as the host side of a filter plug-in session. It owns the document's working samples and
 * hands the plug-in C callback tables for handles, buffers, scripting descriptors, suites and a
 * descriptor registry, each a plain function that forwards through the single live instance in
 * g_host. run calls the selectors in order. Between calls, deliver first commits the previous
 * output tile into the working copy, then fills new in/out/mask buffers for the rectangles the
 * record requests. Faults set in the options make chosen callbacks fail, throw or shuffle. Every
 * call is written to the call log, and leaks counts what the plug-in left allocated.
 */
#include "host/support/filter_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "host/filter_rects.h"
#include "host/support/parallel.h"

// The host's objects behind the opaque types of the interface.
struct HandleRecord {
    // Sequence number from m_next_id, shared with buffers, tokens and action descriptors; it only
    // names the handle in the log.
    std::uint64_t id = 0;
    std::unique_ptr<std::uint8_t[]> bytes;  // never null, so a lock of a 0-byte handle works
    std::size_t size = 0;
    // Raised by lock_handle and lowered by unlock_handle, never below zero; set_handle_size
    // refuses to resize while it is above zero, so a locked pointer stays valid.
    int locks = 0;
};

// Backs a BufferID the way HandleRecord backs a Handle: an id is live only while m_buffers holds
// its address, and free_buffer does not look at the lock count.
struct BufferRecord {
    std::uint64_t id = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    int locks = 0;
};

// State of one open read token: the parsed descriptor, the order get_key visits its items in, the
// index of the next one, the item the last get_key chose for get_value to read, and the first
// error any get hit, which close_read_descriptor returns.
struct ReadDescriptorRecord {
    std::uint64_t id = 0;
    huevane::host::descriptor d;
    std::vector<std::size_t> order;
    std::size_t next = 0;
    const huevane::host::descriptor_item* current = nullptr;
    OSErr status = noErr;
};

// Collects put_value items until close_write_descriptor serializes them into a new handle and
// frees the token.
struct WriteDescriptorRecord {
    std::uint64_t id = 0;
    huevane::host::descriptor d;
};

// Backs a PIActionDescriptor of the action descriptor suite; registry_register copies its
// descriptor out and registry_get copies one into a fresh record.
struct ActionDescriptorRecord {
    std::uint64_t id = 0;
    huevane::host::descriptor d;
};

namespace huevane::host {
namespace {

// Set by the constructor, which refuses a second instance, and cleared by the destructor; every
// callback dereferences it, so callbacks work only while a filter_host exists.
filter_host* g_host = nullptr;
// A volatile sig_atomic_t, so request_abort may be called from a signal handler; the constructor
// clears it and test_abort reports it.
volatile std::sig_atomic_t g_abort_requested = 0;

// 2^34 bytes, 16 GiB: fill fails with memFullErr any single delivery whose padded rows would
// exceed it.
constexpr std::uint64_t k_max_delivery_bytes = std::uint64_t(1) << 34;

// ---- C trampolines -----------------------------------------------------------------------

Handle cb_new_handle(int32 size) { return g_host->new_handle(size, true); }
// Plug-in allocations come through cb_new_handle with injectable set, so they count toward the
// no_handle_from fault and are logged; the host's own handles are made by handle_from_bytes
// instead.
void cb_dispose_handle(Handle h) { g_host->dispose_handle(h); }
int32 cb_get_handle_size(Handle h) { return g_host->handle_size(h); }
OSErr cb_set_handle_size(Handle h, int32 size) { return g_host->set_handle_size(h, size); }
// The lock callbacks drop their Boolean argument; a locked pointer stays valid because
// set_handle_size refuses locked handles.
Ptr cb_lock_handle(Handle h, Boolean) { return g_host->lock_handle(h); }
void cb_unlock_handle(Handle h) { g_host->unlock_handle(h); }

OSErr cb_allocate_buffer(int32 size, BufferID* id) { return g_host->allocate_buffer(size, id); }
Ptr cb_lock_buffer(BufferID id, Boolean) { return g_host->lock_buffer(id); }
void cb_unlock_buffer(BufferID id) { g_host->unlock_buffer(id); }
void cb_free_buffer(BufferID id) { g_host->free_buffer(id); }
int32 cb_buffer_space() { return g_host->buffer_space(); }

OSErr cb_advance_state() { return g_host->advance_state(); }
Boolean cb_test_abort() { return g_host->test_abort(); }
void cb_progress(int32 done, int32 total) { g_host->progress(done, total); }

PIReadDescriptor cb_open_read(PIDescriptorHandle h, DescriptorKeyIDArray keys) {
    return g_host->open_read_descriptor(h, keys);
}
OSErr cb_close_read(PIReadDescriptor t) { return g_host->close_read_descriptor(t); }
Boolean cb_get_key(PIReadDescriptor t, DescriptorKeyID* key, DescType* type, int32* flags) {
    return g_host->get_key(t, key, type, flags);
}
// Each typed getter reads the item the last get_key selected; get_value fails unless its type
// equals the DescType passed here.
OSErr cb_get_integer(PIReadDescriptor t, int32* v) { return g_host->get_value(t, typeInteger, v); }
OSErr cb_get_float(PIReadDescriptor t, double* v) { return g_host->get_value(t, typeFloat, v); }
OSErr cb_get_boolean(PIReadDescriptor t, Boolean* v) { return g_host->get_value(t, typeBoolean, v); }
OSErr cb_get_enumerated(PIReadDescriptor t, DescriptorEnumID* v) { return g_host->get_value(t, typeEnumerated, v); }
// Str255 is a Pascal string: get_value writes a length byte and then at most 255 characters.
OSErr cb_get_string(PIReadDescriptor t, Str255 v) { return g_host->get_value(t, typeChar, v); }

PIWriteDescriptor cb_open_write() { return g_host->open_write_descriptor(); }
OSErr cb_close_write(PIWriteDescriptor t, PIDescriptorHandle* out) { return g_host->close_write_descriptor(t, out); }
// Each put callback builds a descriptor_item of its type under the given key, and put_value adds
// it to the token's descriptor.
OSErr cb_put_integer(PIWriteDescriptor t, DescriptorKeyID key, int32 v) {
    descriptor_item i;
    i.key = key;
    i.type = typeInteger;
    i.integer = v;
    return g_host->put_value(t, i);
}
OSErr cb_put_float(PIWriteDescriptor t, DescriptorKeyID key, const double* v) {
    if (!v) return paramErr;
    descriptor_item i;
    i.key = key;
    i.type = typeFloat;
    i.number = *v;
    return g_host->put_value(t, i);
}
OSErr cb_put_boolean(PIWriteDescriptor t, DescriptorKeyID key, Boolean v) {
    descriptor_item i;
    i.key = key;
    i.type = typeBoolean;
    i.flag = v != 0;
    return g_host->put_value(t, i);
}
OSErr cb_put_enumerated(PIWriteDescriptor t, DescriptorKeyID key, DescType type, DescriptorEnumID v) {
    descriptor_item i;
    i.key = key;
    i.type = typeEnumerated;
    i.enum_type = type;
    i.enum_value = v;
    return g_host->put_value(t, i);
}
OSErr cb_put_string(PIWriteDescriptor t, DescriptorKeyID key, const uint8* v) {
    if (!v) return paramErr;
    descriptor_item i;
    i.key = key;
    i.type = typeChar;
    // v is a Pascal string, its first byte the length and the characters after it: {3,'a','b','c'}
    // gives text "abc".
    i.text.assign(reinterpret_cast<const char*>(v + 1), v[0]);
    return g_host->put_value(t, i);
}

SPErr cb_acquire_suite(const char* name, int32 version, const void** suite) {
    return g_host->acquire_suite(name, version, suite);
}
SPErr cb_release_suite(const char* name, int32 version) { return g_host->release_suite(name, version); }
// A null on either side compares unequal instead of reaching strcmp.
SPBoolean cb_is_equal(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
SPErr cb_allocate_block(std::size_t size, void** block) {
    // A zero-size request still gets one byte, so a successful call always yields a non-null block
    // for free_block to release.
    if (!block) return kSPBadParameterError;
    *block = std::malloc(size ? size : 1);
    return *block ? 0 : memFullErr;
}
SPErr cb_free_block(void* block) {
    std::free(block);
    return 0;
}
SPErr cb_reallocate_block(void* block, std::size_t size, void** out) {
    if (!out) return kSPBadParameterError;
    // Size 0 is raised to 1 so realloc does not free the block behind the caller; when realloc
    // fails the old block is left as it was and *out is not written.
    void* p = std::realloc(block, size ? size : 1);
    if (!p) return memFullErr;
    *out = p;
    return 0;
}

// The action descriptor callbacks mirror the read/write ones but return SPErr and look items up by
// key instead of walking them in order.
SPErr cb_make(PIActionDescriptor* d) { return g_host->make_action_descriptor(d); }
SPErr cb_free(PIActionDescriptor d) { return g_host->free_action_descriptor(d); }
SPErr cb_put_enum(PIActionDescriptor d, DescriptorKeyID key, DescriptorEnumTypeID type, DescriptorEnumID v) {
    descriptor_item i;
    i.key = key;
    i.type = typeEnumerated;
    i.enum_type = type;
    i.enum_value = v;
    return g_host->action_put(d, i);
}
SPErr cb_put_bool(PIActionDescriptor d, DescriptorKeyID key, Boolean v) {
    descriptor_item i;
    i.key = key;
    i.type = typeBoolean;
    i.flag = v != 0;
    return g_host->action_put(d, i);
}
SPErr cb_put_double(PIActionDescriptor d, DescriptorKeyID key, double v) {
    descriptor_item i;
    i.key = key;
    i.type = typeFloat;
    i.number = v;
    return g_host->action_put(d, i);
}
SPErr cb_put_cstring(PIActionDescriptor d, DescriptorKeyID key, const char* v) {
    if (!v) return kSPBadParameterError;
    descriptor_item i;
    i.key = key;
    i.type = typeChar;
    i.text = v;
    return g_host->action_put(d, i);
}
// Each getter writes *v only on success; a missing key or a wrong type leaves it untouched.
SPErr cb_get_enum(PIActionDescriptor d, DescriptorKeyID key, DescriptorEnumID* v) {
    if (!v) return kSPBadParameterError;
    const descriptor_item* item = nullptr;
    SPErr e = g_host->action_get(d, key, typeEnumerated, &item);
    if (e == 0) *v = item->enum_value;
    return e;
}
SPErr cb_get_bool(PIActionDescriptor d, DescriptorKeyID key, Boolean* v) {
    if (!v) return kSPBadParameterError;
    const descriptor_item* item = nullptr;
    SPErr e = g_host->action_get(d, key, typeBoolean, &item);
    if (e == 0) *v = item->flag ? 1 : 0;
    return e;
}
SPErr cb_get_double(PIActionDescriptor d, DescriptorKeyID key, double* v) {
    if (!v) return kSPBadParameterError;
    const descriptor_item* item = nullptr;
    SPErr e = g_host->action_get(d, key, typeFloat, &item);
    if (e == 0) *v = item->number;
    return e;
}
SPErr cb_get_cstring(PIActionDescriptor d, DescriptorKeyID key, char* v, uint32 max_length) {
    // max_length 0 leaves no room for the terminator, so it is refused.
    if (!v || max_length == 0) return kSPBadParameterError;
    const descriptor_item* item = nullptr;
    SPErr e = g_host->action_get(d, key, typeChar, &item);
    if (e != 0) return e;
    // Copies at most max_length - 1 bytes and always terminates: max_length 4 with text "hello"
    // gives "hel".
    std::size_t n = std::min<std::size_t>(item->text.size(), max_length - 1);
    std::memcpy(v, item->text.data(), n);
    v[n] = '\0';
    return 0;
}

// The Boolean argument is dropped; registered descriptors are kept in m_registry only.
SPErr cb_register(const char* key, PIActionDescriptor d, Boolean) { return g_host->registry_register(key, d); }
SPErr cb_erase(const char* key) { return g_host->registry_erase(key); }
SPErr cb_registry_get(const char* key, PIActionDescriptor* d) { return g_host->registry_get(key, d); }

// ---- helpers -----------------------------------------------------------------------------

bool empty_rect(const VRect& r) { return r.bottom <= r.top || r.right <= r.left; }

std::string id_text(std::uint64_t id) { return std::to_string(id); }

// One or two channels count as gray and three or four as RGB. Depth 16 or 32 picks the deep
// variant and any other depth the 8-bit mode, so 4 channels at 16 bits give plugInModeRGB48.
int16 default_image_mode(int channels, int depth) {
    bool gray = channels <= 2;
    if (depth == 16) return gray ? plugInModeGray16 : plugInModeRGB48;
    if (depth == 32) return gray ? plugInModeGray32 : plugInModeRGB96;
    return gray ? plugInModeGrayScale : plugInModeRGBColor;
}

std::string selector_text(int s) { return std::to_string(s); }

// A fixed Size lets each memcpy become a constant-size move for the common pixel sizes chosen by
// copy_pixels.
template <std::size_t Size>
void copy_strided(std::uint8_t* dst, std::size_t to, const std::uint8_t* src, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, dst += to, src += from) std::memcpy(dst, src, Size);
}

// 16-bit samples of a delivered buffer, whose rows may be padded to any byte: read and
// written through memcpy, which the compiler turns into plain (and vectorised) moves.
inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// Copies `count` pixels of `planes` 16-bit file samples (pixels `from` bytes apart) as host
// samples (pixels `to` bytes apart). Packed pixels on both sides are one run of samples.
void copy_file16_as_host(std::uint8_t* host, std::size_t to, const std::uint8_t* file, std::size_t from,
                         std::size_t planes, std::size_t count) {
    // When both strides equal a packed pixel, the run is planes * count contiguous samples,
    // converted in one flat loop.
    if (to == from && to == 2 * planes) {
        for (std::size_t i = 0; i < planes * count; ++i) store16(host + 2 * i, file16_to_host(load16(file + 2 * i)));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, host += to, file += from)
        for (std::size_t c = 0; c < planes; ++c) store16(host + 2 * c, file16_to_host(load16(file + 2 * c)));
}

// A host sample committed over a file sample: the file sample stays when it has that host
// value, else the host value's file sample.
inline std::uint16_t committed_file16(std::uint16_t file, std::uint16_t host) {
    // A sample the plug-in left at exactly what delivery made of the file sample keeps its file
    // value, so untouched samples come through bit for bit even when converting a file sample to
    // host and back would change it.
    const std::uint16_t replaced = host16_to_file(host);
    return host == file16_to_host(file) ? file : replaced;
}

// Commits `count` pixels of `planes` host samples (pixels `from` bytes apart) over file
// samples (pixels `to` bytes apart).
void commit_file16(std::uint8_t* file, std::size_t to, const std::uint8_t* host, std::size_t from, std::size_t planes,
                   std::size_t count) {
    // The same packed fast path as on delivery: one flat loop over planes * count samples.
    if (to == from && to == 2 * planes) {
        for (std::size_t i = 0; i < planes * count; ++i)
            store16(file + 2 * i, committed_file16(load16(file + 2 * i), load16(host + 2 * i)));
        return;
    }
    for (std::size_t i = 0; i < count; ++i, file += to, host += from)
        for (std::size_t c = 0; c < planes; ++c)
            store16(file + 2 * c, committed_file16(load16(file + 2 * c), load16(host + 2 * c)));
}

// Copies `count` pixels of `size` bytes that lie `from` bytes apart in the source and `to`
// bytes apart in the target: one copy when both are packed, else a loop for the pixel size.
void copy_pixels(std::uint8_t* dst, std::size_t to, const std::uint8_t* src, std::size_t from, std::size_t size,
                 std::size_t count) {
    // An empty run does nothing, so memcpy never sees pointers of an empty buffer.
    if (count == 0) return;
    // Packed on both sides, with stride equal to pixel size, the whole run is one block copy.
    if (size == to && size == from) {
        std::memcpy(dst, src, size * count);
        return;
    }
    switch (size) {
    case 1: copy_strided<1>(dst, to, src, from, count); return;
    case 2: copy_strided<2>(dst, to, src, from, count); return;
    case 3: copy_strided<3>(dst, to, src, from, count); return;
    case 4: copy_strided<4>(dst, to, src, from, count); return;
    case 6: copy_strided<6>(dst, to, src, from, count); return;
    case 8: copy_strided<8>(dst, to, src, from, count); return;
    case 12: copy_strided<12>(dst, to, src, from, count); return;
    case 16: copy_strided<16>(dst, to, src, from, count); return;
    // Pixel sizes without a fixed copy fall back to a per-pixel memcpy of run-time size.
    default:
        for (std::size_t i = 0; i < count; ++i, dst += to, src += from) std::memcpy(dst, src, size);
    }
}

} // namespace

// Only sets the flag; the plug-in learns of it at its next abort poll through test_abort.
void request_abort() { g_abort_requested = 1; }

// ---- construction and document -----------------------------------------------------------

filter_host::filter_host(host_options options, call_log& log) : m_options(std::move(options)), m_log(log) {
    // g_host is global, so a second instance would take every callback away from the first.
    if (g_host) throw std::logic_error("only one filter_host may exist at a time");
    g_host = this;
    // Each session starts without a pending abort, even if one was requested for an earlier
    // instance.
    g_abort_requested = 0;

    // In each table the second value equals the number of callbacks listed after it: 6 handle, 5
    // buffer, 8 read and 7 write procs.
    m_handle_procs = {1, 6, cb_new_handle, cb_dispose_handle, cb_get_handle_size,
                      cb_set_handle_size, cb_lock_handle, cb_unlock_handle};
    m_buffer_procs = {1, 5, cb_allocate_buffer, cb_lock_buffer, cb_unlock_buffer, cb_free_buffer, cb_buffer_space};
    m_read_procs = {1, 8, cb_open_read, cb_close_read, cb_get_key, cb_get_integer,
                    cb_get_float, cb_get_boolean, cb_get_enumerated, cb_get_string};
    m_write_procs = {1, 7, cb_open_write, cb_close_write, cb_put_integer, cb_put_float,
                     cb_put_boolean, cb_put_enumerated, cb_put_string};
    // The descriptor parameters point at the read and write tables; the descriptor handle itself
    // stays null until set_descriptor.
    m_descriptor_params = {1, plugInDialogDisplay, plugInDialogOptional, nullptr, &m_write_procs, &m_read_procs};
    m_basic = {cb_acquire_suite, cb_release_suite, cb_is_equal, cb_allocate_block, cb_free_block, cb_reallocate_block};
    m_action_procs = {cb_make, cb_free, cb_put_enum, cb_put_bool, cb_put_double, cb_put_cstring,
                      cb_get_enum, cb_get_bool, cb_get_double, cb_get_cstring};
    m_registry_procs = {cb_register, cb_erase, cb_registry_get};
    // acquire_suite offers the editor script suite only when this object exists, so only when the
    // options carry a script.
    if (m_options.editor_script) m_script = std::make_unique<editor_script>(*m_options.editor_script, m_log);
    setup_record();
}

filter_host::~filter_host() { g_host = nullptr; }

// Wires the record's callbacks, tables and request defaults. Faults can null the basic suite,
// descriptor parameters or big-document data, or zero the tile size, to test how a plug-in copes
// without them.
void filter_host::setup_record() {
    const auto& f = m_options.faults;
    m_record.abortProc = cb_test_abort;
    m_record.progressProc = cb_progress;
    m_record.advanceState = cb_advance_state;
    m_record.handleProcs = &m_handle_procs;
    m_record.bufferProcs = &m_buffer_procs;
    m_record.sSPBasic = f.no_basic_suite ? nullptr : &m_basic;
    m_record.descriptorParameters = f.no_descriptor_procs ? nullptr : &m_descriptor_params;
    m_record.platformData = &m_platform;
    m_record.bigDocumentData = f.no_big_document ? nullptr : &m_big;
    m_record.maxSpace = m_options.max_space;
    m_record.bufferSpace = 0;
    // kFixedOne is rate 1.0 in 16.16 fixed point, the form fill divides by 65536.
    m_record.inputRate = kFixedOne;
    m_record.maskRate = kFixedOne;
    m_record.inputPadding = plugInDoesNotWantPadding;
    m_record.maskPadding = plugInDoesNotWantPadding;
    m_record.outTileWidth = f.zero_tile ? 0 : static_cast<int16>(m_options.tile_width);
    m_record.outTileHeight = f.zero_tile ? 0 : static_cast<int16>(m_options.tile_height);
    m_record.canUseICCProfiles = 1;
    m_record.inLoPlane = m_record.outLoPlane = 0;
    // Planes start at 0..-1, an empty range, so fill delivers nothing until the plug-in sets a
    // plane range.
    m_record.inHiPlane = m_record.outHiPlane = -1;
}

// Validates the document and optional mask, picks the filter rectangle, fills the record's image
// fields and builds the working copy. A false return explains itself through *error but can leave
// the mask and profile already changed.
bool filter_host::set_document(image doc, std::optional<image> mask, std::string* error) {
    if (doc.width <= 0 || doc.height <= 0 || doc.channels < 1 || doc.channels > 4) {
        if (error) *error = "invalid document";
        return false;
    }
    m_mask.clear();
    if (mask) {
        if (mask->width != doc.width || mask->height != doc.height || mask->channels != 1) {
            if (error) *error = "the selection mask must be a gray image of the document's size";
            return false;
        }
        // The mask becomes one byte per pixel: its sample clamped to 0..1, times 255, rounded, so
        // 0.5 gives 128.
        m_mask.resize(std::size_t(doc.width) * std::size_t(doc.height));
        for (int y = 0; y < doc.height; ++y)
            for (int x = 0; x < doc.width; ++x) {
                double v = std::clamp(mask->sample(x, y, 0), 0.0, 1.0);
                m_mask[std::size_t(y) * std::size_t(doc.width) + std::size_t(x)] =
                    static_cast<std::uint8_t>(std::lround(v * 255.0));
            }
    }

    // VRect fields run top, left, bottom, right, so this is the whole image.
    VRect full{0, 0, doc.height, doc.width};
    // An explicit rectangle wins over the mask's bounds; it must be non-empty and lie inside the
    // image.
    if (m_options.filter_rect) {
        const VRect& r = *m_options.filter_rect;
        if (empty_rect(r) || r.top < 0 || r.left < 0 || r.bottom > doc.height || r.right > doc.width) {
            if (error) *error = "the filter rectangle " + rect_text(r) + " is empty or outside the image";
            return false;
        }
        m_filter_rect = r;
    } else if (!m_mask.empty()) {
        // Bounding box of the nonzero mask pixels, started inverted with top at height and bottom
        // at 0 so any selected pixel shrinks it: only (x 2, y 3) and (x 5, y 4) selected gives top
        // 3, left 2, bottom 5, right 6.
        VRect b{doc.height, doc.width, 0, 0};
        for (int y = 0; y < doc.height; ++y)
            for (int x = 0; x < doc.width; ++x)
                if (m_mask[std::size_t(y) * std::size_t(doc.width) + std::size_t(x)] != 0) {
                    b.top = std::min(b.top, y);
                    b.left = std::min(b.left, x);
                    b.bottom = std::max(b.bottom, y + 1);
                    b.right = std::max(b.right, x + 1);
                }
        // An all-zero mask leaves the box inverted, which empty_rect reports as empty.
        if (empty_rect(b)) {
            if (error) *error = "the selection mask selects nothing";
            return false;
        }
        m_filter_rect = b;
    } else {
        m_filter_rect = full;
    }

    // The previous document's profile handle is released first; the record's size field then
    // follows the new profile and is 0 when there is none.
    if (m_icc_handle) {
        dispose_handle(m_icc_handle);
        m_icc_handle = nullptr;
    }
    if (!doc.icc_profile.empty()) m_icc_handle = handle_from_bytes(doc.icc_profile);
    m_record.iCCprofileData = m_icc_handle;
    m_record.iCCprofileSize = static_cast<int32>(doc.icc_profile.size());

    m_record.imageMode = m_options.image_mode ? *m_options.image_mode : default_image_mode(doc.channels, doc.depth);
    // The 16-bit record fields go through ClampTo16, while m_big keeps the full 32-bit size and
    // rectangle.
    m_record.imageSize = {filter_rects::ClampTo16(doc.height), filter_rects::ClampTo16(doc.width)};
    m_record.planes = static_cast<int16>(doc.channels);
    m_record.depth = static_cast<int16>(doc.depth);
    m_record.filterRect = filter_rects::ToRect(m_filter_rect);
    m_record.haveMask = m_mask.empty() ? 0 : 1;
    m_big.imageSize32 = {doc.height, doc.width};
    m_big.filterRect32 = m_filter_rect;

    // Before any request the mask pointer shows the selection over the filter rectangle, so a
    // plug-in can tell at Prepare that a mask will come.
    m_mask_preview.clear();
    m_record.maskData = nullptr;
    m_record.maskRowBytes = 0;
    if (!m_mask.empty()) {
        // Rows of the selection under the filter rectangle are packed w bytes apart, which is why
        // maskRowBytes is w.
        auto w = std::size_t(m_filter_rect.right - m_filter_rect.left);
        auto h = std::size_t(m_filter_rect.bottom - m_filter_rect.top);
        m_mask_preview.resize(w * h);
        for (std::size_t y = 0; y < h; ++y)
            std::memcpy(m_mask_preview.data() + y * w,
                        m_mask.data() + (std::size_t(m_filter_rect.top) + y) * std::size_t(doc.width) +
                            std::size_t(m_filter_rect.left),
                        w);
        m_record.maskData = m_mask_preview.data();
        m_record.maskRowBytes = static_cast<int32>(w);
    }

    // The plug-in's working copy: the host's samples only.
    m_work = image{};
    m_work.width = doc.width;
    m_work.height = doc.height;
    m_work.channels = doc.channels;
    m_work.depth = doc.depth;
    // A whole 16-bit image read from a file and filtered without a mask needs no original:
    // the file's samples are the working copy, turned into host samples as they are delivered
    // and back as they are committed. One image in memory instead of two.
    const bool whole = m_filter_rect.top == 0 && m_filter_rect.left == 0 && m_filter_rect.bottom == doc.height &&
                       m_filter_rect.right == doc.width;
    const bool read_from_file = doc.depth == 16 && !doc.file16.empty() &&
                                (doc.pixels.empty() || doc.file16.size() == doc.pixels.size());
    m_file_work = read_from_file && whole && m_mask.empty();
    // make_host_samples is not called for file work, whose host samples are made tile by tile on
    // delivery.
    if (!m_file_work && !make_host_samples(doc)) {
        if (error) *error = "not enough memory for the document's samples";
        return false;
    }
    // File work: the working copy takes the file samples, and the original keeps only shape and
    // profile.
    if (m_file_work) {
        m_work.file16 = std::move(doc.file16);
        doc.pixels = {};
        doc.file16 = {};
        m_original = std::move(doc);
    } else if (doc.depth == 16 && !doc.file16.empty() && doc.file16.size() == doc.pixels.size()) {
        m_work.pixels = std::move(doc.pixels);
        doc.pixels = {};
        m_original = std::move(doc);
    } else {
        m_original = std::move(doc);
        m_work.pixels = m_original.pixels;
    }
    return true;
}

const image& filter_host::original() const {
    // make_host_samples is called before handing the original out, since set_document may have
    // left it with file samples only.
    make_host_samples(m_original);
    return m_original;
}

// Copy of the outcome that leaves the session intact. File work converts the committed file
// samples to host samples and throws bad_alloc if that fails; otherwise the working pixels pass
// through finish_result.
image filter_host::result() const {
    image out;
    out.width = m_work.width;
    out.height = m_work.height;
    out.channels = m_work.channels;
    out.depth = m_work.depth;
    if (m_file_work) {
        out.file16 = m_work.file16;
        if (!make_host_samples(out)) throw std::bad_alloc();
        out.icc_profile = m_original.icc_profile;
        return out;
    }
    out.pixels = m_work.pixels;
    out.file16 = m_original.file16;
    out.icc_profile = m_original.icc_profile;
    finish_result(out);
    return out;
}

// Moves the outcome out and empties both m_work and m_original, so a second call returns an empty
// image.
image filter_host::take_result() {
    if (m_file_work) {
        // The file's samples only: what a writer needs, without a second image.
        image out = std::move(m_work);
        m_work = image{};
        out.icc_profile = m_original.icc_profile;
        m_original = image{};
        return out;
    }
    image out = std::move(m_work);
    m_work = image{};
    finish_result(out);
    out.file16 = std::move(m_original.file16);
    out.icc_profile = m_original.icc_profile;
    m_original = image{};
    return out;
}

// out holds the committed pixels: outside the filter rectangle the original comes back, and
// inside it the mask blends the two.
void filter_host::finish_result(image& out) const {
    const std::size_t bps = out.bytes_per_sample();
    const std::size_t row = out.row_bytes();
    const VRect& f = m_filter_rect;
    // Without host samples of its own the original's come from the file's.
    const bool from_file = m_original.pixels.empty();
    const std::uint16_t* to_host = file16_to_host_table();
    // Copies original samples of columns x0..x1 on row y. Offsets match because both images share
    // one shape, and in file form each 16-bit file sample goes through the lookup table.
    auto restore = [&](int y, int x0, int x1) {
        if (x1 <= x0) return;
        const std::size_t at = std::size_t(y) * row + std::size_t(x0) * std::size_t(out.channels) * bps;
        const std::size_t bytes = std::size_t(x1 - x0) * std::size_t(out.channels) * bps;
        if (!from_file) {
            std::memcpy(out.pixels.data() + at, m_original.pixels.data() + at, bytes);
            return;
        }
        const auto* file = reinterpret_cast<const std::uint16_t*>(m_original.file16.data() + at);
        auto* host = reinterpret_cast<std::uint16_t*>(out.pixels.data() + at);
        for (std::size_t i = 0; i < bytes / 2; ++i) host[i] = to_host[file[i]];
    };
    // One original sample as a double; in file form it is the table entry over 32768, so host
    // value 32768 reads as 1.0.
    auto original_sample = [&](int x, int y, int c) {
        if (!from_file) return m_original.sample(x, y, c);
        std::uint16_t v;
        // The file sample sits at the same byte offset as that sample in out's pixel buffer.
        std::memcpy(&v, m_original.file16.data() + (out.sample_ptr(x, y, c) - out.pixels.data()), 2);
        return to_host[v] / 32768.0;
    };
    for (int y = 0; y < out.height; ++y) {
        if (y < f.top || y >= f.bottom) {
            restore(y, 0, out.width);
            continue;
        }
        restore(y, 0, f.left);
        restore(y, f.right, out.width);
        // Without a mask the whole filter rectangle keeps the plug-in's output.
        if (m_mask.empty()) continue;
        for (int x = f.left; x < f.right; ++x) {
            unsigned m = m_mask[std::size_t(y) * std::size_t(out.width) + std::size_t(x)];
            // 255 keeps the output, 0 restores the original, and anything between blends linearly:
            // m = 64 mixes 64/255 of output with 191/255 of original.
            if (m == 255) continue;
            if (m == 0) {
                restore(y, x, x + 1);
                continue;
            }
            for (int c = 0; c < out.channels; ++c) {
                double a = original_sample(x, y, c), b = out.sample(x, y, c);
                double t = m / 255.0;
                // 32-bit samples are written straight as floats; other depths go through
                // set_sample.
                if (out.depth == 32) {
                    auto v = static_cast<float>(a + (b - a) * t);
                    std::memcpy(out.sample_ptr(x, y, c), &v, 4);
                } else {
                    out.set_sample(x, y, c, a + (b - a) * t);
                }
            }
        }
    }
}

// ---- session state -----------------------------------------------------------------------

Handle filter_host::handle_from_bytes(const std::vector<std::uint8_t>& bytes) {
    // Host-made handles are not injectable, so no_handle_from never blocks them and a successful
    // one is not logged; a null from new_handle is passed on.
    Handle h = new_handle(static_cast<int32>(bytes.size()), false);
    if (h && !bytes.empty()) std::memcpy(h->bytes.get(), bytes.data(), bytes.size());
    return h;
}

// Only addresses in m_handles count, so a stale or foreign pointer is never dereferenced.
bool filter_host::known_handle(Handle h) const { return h && m_handles.count(h) != 0; }

std::optional<std::vector<std::uint8_t>> filter_host::bytes_of(Handle h) const {
    if (!known_handle(h)) return std::nullopt;
    return std::vector<std::uint8_t>(h->bytes.get(), h->bytes.get() + h->size);
}

void filter_host::set_parameters(const std::optional<std::vector<std::uint8_t>>& bytes) {
    // Replaces the host-side parameters handle; a value that is no longer in m_handles, such as
    // one the plug-in disposed, is only overwritten.
    if (known_handle(m_record.parameters)) dispose_handle(m_record.parameters);
    m_record.parameters = bytes ? handle_from_bytes(*bytes) : nullptr;
}

// m_data_slot is the plug-in's data word passed to each call; the host treats it as a Handle only
// when it is one of its own.
void filter_host::set_data(const std::optional<std::vector<std::uint8_t>>& bytes) {
    auto* old = reinterpret_cast<Handle>(m_data_slot);
    if (known_handle(old)) dispose_handle(old);
    m_data_slot = bytes ? reinterpret_cast<std::intptr_t>(handle_from_bytes(*bytes)) : 0;
}

std::optional<std::vector<std::uint8_t>> filter_host::parameters() const { return bytes_of(m_record.parameters); }

std::optional<std::vector<std::uint8_t>> filter_host::data() const {
    return bytes_of(reinterpret_cast<Handle>(m_data_slot));
}

// Serializes the descriptor into a fresh handle for the plug-in to read; recordInfo is reset to
// plugInDialogOptional on every call.
void filter_host::set_descriptor(const std::optional<descriptor>& d, int16 play_info) {
    if (known_handle(m_descriptor_params.descriptor)) dispose_handle(m_descriptor_params.descriptor);
    m_descriptor_params.descriptor = nullptr;
    if (d) {
        auto text = serialize_descriptor(*d);
        m_descriptor_params.descriptor = handle_from_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    m_descriptor_params.playInfo = play_info;
    m_descriptor_params.recordInfo = plugInDialogOptional;
}

// Parses whatever handle the plug-in left in the descriptor field; an unreadable one is logged and
// gives nullopt.
std::optional<descriptor> filter_host::current_descriptor() const {
    auto bytes = bytes_of(m_descriptor_params.descriptor);
    if (!bytes) return std::nullopt;
    std::string error;
    auto d = parse_descriptor(std::string(bytes->begin(), bytes->end()), &error);
    if (!d) m_log.write("descriptor", {{"op", "unreadable"}, {"error", error}});
    return d;
}

// ---- selectors ---------------------------------------------------------------------------

int16 filter_host::call_selector(PluginMainProc entry, int16 selector) {
    const auto& f = m_options.faults;
    Handle saved_parameters = m_record.parameters;
    std::intptr_t saved_data = m_data_slot;
    bool hide_parameters = f.missing_parameters.contains(selector);
    bool hide_data = f.missing_data.contains(selector);
    if (hide_parameters) m_record.parameters = nullptr;
    if (hide_data) m_data_slot = 0;

    m_selector = selector;
    int16 result = noErr;
    m_log.write("call", {{"selector", selector_text(selector)}});
    // The plug-in reports through &result and may replace the data word through &m_data_slot.
    entry(selector, &m_record, &m_data_slot, &result);
    std::vector<std::pair<std::string_view, std::string>> fields{{"selector", selector_text(selector)},
                                                                 {"result", std::to_string(result)}};
    if (selector == filterSelectorPrepare) {
        fields.emplace_back("maxSpace", std::to_string(m_record.maxSpace));
        fields.emplace_back("bufferSpace", std::to_string(m_record.bufferSpace));
    }
    fields.emplace_back("in", rect_text(GetInRect(&m_record)));
    fields.emplace_back("out", rect_text(GetOutRect(&m_record)));
    fields.emplace_back("mask", rect_text(GetMaskRect(&m_record)));
    m_log.write("return", fields);
    // -1 marks that no selector is running; dispose_handle logs only while one is.
    m_selector = -1;

    // A hidden handle comes back unless the plug-in stored a new one in its place.
    if (hide_parameters && m_record.parameters == nullptr) m_record.parameters = saved_parameters;
    if (hide_data && m_data_slot == 0) m_data_slot = saved_data;
    return result;
}

bool filter_host::requests_pending() const {
    // A mask request counts only while the document has a mask.
    return !empty_rect(GetInRect(&m_record)) || !empty_rect(GetOutRect(&m_record)) ||
           (m_record.haveMask && !empty_rect(GetMaskRect(&m_record)));
}

// Selectors run in this order: Parameters if asked, Prepare, Start, Continue while requests
// remain, Finish. An error at Parameters or Prepare returns at once, and one at Start commits
// output but skips Finish. An error in the loop still calls Finish, and the loop's error wins over
// Finish's.
int16 filter_host::run(PluginMainProc entry, bool with_parameters) {
    m_run_start = std::chrono::steady_clock::now();
    m_progress_shown = -1;
    int16 r = noErr;
    if (with_parameters) {
        r = call_selector(entry, filterSelectorParameters);
        if (r != noErr) return r;
    }
    r = call_selector(entry, filterSelectorPrepare);
    if (r != noErr) return r;

    r = call_selector(entry, filterSelectorStart);
    if (r != noErr) {
        commit_output();
        end_progress();
        return r;
    }
    // Each pass delivers the tiles the previous call asked for before calling Continue.
    while (requests_pending()) {
        r = deliver("continue");
        if (r != noErr) break;
        r = call_selector(entry, filterSelectorContinue);
        if (r != noErr) break;
    }
    commit_output();
    end_progress();
    int16 finish = call_selector(entry, filterSelectorFinish);
    return r != noErr ? r : finish;
}

// About gets its own record with only platform data and the basic suite; m_data_slot is still
// passed.
int16 filter_host::about(PluginMainProc entry) {
    AboutRecord about{&m_platform, m_options.faults.no_basic_suite ? nullptr : &m_basic};
    int16 result = noErr;
    m_selector = filterSelectorAbout;
    m_log.write("call", {{"selector", "0"}});
    entry(filterSelectorAbout, &about, &m_data_slot, &result);
    m_log.write("return", {{"selector", "0"}, {"result", std::to_string(result)}});
    m_selector = -1;
    return result;
}

// ---- pixels ------------------------------------------------------------------------------

OSErr filter_host::fill(const VRect& rect, int lo, int hi, Fixed rate, int16 padding, bool from_mask,
                        bool is_output, delivered& out) {
    out.rect = rect;
    out.lo = lo;
    out.hi = hi;
    out.row_bytes = 0;
    out.size = 0;
    // An empty rectangle or an inverted plane range is no error: out is left at size 0, which
    // deliver turns into a null pointer.
    if (empty_rect(rect) || hi < lo) return noErr;

    const int src_channels = from_mask ? 1 : m_work.channels;
    const std::size_t bps = from_mask ? 1 : m_work.bytes_per_sample();
    // Planes must lie within the source, and a mask has only plane 0.
    if (lo < 0 || hi >= src_channels) return paramErr;
    const bool from_file = !from_mask && m_file_work;
    const std::uint8_t* src = from_mask ? m_mask.data() : from_file ? m_work.file16.data() : m_work.pixels.data();
    const std::size_t src_row = from_mask ? std::size_t(m_work.width) : m_work.row_bytes();
    const int W = m_work.width, H = m_work.height;

    const std::int64_t w = std::int64_t(rect.right) - rect.left;
    const std::int64_t h = std::int64_t(rect.bottom) - rect.top;
    const std::int64_t n = hi - lo + 1;
    // Three 8-bit planes over width 5 give tight 15, rounded to 16, plus row_pad.
    const std::int64_t tight = w * n * std::int64_t(bps);
    const std::int64_t row = (tight + 15) / 16 * 16 + m_options.row_pad;
    // Checked in 64 bits before the size_t product, so an oversized request fails with memFullErr
    // instead of wrapping.
    if (row > INT32_MAX || std::uint64_t(row) * std::uint64_t(h) > k_max_delivery_bytes) return memFullErr;
    const std::size_t total = std::size_t(row) * std::size_t(h);
    // Storage only grows: a smaller request reuses the larger block, so capacity can exceed size.
    if (out.capacity < total) {
        // The old block is freed before the new one is allocated, so both are never held at once.
        out.storage.reset();
        out.capacity = 0;
        out.storage.reset(new (std::nothrow) std::uint8_t[total]);
        if (!out.storage) return memFullErr;
        out.capacity = total;
    }
    out.size = total;
    out.row_bytes = static_cast<int32>(row);

    // Rate is 16.16 fixed point: 0x8000 gives scale 0.5, so target pixel 10 reads source 5. Output
    // ignores rate, and a rate of zero or below means 1.
    const double scale = is_output || rate <= 0 ? 1.0 : rate / 65536.0;
    std::uint8_t pad[4] = {};
    // A padding of 0..255 is a constant scaled to the sample depth: 255 becomes 32768 at 16 bits
    // and 1.0f at 32 bits, while 128 becomes (128*32768+127)/255 = 16448.
    if (padding >= 0) {
        auto p = static_cast<unsigned>(std::min<int>(padding, 255));
        if (bps == 1) pad[0] = static_cast<std::uint8_t>(p);
        else if (bps == 2) {
            auto v = static_cast<std::uint16_t>((p * 32768u + 127u) / 255u);
            std::memcpy(pad, &v, 2);
        } else {
            float v = static_cast<float>(p) / 255.0f;
            std::memcpy(pad, &v, 4);
        }
    }

    const std::size_t pixel = std::size_t(n) * bps;
    const std::size_t src_pixel = std::size_t(src_channels) * bps;
    bool out_of_bounds = false;
    // Pixel i of row j (source row sy) by the padding rules; bytes of a pixel that gets
    // nothing are zero.
    auto one = [&](std::uint8_t* dst, std::int64_t i, std::int64_t sy) {
        std::int64_t sx = static_cast<std::int64_t>(std::floor((rect.left + i) * scale));
        bool inside = sx >= 0 && sy >= 0 && sx < W && sy < H;
        std::uint8_t* px = dst + std::size_t(i) * pixel;
        if (!inside) {
            out_of_bounds = true;
            // Output tiles and the no-padding and error modes give such pixels zeros; the error
            // mode is reported only after the whole fill.
            if (is_output || padding == plugInDoesNotWantPadding || padding == plugInWantsErrorOnBoundsException) {
                std::memset(px, 0, pixel);
                return;
            }
            // Edge replication clamps both coordinates to the nearest image pixel.
            if (padding == plugInWantsEdgeReplication) {
                sx = std::clamp<std::int64_t>(sx, 0, W - 1);
                sy = std::clamp<std::int64_t>(sy, 0, H - 1);
            } else {
                // Any other mode writes pad, the constant prepared above, into each plane.
                for (std::int64_t c = 0; c < n; ++c) std::memcpy(px + std::size_t(c) * bps, pad, bps);
                return;
            }
        }
        // lo * bps steps to the first requested plane within the interleaved source pixel.
        const std::uint8_t* from = src + std::size_t(sy) * src_row + std::size_t(sx) * src_pixel + std::size_t(lo) * bps;
        if (from_file)
            copy_file16_as_host(px, pixel, from, pixel, std::size_t(n), 1);
        else
            std::memcpy(px, from, pixel);
    };
    for (std::int64_t j = 0; j < h; ++j) {
        std::uint8_t* dst = out.data() + std::size_t(j) * std::size_t(row);
        // The bytes past the tight row are zeroed, so row padding is never left uninitialised.
        std::memset(dst + tight, 0, std::size_t(row - tight));
        const std::int64_t sy = static_cast<std::int64_t>(std::floor((rect.top + j) * scale));
        // Scaled rows and rows above or below the image go pixel by pixel.
        if (scale != 1.0 || sy < 0 || sy >= H) {
            for (std::int64_t i = 0; i < w; ++i) one(dst, i, sy);
            continue;
        }
        // At full rate the pixels of the row inside the image are one run of the source row.
        const std::int64_t i0 = std::clamp<std::int64_t>(-std::int64_t(rect.left), 0, w);
        const std::int64_t i1 = std::clamp<std::int64_t>(W - std::int64_t(rect.left), i0, w);
        for (std::int64_t i = 0; i < i0; ++i) one(dst, i, sy);
        const std::uint8_t* run =
            src + std::size_t(sy) * src_row + std::size_t(rect.left + i0) * src_pixel + std::size_t(lo) * bps;
        if (from_file)
            copy_file16_as_host(dst + std::size_t(i0) * pixel, pixel, run, src_pixel, std::size_t(n),
                                std::size_t(i1 - i0));
        else
            copy_pixels(dst + std::size_t(i0) * pixel, pixel, run, src_pixel, pixel, std::size_t(i1 - i0));
        for (std::int64_t i = i1; i < w; ++i) one(dst, i, sy);
    }
    // The error mode drops the filled data and reports paramErr when any pixel fell outside.
    if (out_of_bounds && !is_output && padding == plugInWantsErrorOnBoundsException) {
        out.size = 0;
        out.row_bytes = 0;
        return paramErr;
    }
    return noErr;
}

// Copies the last delivered output tile, clipped to the image, into the working samples;
// m_out_pending is cleared first, so a tile is committed at most once.
void filter_host::commit_output() {
    if (!m_out_pending) return;
    m_out_pending = false;
    const auto& o = m_out;
    const std::size_t bps = m_work.bytes_per_sample();
    const std::size_t pixel = std::size_t(o.hi - o.lo + 1) * bps;
    const std::size_t doc_pixel = std::size_t(m_work.channels) * bps;
    const int y0 = std::max(o.rect.top, 0), y1 = std::min(o.rect.bottom, m_work.height);
    const int x0 = std::max(o.rect.left, 0), x1 = std::min(o.rect.right, m_work.width);
    for (int y = y0; y < y1 && x1 > x0; ++y) {
        const std::uint8_t* row = o.data() + std::size_t(y - o.rect.top) * std::size_t(o.row_bytes);
        const std::uint8_t* from = row + std::size_t(x0 - o.rect.left) * pixel;
        // File work commits through committed_file16 so untouched samples keep their file value;
        // the target starts at plane lo of pixel x0.
        if (m_file_work) {
            std::uint8_t* to = m_work.file16.data() + std::size_t(y) * m_work.row_bytes() +
                               (std::size_t(x0) * std::size_t(m_work.channels) + std::size_t(o.lo)) * 2;
            commit_file16(to, doc_pixel, from, pixel, std::size_t(o.hi - o.lo + 1), std::size_t(x1 - x0));
        } else {
            copy_pixels(m_work.sample_ptr(x0, y, o.lo), doc_pixel, from, pixel, pixel, std::size_t(x1 - x0));
        }
    }
    m_log.write("commit", {{"out", rect_text(o.rect)}, {"out_planes", planes_text(o.lo, o.hi)}});
}

// Commits the previous output, then fills input, output and mask for the record's current requests
// and points the record at them.
OSErr filter_host::deliver(const char* via) {
    commit_output();
    const VRect in = GetInRect(&m_record), out = GetOutRect(&m_record), mask = GetMaskRect(&m_record);
    // The key covers rectangles, planes and rates. When the same key repeats max_same_requests()
    // times with no change in progress, the session counts as stalled.
    const std::string request = rect_text(in) + planes_text(m_record.inLoPlane, m_record.inHiPlane) + "/" +
                                rect_text(out) + planes_text(m_record.outLoPlane, m_record.outHiPlane) + "/" +
                                rect_text(mask) + "/" + std::to_string(m_record.inputRate) + "/" +
                                std::to_string(m_record.maskRate);
    if (request == m_last_request) {
        ++m_same_requests;
    } else {
        m_last_request = request;
        m_same_requests = 0;
    }
    // Once stalled, every later delivery clears all buffers and fails with paramErr, which ends a
    // plug-in stuck on one tile.
    if (m_stalled || m_same_requests >= max_same_requests()) {
        // Only the first stall is logged.
        if (!m_stalled)
            m_log.write("stalled", {{"via", via}, {"requests", std::to_string(m_same_requests + 1)}, {"in", rect_text(in)},
                                    {"out", rect_text(out)}});
        m_stalled = true;
        m_in = {};
        m_out = {};
        m_mask_data = {};
        m_record.inData = m_record.outData = m_record.maskData = nullptr;
        m_record.inRowBytes = m_record.outRowBytes = m_record.maskRowBytes = 0;
        m_out_pending = false;
        return paramErr;
    }
    OSErr e = fill(in, m_record.inLoPlane, m_record.inHiPlane, m_record.inputRate, m_record.inputPadding, false,
                   false, m_in);
    if (e == noErr)
        e = fill(out, m_record.outLoPlane, m_record.outHiPlane, kFixedOne, 0, false, true, m_out);
    if (e == noErr) {
        if (m_record.haveMask) e = fill(mask, 0, 0, m_record.maskRate, m_record.maskPadding, true, false, m_mask_data);
        else m_mask_data = {};
    }
    // Any failure drops all three buffers, so the plug-in never sees half a delivery.
    if (e != noErr) {
        m_in = {};
        m_out = {};
        m_mask_data = {};
    }
    // An empty delivery shows as a null pointer.
    auto ptr = [](delivered& d) -> void* { return d.size == 0 ? nullptr : d.data(); };
    m_record.inData = ptr(m_in);
    m_record.inRowBytes = m_in.row_bytes;
    m_record.outData = ptr(m_out);
    m_record.outRowBytes = m_out.row_bytes;
    m_record.maskData = ptr(m_mask_data);
    m_record.maskRowBytes = m_mask_data.row_bytes;
    // Only a non-null output tile is committed later and counted toward abort_after.
    m_out_pending = m_record.outData != nullptr;
    if (m_out_pending) ++m_tiles_delivered;

    m_log.write("request", {{"via", via},
                            {"n", std::to_string(m_advance_calls)},
                            {"in", rect_text(in)},
                            {"in_planes", planes_text(m_record.inLoPlane, m_record.inHiPlane)},
                            {"in_row_bytes", std::to_string(m_record.inRowBytes)},
                            {"out", rect_text(out)},
                            {"out_planes", planes_text(m_record.outLoPlane, m_record.outHiPlane)},
                            {"out_row_bytes", std::to_string(m_record.outRowBytes)},
                            {"mask", rect_text(mask)},
                            {"mask_row_bytes", std::to_string(m_record.maskRowBytes)},
                            {"coords", filter_rects::Uses32Bit(&m_record) ? "32" : "16"},
                            {"result", std::to_string(e)}});
    return e;
}

// Counts calls. The advance_error_at fault fails exactly that call with the configured code, after
// committing pending output and without delivering new tiles.
OSErr filter_host::advance_state() {
    ++m_advance_calls;
    const auto& f = m_options.faults;
    if (f.advance_error_at > 0 && m_advance_calls == f.advance_error_at) {
        commit_output();
        m_log.write("request", {{"via", "advance"},
                                {"n", std::to_string(m_advance_calls)},
                                {"injected", "1"},
                                {"result", std::to_string(f.advance_error_code)}});
        return f.advance_error_code;
    }
    return deliver("advance");
}

Boolean filter_host::test_abort() {
    ++m_abort_calls;
    int after = m_options.faults.abort_after;
    // abort_after below 0 disables the tile rule; 0 answers yes at the first poll.
    bool answer = g_abort_requested != 0 || (after >= 0 && m_tiles_delivered >= after);
    m_log.write("abort", {{"n", std::to_string(m_abort_calls)},
                          {"tiles", std::to_string(m_tiles_delivered)},
                          {"answer", answer ? "1" : "0"}});
    return answer ? 1 : 0;
}

void filter_host::progress(int32 done, int32 total) {
    // A change in done resets the stall counter, so a repeated request with moving progress is not
    // stopped.
    if (done != m_last_progress) m_same_requests = 0;
    m_last_progress = done;
    m_log.write("progress", {{"done", std::to_string(done)}, {"total", std::to_string(total)}});
    draw_progress(done, total);
}

// Automatic mode draws only on a terminal stderr after the first second. The bar is redrawn only
// when the whole percentage changes: done 3 of 8 gives 37%, which fills 14 of 40 marks.
void filter_host::draw_progress(int32 done, int32 total) {
    if (m_options.progress == progress_display::off || total <= 0) return;
    if (m_options.progress == progress_display::automatic) {
        auto elapsed = std::chrono::steady_clock::now() - m_run_start;
        if (!::isatty(STDERR_FILENO) || elapsed < std::chrono::seconds(1)) return;
    }
    int percent = static_cast<int>(std::clamp<std::int64_t>(std::int64_t(done) * 100 / total, 0, 100));
    if (percent == m_progress_shown) return;
    m_progress_shown = percent;
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
    bar[40] = '\0';
    std::fprintf(stderr, "\rfiltering [%s] %3d%%", bar, percent);
    std::fflush(stderr);
}

void filter_host::end_progress() {
    // Ends the line only if a bar was drawn.
    if (m_progress_shown >= 0) std::fputc('\n', stderr);
    m_progress_shown = -1;
}

// ---- handles -----------------------------------------------------------------------------

Handle filter_host::new_handle(int32 size, bool injectable) {
    std::string sel = selector_text(m_selector);
    if (injectable) {
        ++m_new_handle_calls;
        int from = m_options.faults.no_handle_from;
        if (from > 0 && m_new_handle_calls >= from) {
            m_log.write("handle", {{"op", "new"}, {"size", std::to_string(size)}, {"selector", sel}, {"result", "null"},
                                   {"injected", "1"}});
            return nullptr;
        }
    }
    if (size < 0) {
        m_log.write("handle", {{"op", "new"}, {"size", std::to_string(size)}, {"result", "null"}});
        return nullptr;
    }
    auto rec = std::make_unique<HandleRecord>();
    // Ids come from one counter shared by handles, buffers, tokens and action descriptors.
    rec->id = m_next_id++;
    try {
        rec->bytes.reset(new std::uint8_t[std::max<std::size_t>(std::size_t(size), 1)]());
    } catch (const std::bad_alloc&) {
        m_log.write("handle", {{"op", "new"}, {"size", std::to_string(size)}, {"result", "null"}});
        return nullptr;
    }
    rec->size = std::size_t(size);
    // The Handle is the record's own address; m_handles keeps it alive and known_handle checks it.
    Handle h = rec.get();
    if (injectable)
        m_log.write("handle", {{"op", "new"}, {"size", std::to_string(size)}, {"selector", sel}, {"id", id_text(rec->id)}});
    m_handles.emplace(h, std::move(rec));
    return h;
}

// Unknown pointers are ignored, and a null one silently. Disposing a handle the host still points
// to clears that field, so leaks and later calls no longer see it.
void filter_host::dispose_handle(Handle h) {
    auto it = m_handles.find(h);
    if (it == m_handles.end()) {
        if (h) m_log.write("handle", {{"op", "dispose"}, {"result", "unknown"}});
        return;
    }
    if (m_selector >= 0) m_log.write("handle", {{"op", "dispose"}, {"id", id_text(h->id)}});
    if (m_record.parameters == h) m_record.parameters = nullptr;
    if (m_descriptor_params.descriptor == h) m_descriptor_params.descriptor = nullptr;
    if (m_icc_handle == h) {
        m_icc_handle = nullptr;
        m_record.iCCprofileData = nullptr;
    }
    m_handles.erase(it);
}

int32 filter_host::handle_size(Handle h) { return known_handle(h) ? static_cast<int32>(h->size) : 0; }

// Resizes by copying into a new zeroed block, so growing four bytes to six keeps the four and adds
// two zeros; locked handles are refused with memLockedErr.
OSErr filter_host::set_handle_size(Handle h, int32 size) {
    if (!known_handle(h)) return nilHandleErr;
    if (size < 0) return paramErr;
    if (h->locks > 0) return memLockedErr;
    std::unique_ptr<std::uint8_t[]> bytes;
    try {
        bytes.reset(new std::uint8_t[std::max<std::size_t>(std::size_t(size), 1)]());
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    std::memcpy(bytes.get(), h->bytes.get(), std::min(h->size, std::size_t(size)));
    h->bytes = std::move(bytes);
    h->size = std::size_t(size);
    return noErr;
}

// Faults keyed by the running selector can throw out of the callback or return null before the
// handle is even checked.
Ptr filter_host::lock_handle(Handle h) {
    const auto& f = m_options.faults;
    std::string sel = selector_text(m_selector);
    if (f.lock_throw.contains(m_selector)) {
        m_log.write("handle", {{"op", "lock"}, {"selector", sel}, {"result", "throw"}, {"injected", "1"}});
        throw std::runtime_error("huevane-host: injected failure in lockProc");
    }
    if (f.lock_fail.contains(m_selector)) {
        m_log.write("handle", {{"op", "lock"}, {"selector", sel}, {"result", "null"}, {"injected", "1"}});
        return nullptr;
    }
    if (!known_handle(h)) {
        m_log.write("handle", {{"op", "lock"}, {"selector", sel}, {"result", "unknown"}});
        return nullptr;
    }
    ++h->locks;
    m_log.write("handle", {{"op", "lock"}, {"selector", sel}, {"id", id_text(h->id)}, {"locks", std::to_string(h->locks)}});
    return reinterpret_cast<Ptr>(h->bytes.get());
}

void filter_host::unlock_handle(Handle h) {
    if (!known_handle(h)) {
        if (h) m_log.write("handle", {{"op", "unlock"}, {"result", "unknown"}});
        return;
    }
    // Extra unlocks stop at zero.
    h->locks = std::max(0, h->locks - 1);
    m_log.write("handle", {{"op", "unlock"}, {"selector", selector_text(m_selector)}, {"id", id_text(h->id)},
                           {"locks", std::to_string(h->locks)}});
}

// ---- buffers -----------------------------------------------------------------------------

OSErr filter_host::allocate_buffer(int32 size, BufferID* id) {
    if (!id) return paramErr;
    *id = nullptr;
    ++m_allocate_calls;
    int from = m_options.faults.no_buffer_from;
    if (from > 0 && m_allocate_calls >= from) {
        m_log.write("buffer", {{"op", "allocate"}, {"size", std::to_string(size)}, {"result", std::to_string(memFullErr)},
                               {"injected", "1"}});
        return memFullErr;
    }
    if (size < 0) return paramErr;
    auto rec = std::make_unique<BufferRecord>();
    rec->id = m_next_id++;
    try {
        rec->bytes.reset(new std::uint8_t[std::max<std::size_t>(std::size_t(size), 1)]());
    } catch (const std::bad_alloc&) {
        m_log.write("buffer", {{"op", "allocate"}, {"size", std::to_string(size)}, {"result", std::to_string(memFullErr)}});
        return memFullErr;
    }
    rec->size = std::size_t(size);
    *id = rec.get();
    m_log.write("buffer", {{"op", "allocate"}, {"size", std::to_string(size)}, {"id", id_text(rec->id)}, {"result", "0"}});
    m_buffers.emplace(rec.get(), std::move(rec));
    return noErr;
}

// Unknown ids give null without logging.
Ptr filter_host::lock_buffer(BufferID id) {
    auto it = m_buffers.find(id);
    if (it == m_buffers.end()) return nullptr;
    ++id->locks;
    return reinterpret_cast<Ptr>(id->bytes.get());
}

void filter_host::unlock_buffer(BufferID id) {
    auto it = m_buffers.find(id);
    if (it != m_buffers.end()) id->locks = std::max(0, id->locks - 1);
}

void filter_host::free_buffer(BufferID id) {
    auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        if (id) m_log.write("buffer", {{"op", "free"}, {"result", "unknown"}});
        return;
    }
    m_log.write("buffer", {{"op", "free"}, {"id", id_text(id->id)}});
    m_buffers.erase(it);
}

// ---- scripting descriptors ---------------------------------------------------------------

PIReadDescriptor filter_host::open_read_descriptor(PIDescriptorHandle h, DescriptorKeyIDArray keys) {
    int key_count = 0;
    if (keys)
        while (key_count < 4096 && keys[key_count] != 0) ++key_count;
    if (m_options.faults.descriptor_open_fail) {
        m_log.write("descriptor", {{"op", "open-read"}, {"keys", std::to_string(key_count)}, {"result", "null"},
                                   {"injected", "1"}});
        return nullptr;
    }
    auto bytes = bytes_of(h);
    std::string error;
    std::optional<descriptor> d;
    if (bytes) d = parse_descriptor(std::string(bytes->begin(), bytes->end()), &error);
    if (!d) {
        m_log.write("descriptor", {{"op", "open-read"}, {"keys", std::to_string(key_count)}, {"result", "null"},
                                   {"error", bytes ? error : "unknown handle"}});
        return nullptr;
    }
    auto rec = std::make_unique<ReadDescriptorRecord>();
    rec->id = m_next_id++;
    rec->d = std::move(*d);
    rec->order.resize(rec->d.items.size());
    for (std::size_t i = 0; i < rec->order.size(); ++i) rec->order[i] = i;
    // With a seed, get_key visits items in a reproducible random order, so a plug-in that depends
    // on key order shows it.
    if (m_options.faults.shuffle_seed) {
        std::mt19937 rng(*m_options.faults.shuffle_seed);
        std::shuffle(rec->order.begin(), rec->order.end(), rng);
    }
    m_log.write("descriptor", {{"op", "open-read"},
                               {"keys", std::to_string(key_count)},
                               {"items", std::to_string(rec->d.items.size())},
                               {"token", id_text(rec->id)}});
    PIReadDescriptor t = rec.get();
    m_read_tokens.emplace(t, std::move(rec));
    return t;
}

// Returns the first error any get on this token recorded, then frees the token.
OSErr filter_host::close_read_descriptor(PIReadDescriptor token) {
    auto it = m_read_tokens.find(token);
    if (it == m_read_tokens.end()) return paramErr;
    OSErr status = token->status;
    m_log.write("descriptor", {{"op", "close-read"}, {"token", id_text(token->id)}, {"result", std::to_string(status)}});
    m_read_tokens.erase(it);
    return status;
}

// Walks items in order; past the end it clears current, so a following get_value fails with
// errMissingParameter. flags is always 0.
Boolean filter_host::get_key(PIReadDescriptor token, DescriptorKeyID* key, DescType* type, int32* flags) {
    if (m_read_tokens.count(token) == 0 || !key) return 0;
    if (token->next >= token->order.size()) {
        token->current = nullptr;
        return 0;
    }
    token->current = &token->d.items[token->order[token->next++]];
    *key = token->current->key;
    if (type) *type = token->current->type;
    if (flags) *flags = 0;
    return 1;
}

// Copies the current item into out after the type check. Each failure is logged and stores its
// code in the token unless an earlier one is already there.
OSErr filter_host::get_value(PIReadDescriptor token, DescType type, void* out) {
    if (m_read_tokens.count(token) == 0 || !out) return paramErr;
    ++m_descriptor_gets;
    const auto* item = token->current;
    std::string key = item ? code_text(item->key) : "none";
    auto fail = [&](OSErr e, bool injected) {
        if (token->status == noErr) token->status = e;
        std::vector<std::pair<std::string_view, std::string>> fields{
            {"op", "get"}, {"key", key}, {"type", code_text(type)}, {"result", std::to_string(e)}};
        if (injected) fields.emplace_back("injected", "1");
        m_log.write("descriptor", fields);
        return e;
    };
    const auto& f = m_options.faults;
    // The fault counts gets across all tokens and fails exactly the Nth.
    if (f.descriptor_get_fail_at > 0 && m_descriptor_gets == f.descriptor_get_fail_at)
        return fail(f.descriptor_get_fail_code, true);
    if (!item) return fail(errMissingParameter, false);
    if (item->type != type) return fail(errAEWrongDataType, false);
    switch (type) {
    case typeInteger: *static_cast<int32*>(out) = item->integer; break;
    case typeFloat: *static_cast<double*>(out) = item->number; break;
    case typeBoolean: *static_cast<Boolean*>(out) = item->flag ? 1 : 0; break;
    case typeEnumerated: *static_cast<DescriptorEnumID*>(out) = item->enum_value; break;
    case typeChar: {
        auto* dst = static_cast<uint8*>(out);
        // Text over 255 bytes is cut to fit the single length byte.
        std::size_t n = std::min<std::size_t>(item->text.size(), 255);
        dst[0] = static_cast<uint8>(n);
        std::memcpy(dst + 1, item->text.data(), n);
        break;
    }
    default: return fail(errAEWrongDataType, false);
    }
    m_log.write("descriptor", {{"op", "get"}, {"key", key}, {"type", code_text(type)}, {"result", "0"}});
    return noErr;
}

PIWriteDescriptor filter_host::open_write_descriptor() {
    if (m_options.faults.write_open_fail) {
        m_log.write("descriptor", {{"op", "open-write"}, {"result", "null"}, {"injected", "1"}});
        return nullptr;
    }
    auto rec = std::make_unique<WriteDescriptorRecord>();
    rec->id = m_next_id++;
    m_log.write("descriptor", {{"op", "open-write"}, {"token", id_text(rec->id)}});
    PIWriteDescriptor t = rec.get();
    m_write_tokens.emplace(t, std::move(rec));
    return t;
}

OSErr filter_host::put_value(PIWriteDescriptor token, const descriptor_item& item) {
    if (m_write_tokens.count(token) == 0) return paramErr;
    token->d.put(item);
    m_log.write("descriptor", {{"op", "put"}, {"key", code_text(item.key)}, {"type", code_text(item.type)}});
    return noErr;
}

// The token is freed before out is checked, so a null out still uses it up.
OSErr filter_host::close_write_descriptor(PIWriteDescriptor token, PIDescriptorHandle* out) {
    auto it = m_write_tokens.find(token);
    if (it == m_write_tokens.end()) return paramErr;
    auto text = serialize_descriptor(token->d);
    std::size_t items = token->d.items.size();
    m_write_tokens.erase(it);
    if (!out) return paramErr;
    *out = handle_from_bytes(std::vector<std::uint8_t>(text.begin(), text.end()));
    m_log.write("descriptor", {{"op", "close-write"}, {"items", std::to_string(items)}, {"result", *out ? "0" : "-108"}});
    // A null handle from handle_from_bytes becomes memFullErr.
    return *out ? noErr : memFullErr;
}

// ---- suites ------------------------------------------------------------------------------

SPErr filter_host::acquire_suite(const char* name, int32 version, const void** suite) {
    if (!name || !suite) return kSPBadParameterError;
    *suite = nullptr;
    std::string n(name);
    const auto& f = m_options.faults;
    SPErr e = kSPSuiteNotFoundError;
    bool injected = false;
    if (n == kPSDescriptorRegistrySuite && version == kPSDescriptorRegistrySuiteVersion) {
        if (f.registry_suite_fail) injected = true;
        else *suite = &m_registry_procs, e = 0;
    } else if (n == kPSActionDescriptorSuite && version == kPSActionDescriptorSuiteVersion) {
        if (f.descriptor_suite_fail) injected = true;
        else *suite = &m_action_procs, e = 0;
    } else if (n == kHuevaneEditorScriptSuite && version == kHuevaneEditorScriptSuiteVersion && m_script) {
        *suite = m_script->procs(), e = 0;
    }
    if (e == 0) ++m_suites[n + "/" + std::to_string(version)];
    std::vector<std::pair<std::string_view, std::string>> fields{
        {"op", "acquire"}, {"name", n}, {"version", std::to_string(version)}, {"result", std::to_string(e)}};
    if (injected) fields.emplace_back("injected", "1");
    m_log.write("suite", fields);
    return e;
}

SPErr filter_host::release_suite(const char* name, int32 version) {
    if (!name) return kSPBadParameterError;
    auto key = std::string(name) + "/" + std::to_string(version);
    auto it = m_suites.find(key);
    // Releasing more often than acquired fails instead of driving the count below zero.
    SPErr e = (it == m_suites.end() || it->second == 0) ? kSPBadParameterError : 0;
    if (e == 0) --it->second;
    m_log.write("suite", {{"op", "release"}, {"name", name}, {"version", std::to_string(version)},
                          {"result", std::to_string(e)}});
    return e;
}

// Fails only for a null out; the record stays in m_actions until freed.
SPErr filter_host::make_action_descriptor(PIActionDescriptor* out) {
    if (!out) return kSPBadParameterError;
    auto rec = std::make_unique<ActionDescriptorRecord>();
    rec->id = m_next_id++;
    *out = rec.get();
    m_actions.emplace(rec.get(), std::move(rec));
    return 0;
}

SPErr filter_host::free_action_descriptor(PIActionDescriptor d) {
    auto it = m_actions.find(d);
    if (it == m_actions.end()) return kSPBadParameterError;
    m_actions.erase(it);
    return 0;
}

SPErr filter_host::action_put(PIActionDescriptor d, const descriptor_item& item) {
    if (m_actions.count(d) == 0) return kSPBadParameterError;
    d->d.put(item);
    return 0;
}

// Finds the item by key, so unlike read tokens the order of calls does not matter.
SPErr filter_host::action_get(PIActionDescriptor d, DescriptorKeyID key, DescType type, const descriptor_item** out) {
    if (m_actions.count(d) == 0) return kSPBadParameterError;
    const auto* item = d->d.find(key);
    if (!item) return errMissingParameter;
    if (item->type != type) return errAEWrongDataType;
    *out = item;
    return 0;
}

SPErr filter_host::registry_register(const char* key, PIActionDescriptor d) {
    if (!key || m_actions.count(d) == 0) return kSPBadParameterError;
    if (auto code = m_options.faults.registry_register_fail) {
        m_log.write("registry", {{"op", "register"}, {"key", key}, {"result", std::to_string(*code)}, {"injected", "1"}});
        return *code;
    }
    // Stores a copy, so the plug-in may free its descriptor afterwards.
    m_registry[key] = d->d;
    m_log.write("registry", {{"op", "register"}, {"key", key}, {"items", std::to_string(d->d.items.size())},
                             {"result", "0"}});
    return 0;
}

SPErr filter_host::registry_erase(const char* key) {
    if (!key) return kSPBadParameterError;
    m_registry.erase(key);
    m_log.write("registry", {{"op", "erase"}, {"key", key}, {"result", "0"}});
    return 0;
}

// Hands out a fresh action descriptor copied from the stored one, which counts in leaks until
// freed; a missing key still succeeds with *out null.
SPErr filter_host::registry_get(const char* key, PIActionDescriptor* out) {
    if (!key || !out) return kSPBadParameterError;
    *out = nullptr;
    if (auto code = m_options.faults.registry_get_fail) {
        m_log.write("registry", {{"op", "get"}, {"key", key}, {"result", std::to_string(*code)}, {"injected", "1"}});
        return *code;
    }
    auto it = m_registry.find(key);
    if (it != m_registry.end()) {
        PIActionDescriptor d = nullptr;
        make_action_descriptor(&d);
        d->d = it->second;
        *out = d;
    }
    m_log.write("registry", {{"op", "get"}, {"key", key}, {"found", *out ? "1" : "0"}, {"result", "0"}});
    return 0;
}

// ---- accounting --------------------------------------------------------------------------

leak_report filter_host::leaks() const {
    leak_report r;
    auto data = reinterpret_cast<Handle>(m_data_slot);
    for (const auto& [h, rec] : m_handles)
        if (h != m_record.parameters && h != data && h != m_icc_handle && h != m_descriptor_params.descriptor)
            ++r.handles;
    r.buffers = static_cast<int>(m_buffers.size());
    r.descriptors = static_cast<int>(m_actions.size());
    r.tokens = static_cast<int>(m_read_tokens.size() + m_write_tokens.size());
    for (const auto& [name, count] : m_suites) r.suites += count;
    return r;
}

} // namespace huevane::host
