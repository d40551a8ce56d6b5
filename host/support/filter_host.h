#pragma once
// The host side of the filter interface: the record and every callback suite a filter
// plug-in is handed, the document the filter works on, and the selector sequences of a host
// application (a new run, a repeated run, a replayed action, the about box).
//
// Pixel traffic: whenever a selector returns with, or advanceState is called with,
// non-empty in, out or mask rectangles, the host first commits the previous output buffer
// into the document, then delivers buffers for the requested rectangles with the requested
// plane ranges interleaved per pixel; the output buffer starts as a copy of the document.
// Input pixels outside the image follow inputPadding (pad value, edge replication, zeros or
// an error). At the end the committed document, limited to the filter rectangle and blended
// by the selection mask, is the result.
//
// Only one filter_host may exist at a time (the callbacks are plain C functions).
#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "host/support/call_log.h"
#include "host/support/descriptor.h"
#include "host/support/editor_script.h"
#include "host/support/faults.h"
#include "host/support/image_io.h"

namespace huevane::host {

enum class progress_display { off, automatic, always };

struct host_options {
    int tile_width = 512;
    int tile_height = 512;
    int row_pad = 0;                    // extra bytes at the end of every delivered row
    int32 max_space = 1 << 30;          // maxSpace offered to the plug-in
    std::optional<VRect> filter_rect;   // default: the mask's bounds, else the whole image
    std::optional<int16> image_mode;    // default: from the document's planes and depth
    progress_display progress = progress_display::automatic;
    fault_plan faults;
    // The editor script suite is offered only with a script (the editor is then scripted).
    std::optional<std::string> editor_script;
};

struct leak_report {
    int handles = 0;
    int buffers = 0;
    int descriptors = 0;  // action descriptors not freed
    int tokens = 0;       // read or write descriptors not closed
    int suites = 0;       // suite acquisitions not released
    bool any() const { return handles || buffers || descriptors || tokens || suites; }
};

// Called from a signal handler: the next abortProc answers true.
void request_abort();

class filter_host {
public:
    filter_host(host_options options, call_log& log);
    ~filter_host();
    filter_host(const filter_host&) = delete;
    filter_host& operator=(const filter_host&) = delete;

    // The document (1 to 4 channels, 8/16/32 bits) with an optional selection mask: a gray
    // image of the same size, any depth, delivered to the plug-in as 8-bit samples.
    bool set_document(image doc, std::optional<image> mask, std::string* error);
    // A 16-bit document read from a file is kept as the file's samples, its host samples made
    // again on the first call. After take_result there is no original, nor in a run that
    // works on the file's samples (see works_on_file_samples): then it is empty.
    const image& original() const;
    // The filtered document: the committed pixels inside the filter rectangle, blended with
    // the original by the mask.
    image result() const;
    // The same, taking the host's buffers instead of copying them (the host is done with them).
    // From a run on the file's samples it holds those only (no host samples): what
    // write_image takes.
    image take_result();
    // A whole 16-bit image read from a file, filtered without a mask, is one image in memory:
    // the file's samples, turned into host samples when delivered and back when committed (a
    // committed sample whose host value is the file sample's keeps that sample).
    bool works_on_file_samples() const { return m_file_work; }
    VRect filter_rect() const { return m_filter_rect; }
    int16 image_mode() const { return m_record.imageMode; }

    // Session state carried between runs.
    void set_parameters(const std::optional<std::vector<std::uint8_t>>& bytes);
    void set_data(const std::optional<std::vector<std::uint8_t>>& bytes);
    std::optional<std::vector<std::uint8_t>> parameters() const;  // the record's parameter handle
    std::optional<std::vector<std::uint8_t>> data() const;        // the handle in the data slot
    std::map<std::string, descriptor>& registry() { return m_registry; }

    // The scripting descriptor handed to the plug-in and the play mode.
    void set_descriptor(const std::optional<descriptor>& d, int16 play_info);
    // The descriptor the record holds (what the plug-in recorded at Finish), if any.
    std::optional<descriptor> current_descriptor() const;

    // One selector with the current record; returns the plug-in's result.
    int16 call_selector(PluginMainProc entry, int16 selector);
    // 1 (when with_parameters), 2, 3, 4 while rectangles are requested, 5. Stops at the first
    // error; Finish runs only after a successful Start.
    int16 run(PluginMainProc entry, bool with_parameters);
    int16 about(PluginMainProc entry);

    // The record, for tests that drive single selectors.
    FilterRecord& record() { return m_record; }
    std::intptr_t& data_slot() { return m_data_slot; }

    leak_report leaks() const;
    // Whether the run was stopped because the plug-in kept asking for the same rectangles:
    // the same request this many times in a row, with no progress reported between.
    bool stalled() const { return m_stalled; }
    static constexpr int max_same_requests() { return 256; }
    // Failures the editor script reported (failed expectations, unwritable screenshots).
    int editor_script_failures() const { return m_script ? m_script->failures() : 0; }

    // ---- callback implementations (public for the C trampolines) -------------------------
    Handle new_handle(int32 size, bool injectable);
    void dispose_handle(Handle h);
    int32 handle_size(Handle h);
    OSErr set_handle_size(Handle h, int32 size);
    Ptr lock_handle(Handle h);
    void unlock_handle(Handle h);
    OSErr allocate_buffer(int32 size, BufferID* id);
    Ptr lock_buffer(BufferID id);
    void unlock_buffer(BufferID id);
    void free_buffer(BufferID id);
    int32 buffer_space() const { return m_record.maxSpace; }
    OSErr advance_state();
    Boolean test_abort();
    void progress(int32 done, int32 total);

    PIReadDescriptor open_read_descriptor(PIDescriptorHandle h, DescriptorKeyIDArray keys);
    OSErr close_read_descriptor(PIReadDescriptor token);
    Boolean get_key(PIReadDescriptor token, DescriptorKeyID* key, DescType* type, int32* flags);
    OSErr get_value(PIReadDescriptor token, DescType type, void* out);
    PIWriteDescriptor open_write_descriptor();
    OSErr close_write_descriptor(PIWriteDescriptor token, PIDescriptorHandle* out);
    OSErr put_value(PIWriteDescriptor token, const descriptor_item& item);

    SPErr acquire_suite(const char* name, int32 version, const void** suite);
    SPErr release_suite(const char* name, int32 version);
    SPErr make_action_descriptor(PIActionDescriptor* out);
    SPErr free_action_descriptor(PIActionDescriptor d);
    SPErr action_put(PIActionDescriptor d, const descriptor_item& item);
    SPErr action_get(PIActionDescriptor d, DescriptorKeyID key, DescType type, const descriptor_item** out);
    SPErr registry_register(const char* key, PIActionDescriptor d);
    SPErr registry_erase(const char* key);
    SPErr registry_get(const char* key, PIActionDescriptor* out);

private:
    // A delivered buffer. Its memory is kept from request to request (tiles are mostly of one
    // size), and never cleared as a whole: fill writes every byte of it.
    struct delivered {
        std::unique_ptr<std::uint8_t[]> storage;
        std::size_t capacity = 0;
        std::size_t size = 0;  // 0: nothing delivered
        std::uint8_t* data() { return storage.get(); }
        const std::uint8_t* data() const { return storage.get(); }
        VRect rect{0, 0, 0, 0};
        int lo = 0, hi = -1;
        int32 row_bytes = 0;
    };

    void setup_record();
    void finish_result(image& out) const;
    OSErr deliver(const char* via);
    void commit_output();
    OSErr fill(const VRect& rect, int lo, int hi, Fixed rate, int16 padding, bool from_mask, bool is_output,
               delivered& out);
    bool requests_pending() const;
    Handle handle_from_bytes(const std::vector<std::uint8_t>& bytes);
    std::optional<std::vector<std::uint8_t>> bytes_of(Handle h) const;
    bool known_handle(Handle h) const;
    void draw_progress(int32 done, int32 total);
    void end_progress();

    host_options m_options;
    call_log& m_log;

    FilterRecord m_record{};
    BigDocumentStruct m_big{};
    PlatformData m_platform{};
    HandleProcs m_handle_procs{};
    BufferProcs m_buffer_procs{};
    ReadDescriptorProcs m_read_procs{};
    WriteDescriptorProcs m_write_procs{};
    PIDescriptorParameters m_descriptor_params{};
    SPBasicSuite m_basic{};
    PSActionDescriptorProcs m_action_procs{};
    PSDescriptorRegistryProcs m_registry_procs{};
    std::intptr_t m_data_slot = 0;

    std::map<HandleRecord*, std::unique_ptr<HandleRecord>> m_handles;
    std::map<BufferRecord*, std::unique_ptr<BufferRecord>> m_buffers;
    std::map<ReadDescriptorRecord*, std::unique_ptr<ReadDescriptorRecord>> m_read_tokens;
    std::map<WriteDescriptorRecord*, std::unique_ptr<WriteDescriptorRecord>> m_write_tokens;
    std::map<ActionDescriptorRecord*, std::unique_ptr<ActionDescriptorRecord>> m_actions;
    std::map<std::string, int> m_suites;
    std::map<std::string, descriptor> m_registry;
    std::unique_ptr<editor_script> m_script;
    std::uint64_t m_next_id = 1;

    // The document as given. A 16-bit document with the file's samples keeps only those: its
    // host samples become the plug-in's working copy, and the original's follow from the file's.
    mutable image m_original;
    image m_work;
    bool m_file_work = false;
    std::vector<std::uint8_t> m_mask;  // 8-bit, image-sized; empty without a selection
    std::vector<std::uint8_t> m_mask_preview;  // the mask over the filter rectangle, for Prepare
    VRect m_filter_rect{0, 0, 0, 0};
    Handle m_icc_handle = nullptr;

    delivered m_in, m_out, m_mask_data;
    bool m_out_pending = false;

    int m_selector = -1;
    int m_new_handle_calls = 0;
    int m_allocate_calls = 0;
    int m_advance_calls = 0;
    int m_tiles_delivered = 0;
    int m_abort_calls = 0;
    int m_descriptor_gets = 0;

    std::string m_last_request;
    int m_same_requests = 0;
    int32 m_last_progress = -1;
    bool m_stalled = false;

    std::chrono::steady_clock::time_point m_run_start{};
    int m_progress_shown = -1;
};

} // namespace huevane::host
