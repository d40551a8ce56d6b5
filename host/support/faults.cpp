/*
 * Parses fault specifications of the form NAME[=VALUE] into a fault_plan and supplies the help
 * text that lists them. add_fault takes a single specification, and add_fault_list takes several
 * separated by commas. Numeric values go through to_number, which accepts only a whole decimal
 * string. Selector values and count-with-code values go through their own helpers. A fault with a
 * default sets that default before its value is parsed, so the plain name alone turns the fault
 * on.
 */
#include "host/support/faults.h"

#include <charconv>

namespace huevane::host {
namespace {

template <typename T>
bool to_number(std::string_view s, T& out) {
    // An empty string is refused before from_chars is called; the value must be consumed entirely,
    // so "3x" fails, and from_chars also refuses a leading '+' or spaces.
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool to_selectors(std::string_view s, selector_set& out) {
    if (s == "*") {
        out.all = true;
        return true;
    }
    int v = 0;
    // Selectors are limited to 0 through 32767; "*" sets all instead of adding a number.
    if (!to_number(s, v) || v < 0 || v > 32767) return false;
    out.selectors.insert(v);
    return true;
}

// "K" or "K:CODE"
template <typename Code>
bool to_count_and_code(std::string_view s, int& count, Code& code) {
    auto colon = s.find(':');
    // With no colon, substr(0, npos) is the whole string; the count must be at least 1, so "0" and
    // "0:5" are both refused.
    if (!to_number(s.substr(0, colon), count) || count < 1) return false;
    if (colon == std::string_view::npos) return true;
    // A colon with nothing after it, as in "2:", fails because to_number refuses an empty string;
    // "2:7" sets count 2 and code 7.
    return to_number(s.substr(colon + 1), code);
}

} // namespace

bool add_fault(std::string_view spec, fault_plan& plan, std::string* error) {
    auto eq = spec.find('=');
    // With no '=', find gives npos, so the name is the whole spec and the value is empty.
    auto name = spec.substr(0, eq);
    bool has_value = eq != std::string_view::npos;
    auto value = has_value ? spec.substr(eq + 1) : std::string_view{};
    bool ok = true;

    if (name == "no-handle") {
        // The default of 1 is set first so that "no-handle" alone means from the first call; a
        // given value then overwrites it.
        plan.no_handle_from = 1;
        ok = !has_value || (to_number(value, plan.no_handle_from) && plan.no_handle_from >= 1);
    } else if (name == "no-buffer") {
        plan.no_buffer_from = 1;
        ok = !has_value || (to_number(value, plan.no_buffer_from) && plan.no_buffer_from >= 1);
    } else if (name == "lock-fail") {
        ok = has_value && to_selectors(value, plan.lock_fail);
    } else if (name == "lock-throw") {
        ok = has_value && to_selectors(value, plan.lock_throw);
    } else if (name == "missing-parameters") {
        ok = has_value && to_selectors(value, plan.missing_parameters);
    } else if (name == "missing-data") {
        ok = has_value && to_selectors(value, plan.missing_data);
    } else if (name == "advance-error") {
        // advance-error needs a value; when no ":CODE" is given, its code stays at the plan's
        // default.
        ok = has_value && to_count_and_code(value, plan.advance_error_at, plan.advance_error_code);
    } else if (name == "abort-after") {
        // abort-after=0 is accepted, unlike the counts above, which must be at least 1.
        ok = has_value && to_number(value, plan.abort_after) && plan.abort_after >= 0;
    } else if (name == "zero-tile" && !has_value) {
        plan.zero_tile = true;
    } else if (name == "no-big-document" && !has_value) {
        plan.no_big_document = true;
    } else if (name == "no-basic-suite" && !has_value) {
        plan.no_basic_suite = true;
    } else if (name == "no-descriptor-procs" && !has_value) {
        plan.no_descriptor_procs = true;
    } else if (name == "descriptor-open-fail" && !has_value) {
        plan.descriptor_open_fail = true;
    } else if (name == "write-open-fail" && !has_value) {
        plan.write_open_fail = true;
    } else if (name == "descriptor-get-fail") {
        plan.descriptor_get_fail_at = 1;
        ok = !has_value || to_count_and_code(value, plan.descriptor_get_fail_at, plan.descriptor_get_fail_code);
    } else if (name == "registry-get-fail") {
        // The default code is used when no value is given; the optional is set either way, and
        // setting it is what turns the fault on.
        SPErr code = kSPBadParameterError;
        ok = !has_value || to_number(value, code);
        plan.registry_get_fail = code;
    } else if (name == "registry-register-fail") {
        SPErr code = kSPBadParameterError;
        ok = !has_value || to_number(value, code);
        plan.registry_register_fail = code;
    } else if (name == "suite-fail") {
        // A missing value is empty and matches neither name, so "suite-fail" alone is reported as
        // a bad value.
        if (value == "registry") plan.registry_suite_fail = true;
        else if (value == "descriptor") plan.descriptor_suite_fail = true;
        else ok = false;
    } else if (name == "write-fail") {
        plan.write_fail_row = 1;
        // Unlike no-handle, write-fail accepts a row of 0.
        ok = !has_value || (to_number(value, plan.write_fail_row) && plan.write_fail_row >= 0);
    } else if (name == "interrupt") {
        if (value == "write") plan.interrupt = fault_plan::interrupt_at::write;
        else if (value == "written") plan.interrupt = fault_plan::interrupt_at::written;
        else ok = false;
    } else if (name == "swap-plugin") {
        plan.swap_plugin = std::string(value);
        ok = has_value && !value.empty();
    } else if (name == "image-memory") {
        ok = has_value && to_number(value, plan.image_memory) && plan.image_memory > 0;
    } else if (name == "shuffle-keys") {
        unsigned seed = 1;
        // The seed is 1 unless one is given; parsing into an unsigned refuses "-1".
        ok = !has_value || to_number(value, seed);
        plan.shuffle_seed = seed;
    } else {
        // An unknown name returns at once with its own message, before reaching the shared
        // bad-value message below.
        if (error) *error = "unknown fault '" + std::string(spec) + "'";
        return false;
    }
    if (!ok && error) *error = "bad value in fault '" + std::string(spec) + "'";
    return ok;
}

const char* fault_help() {
    return "  no-handle[=K]                  newProc returns null from its K-th call on (default 1)\n"
           "  no-buffer[=K]                  the buffer suite's allocateProc fails from its K-th call on\n"
           "  lock-fail=SEL                  the handle lockProc returns null during selector SEL (* = all)\n"
           "  lock-throw=SEL                 the handle lockProc throws during selector SEL (* = all)\n"
           "  missing-parameters=SEL         the record's parameter handle is null during selector SEL\n"
           "  missing-data=SEL               the data slot holds 0 during selector SEL\n"
           "  advance-error=K[:CODE]         the K-th advanceState returns CODE (default -108)\n"
           "  abort-after=N                  abortProc answers true once N output tiles were delivered\n"
           "  zero-tile                      outTileWidth and outTileHeight are 0\n"
           "  no-big-document                no big-document data (16-bit rectangles only)\n"
           "  no-basic-suite                 sSPBasic is null\n"
           "  no-descriptor-procs            descriptorParameters is null\n"
           "  descriptor-open-fail           openReadDescriptorProc gives no token\n"
           "  write-open-fail                openWriteDescriptorProc gives no token\n"
           "  descriptor-get-fail=K[:CODE]   the K-th descriptor get fails with CODE (default -1703)\n"
           "  registry-get-fail[=CODE]       the registry's Get fails (default kSPBadParameterError)\n"
           "  registry-register-fail[=CODE]  the registry's Register fails\n"
           "  suite-fail=registry|descriptor AcquireSuite of that suite fails\n"
           "  shuffle-keys[=SEED]            getKeyProc yields the keys in a shuffled order\n"
           "  write-fail[=ROW]               writing the output fails before row ROW (default 1)\n"
           "  image-memory=BYTES             image buffers larger than BYTES cannot be had\n"
           "  interrupt=write|written        a Ctrl-C before the written output takes the old file's place, or just after\n"
           "  swap-plugin=FILE               FILE is renamed over the plug-in between its check and its load\n";
}

bool add_fault_list(std::string_view list, fault_plan& plan, std::string* error) {
    std::size_t pos = 0;
    // The loop runs while pos <= size so that the last item is read, whether it follows the final
    // comma or the list has no comma; an empty list makes one empty pass and returns true.
    while (pos <= list.size()) {
        auto comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        // Only spaces are trimmed, so "zero-tile, no-basic-suite" works, but a tab stays part of
        // the name.
        auto item = list.substr(pos, comma - pos);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        // Empty items from doubled or trailing commas are skipped; the first bad item stops the
        // list, and the faults before it stay in plan.
        if (!item.empty() && !add_fault(item, plan, error)) return false;
        pos = comma + 1;
    }
    return true;
}

} // namespace huevane::host
