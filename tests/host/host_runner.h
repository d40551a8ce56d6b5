#pragma once
// Running huevane-host as a child process in a folder of its own: the state folder, the
// call log and the probe plug-in's report live there, and each run starts with an empty
// call log and report.
#include <filesystem>
#include <string>
#include <vector>

#include "host/support/call_log.h"
#include "tests/support/test_support.h"

namespace huevane::test {

struct host_result {
    int exit_code = -1;
    std::string out;                               // standard output and error
    std::vector<huevane::host::call_log_entry> log;
    std::string report;                            // what the probe plug-in wrote

    // Entries of one event, optionally with one field equal to a value.
    std::vector<huevane::host::call_log_entry> events(const std::string& event, const std::string& field = {},
                                                      const std::string& value = {}) const {
        std::vector<huevane::host::call_log_entry> out_events;
        for (const auto& e : log)
            if (e.event == event && (field.empty() || e.get(field) == value)) out_events.push_back(e);
        return out_events;
    }
    // The result the plug-in returned for a selector (the last call of it); "" when not called.
    std::string selector_result(int selector) const {
        auto r = events("return", "selector", std::to_string(selector));
        return r.empty() ? std::string() : r.back().get("result");
    }
    bool called(int selector) const { return !events("call", "selector", std::to_string(selector)).empty(); }
};

inline host_result run_host(const std::string& exe, const std::filesystem::path& dir, std::vector<std::string> args,
                            std::vector<std::string> env = {}) {
    auto log_path = dir / "call.log";
    auto report_path = dir / "probe.txt";
    std::filesystem::remove(log_path);
    std::filesystem::remove(report_path);
    std::vector<std::string> argv{exe, "--state", (dir / "state").string(), "--call-log", log_path.string(), "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("PROBE_OUT=" + report_path.string());
    env.push_back("HUEVANE_ABOUT_STDOUT=1");
    auto child = run_child(argv, env);
    host_result r;
    r.exit_code = child.exit_code;
    r.out = std::move(child.out);
    r.log = huevane::host::parse_call_log(read_text(log_path));
    r.report = read_text(report_path);
    return r;
}

// run_host with a small disk of its own (a tmpfs of `bytes`, seen by the host's run alone) at
// the folder `disk`: a shell runs `prepare` there first ($DISK names the folder; "fill" takes
// its free room, so that writes fail with "No space left on device"), then the host, then
// `after`, whose output follows the host's after a line "--- after ---". exit_code is the
// host's, or 77 when no such disk could be made (only root may; the caller skips).
inline host_result run_host_on_small_disk(const std::string& exe, const std::filesystem::path& dir,
                                          const std::filesystem::path& disk, unsigned long long bytes,
                                          const std::string& prepare, const std::string& after,
                                          std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::filesystem::create_directories(disk);
    auto log_path = dir / "call.log";
    auto report_path = dir / "probe.txt";
    std::filesystem::remove(log_path);
    std::filesystem::remove(report_path);
    const std::string script = "DISK=$1; shift\n"
                               "fill() { cat /dev/zero >\"$DISK/.filler\" 2>/dev/null; }\n" +
                               prepare + "\n\"$@\"\nrc=$?\necho '--- after ---'\n" + after + "\nexit $rc\n";
    std::vector<std::string> argv{"/bin/sh", "-c", script, "sh", disk.string(), exe, "--state", (dir / "state").string(),
                                  "--call-log", log_path.string(), "--quiet"};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("PROBE_OUT=" + report_path.string());
    auto child = run_child_on_small_disk(argv, env, disk, bytes);
    host_result r;
    r.exit_code = child.exit_code;
    r.out = std::move(child.out);
    r.log = huevane::host::parse_call_log(read_text(log_path));
    r.report = read_text(report_path);
    return r;
}

} // namespace huevane::test
