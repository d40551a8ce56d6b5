#pragma once
// Helpers shared by the test binaries.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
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

// This process's environment with the "NAME=value" entries of `extra` put in place of their
// names' own.
std::vector<std::string> merged_env(const std::vector<std::string>& extra);

// Runs argv (no shell) with extra "NAME=value" entries added to the environment.
child_result run_child(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env = {});

// Starts argv (no shell) in the background with extra "NAME=value" entries in its environment,
// its standard output written to `out` and its standard error to `err` (to `out` too when `err`
// is empty). The child's pid, or -1 when it could not be started; the caller waits for it.
pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  const std::filesystem::path& out, const std::filesystem::path& err = {});

// A small file system of its own (tmpfs of `bytes`) at the folder `dir`, for a full disk with
// its real reason ("No space left on device"). It is seen only by the process that mounts it
// and the children it starts afterwards (a mount namespace of their own), so nothing stays
// mounted when they end. False when the system does not allow it (only root may).
bool mount_small_disk(const std::filesystem::path& dir, unsigned long long bytes);

// run_child with a small disk at `disk_dir` for the child alone; exit code 77 when the disk
// could not be made (the caller skips).
child_result run_child_on_small_disk(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                     const std::filesystem::path& disk_dir, unsigned long long bytes);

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

// A program at the other end of the FIFO at `fifo`: a child process that waits in open() until
// the other side opens the FIFO, then writes (or reads) one byte and ends. What refuses the
// FIFO must leave it waiting there: even a probing open lets it go on, a writer to die of
// SIGPIPE once the probe closes, a reader to read an end that no one wrote. The constructor
// returns once the child waits (or throws after ten seconds); the destructor ends a child
// still there.
class fifo_peer {
public:
    enum class side { writer, reader };
    explicit fifo_peer(const std::filesystem::path& fifo, side s = side::writer);
    ~fifo_peer();
    fifo_peer(const fifo_peer&) = delete;
    fifo_peer& operator=(const fifo_peer&) = delete;

    // Whether the child is alive and still waits in its open() for the other side.
    bool waiting() const;
    // Opens the FIFO as the other side: a success when the child then passed its byte and
    // ended well, which it can only do if nothing released it before; else a failure that says
    // what it waited for. Every wait is bounded.
    testing::AssertionResult release();

private:
    std::filesystem::path m_fifo;
    side m_side;
    mutable int m_pid = -1;  // -1 once the child is waited for
    unsigned long m_device = 0, m_inode = 0;  // the FIFO the child waits on
};

// The first piece of `text` that names a function of ours, for lines a person reads: a `::`,
// or a word at the start of a line or after a blank that is CamelCase or snake_case and stands
// directly before a colon ("ReadScriptParameters:", "load_settings:"). Empty when there is none.
std::string function_name_in(const std::string& text);

} // namespace huevane::test
