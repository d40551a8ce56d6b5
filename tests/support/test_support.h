#pragma once
// Helpers shared by the test binaries.
#include <filesystem>
#include <string>
#include <vector>

namespace huevane::test {

// The per-process temporary folder that XDG_DATA_HOME points at (made by the test main).
const std::filesystem::path& temp_root();

// A fresh, empty folder below temp_root().
std::filesystem::path make_temp_dir(const std::string& prefix = "t");

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// Result of running a child process: exit status and what it printed.
struct child_result {
    int exit_code = -1;   // exit status, or 128 + signal number when killed by a signal
    std::string out;      // standard output and standard error, merged
};

// Runs argv (no shell) with extra "NAME=value" entries added to the environment.
child_result run_child(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env = {});

// Path of the running test binary (for re-running it as a child in a special mode).
std::string self_exe();

// A full disk, for the scope: writes past `bytes` fail with EFBIG instead of raising
// SIGXFSZ, which is ignored meanwhile. The old limit and signal action come back after.
class file_size_limit {
public:
    explicit file_size_limit(unsigned long long bytes);
    ~file_size_limit();
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    unsigned long long m_old_soft = 0;
    void (*m_old_action)(int) = nullptr;
};

// The names in `dir` that contain `part`: left-over private files of a write.
std::vector<std::string> names_containing(const std::filesystem::path& dir, const std::string& part);

// The first piece of `text` that names a function of ours, for lines a person reads: a `::`,
// or a word at the start of a line or after a blank that is CamelCase or snake_case and stands
// directly before a colon ("ReadScriptParameters:", "load_settings:"). Empty when there is none.
std::string function_name_in(const std::string& text);

} // namespace huevane::test
