#pragma once
// The host's machine-readable call log: one event per line, the event name, then
// space-separated name=value fields. Values are percent-encoded (%XX) for bytes outside
// '!'..'~' and for '%' and '='; rectangles are top,left,bottom,right and plane ranges lo-hi.
// Each invocation appends, starting with a "session" line and ending with an "end" line.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/filter_api.h"

namespace huevane::host {

class call_log {
public:
    call_log() = default;
    explicit call_log(const std::string& path);  // empty path: logging off
    ~call_log();
    call_log(const call_log&) = delete;
    call_log& operator=(const call_log&) = delete;

    bool enabled() const { return m_file != nullptr; }
    // False when a file was named but cannot be written (the reason in error()); nothing is
    // logged then.
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    void write(std::string_view event, const std::vector<std::pair<std::string_view, std::string>>& fields);

private:
    std::FILE* m_file = nullptr;
    bool m_ok = true;
    std::string m_error;
};

std::string log_escape(std::string_view value);
std::string rect_text(const VRect& r);
std::string planes_text(int lo, int hi);
// 'wrp0' as wrp0 when the four characters are letters, digits or one of #_!, else 8 hex digits.
std::string code_text(uint32 code);

struct call_log_entry {
    std::string event;
    std::map<std::string, std::string> fields;

    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::string get(const std::string& name) const;
    long long number(const std::string& name, long long fallback = 0) const;
};

std::vector<call_log_entry> parse_call_log(const std::string& text);

} // namespace huevane::host
