#pragma once
// Faults the host can inject so that tests reach a plug-in's error paths. Given as
// --fault NAME[=VALUE] (repeatable) or in HUEVANE_HOST_FAULTS, comma-separated:
//
//   no-handle[=K]              newProc returns null from its K-th call on (default 1)
//   no-buffer[=K]              the buffer suite's allocateProc fails from its K-th call on
//   lock-fail=SEL              the handle lockProc returns null during selector SEL (* = all)
//   lock-throw=SEL             the handle lockProc throws during selector SEL (* = all)
//   missing-parameters=SEL     the record's parameter handle is null during selector SEL
//   missing-data=SEL           the data slot holds 0 during selector SEL
//   advance-error=K[:CODE]     the K-th advanceState returns CODE (default -108)
//   abort-after=N              abortProc answers true once N output tiles were delivered
//   zero-tile                  outTileWidth and outTileHeight are 0
//   no-big-document            no big-document data (16-bit rectangles only)
//   no-basic-suite             sSPBasic is null
//   no-descriptor-procs        descriptorParameters is null
//   descriptor-open-fail       openReadDescriptorProc gives no token
//   write-open-fail            openWriteDescriptorProc gives no token
//   descriptor-get-fail=K[:CODE]  the K-th descriptor get fails with CODE (default -1703)
//   registry-get-fail[=CODE]   the registry's Get fails (default kSPBadParameterError)
//   registry-register-fail[=CODE]  the registry's Register fails
//   suite-fail=registry|descriptor  AcquireSuite of that suite fails
//   shuffle-keys[=SEED]        getKeyProc yields the keys in a shuffled order
//   write-fail[=ROW]           writing the output fails before row ROW (default 1)
//   image-memory=BYTES         image buffers larger than BYTES cannot be had
//   interrupt=write|written    a Ctrl-C once the output's data is written, before it takes the
//                              old file's place (write) or just after (written)
//   swap-plugin=FILE           FILE is renamed over the plug-in file between its check and its load
//
// fault_help() gives the same list for --help.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/filter_api.h"

namespace huevane::host {

struct selector_set {
    bool all = false;
    std::set<int> selectors;
    bool contains(int s) const { return all || selectors.count(s) != 0; }
    bool empty() const { return !all && selectors.empty(); }
};

struct fault_plan {
    int no_handle_from = 0;  // 0: off
    int no_buffer_from = 0;
    selector_set lock_fail;
    selector_set lock_throw;
    selector_set missing_parameters;
    selector_set missing_data;
    int advance_error_at = 0;
    OSErr advance_error_code = memFullErr;
    int abort_after = -1;  // -1: off
    bool zero_tile = false;
    bool no_big_document = false;
    bool no_basic_suite = false;
    bool no_descriptor_procs = false;
    bool descriptor_open_fail = false;
    bool write_open_fail = false;
    int descriptor_get_fail_at = 0;
    OSErr descriptor_get_fail_code = errAEWrongDataType;
    std::optional<SPErr> registry_get_fail;
    std::optional<SPErr> registry_register_fail;
    bool registry_suite_fail = false;
    bool descriptor_suite_fail = false;
    std::optional<unsigned> shuffle_seed;
    int write_fail_row = -1;  // -1: off
    std::uint64_t image_memory = 0;  // 0: off
    enum class interrupt_at { none, write, written } interrupt = interrupt_at::none;
    std::string swap_plugin;  // empty: off
};

// The faults and what each does, one per line, for --help.
const char* fault_help();

// Adds one fault; false and *error for an unknown name or a bad value.
bool add_fault(std::string_view spec, fault_plan& plan, std::string* error);
// Adds every comma-separated fault of a list (the environment form).
bool add_fault_list(std::string_view list, fault_plan& plan, std::string* error);

} // namespace huevane::host
