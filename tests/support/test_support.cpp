/*
 * Gives the test binaries shared plumbing: scratch folders below one per-process root, whole-file
 * reads and writes, and child processes run with a merged environment. It also provides a private
 * tmpfs for out-of-space runs, a scoped file-size limit and a FIFO partner process. The capturing
 * runner forks, optionally mounts the small disk in the child alone, execs, then reads the merged
 * output to its end before reaping. A fifo_peer starts a child blocked in open() on a FIFO and
 * remembers that FIFO's device and inode. Its release() opens the other side only while that same
 * FIFO is in place and the child still waits.
 */
#include "tests/support/test_support.h"

#include <array>
#include <csignal>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace huevane::test {

const std::filesystem::path& temp_root() {
    // Built once, on the first call, as a function-local static. mkdtemp replaces the trailing
    // XXXXXX in place, which is why the template is a writable std::string. If it throws, the next
    // call tries again.
    static const std::filesystem::path root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "huevane-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(tmpl);
    }();
    return root;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
    // The counter is shared by every prefix, so names do not repeat within a process: the default
    // prefix gives t-0, t-1 and so on. remove_all empties whatever already sits at that path.
    static std::atomic<int> counter{0};
    auto p = temp_root() / (prefix + "-" + std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

std::string read_text(const std::filesystem::path& p) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string
    // rather than an exception, and the /proc probes below rely on that once a process is gone.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

bool mount_small_disk(const std::filesystem::path& dir, unsigned long long bytes) {
    // Gives this process its own mount namespace for good, which is why run() calls this only in
    // the forked child.
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Private first: a mount made here must not reach the namespace the tests share.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    return ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& kv : extra) {
        // The name keeps its '=', so "HOME=/x" removes "HOME=..." but not "HOMEDIR=...". Removing
        // before appending leaves one entry per name, and the later of two extras with the same
        // name wins.
        const auto name = kv.substr(0, kv.find('=') + 1);
        std::erase_if(env, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env.push_back(kv);
    }
    return env;
}

pid_t spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                  const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<std::string> env = merged_env(extra_env);
    std::vector<std::string> argv_copy = argv;
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so an empty err copies the already opened fd 1 onto fd
    // 2 and both streams land in out.
    if (err.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path, with no PATH search. Any nonzero return is reported as
    // -1.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

namespace {

child_result run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                 const std::filesystem::path* disk_dir, unsigned long long disk_bytes) {
    child_result r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    std::vector<std::string> env_store = merged_env(extra_env);
    std::vector<char*> envp, args;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The mount is made after fork, so the test process keeps its own mounts. Exit code 77
        // tells the caller to skip.
        if (disk_dir && !mount_small_disk(*disk_dir, disk_bytes)) ::_exit(77);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closed its write end first: read() returns 0 only once no write end is open, so
    // keeping it would block this loop after the child ends.
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(fds[0], buf.data(), buf.size())) > 0) r.out.append(buf.data(), size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit reports its status. A child killed by a signal maps to 128 plus the signal
    // number, so SIGKILL (9) gives 137.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
    return r;
}

} // namespace

child_result run_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    return run(argv, extra_env, nullptr, 0);
}

child_result run_child_on_small_disk(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                     const std::filesystem::path& disk_dir, unsigned long long bytes) {
    return run(argv, extra_env, &disk_dir, bytes);
}

std::string self_exe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

file_size_limit::file_size_limit(unsigned long long bytes) {
    // The signal is ignored before the limit drops, so no write in between can raise it. The
    // previous action is kept for the destructor.
    m_old_action = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes and the hard limit stays. A soft value above the hard one makes
    // setrlimit fail, and the constructor throws.
    m_old_soft = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

file_size_limit::~file_size_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The limit comes back before the signal action does, so a write between the two cannot raise
    // SIGXFSZ under the restored action.
    limit.rlim_cur = static_cast<rlim_t>(m_old_soft);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_old_action);
}

std::vector<std::string> names_containing(const std::filesystem::path& dir, const std::string& part) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty result instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
}

namespace {

// What the process waits on in the kernel: "wait_for_partner" is a FIFO's open.
bool waits_in_fifo_open(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (read_text(proc + "/wchan") == "wait_for_partner") return true;
    // Where the kernel hides the symbol: the system call it is in (openat, or open).
    const std::string call = read_text(proc + "/syscall");
    return call.starts_with("257 ") || call.starts_with("2 ");
}

} // namespace

fifo_peer::fifo_peer(const std::filesystem::path& fifo, side s) : m_fifo(fifo), m_side(s) {
    // The child does one blocking open as its side, then passes one byte: a writer writes 'w', and
    // a reader must read exactly 'w'. Exit 3 covers a failed open, a short transfer or an end of
    // file.
    const pid_t pid = ::fork();
    if (pid == 0) {
        char byte = 'w';
        const int fd = ::open(fifo.c_str(), s == side::writer ? O_WRONLY : O_RDONLY);
        const bool passed = fd >= 0 && (s == side::writer ? ::write(fd, &byte, 1) : ::read(fd, &byte, 1)) == 1;
        ::_exit(passed && byte == 'w' ? 0 : 3);
    }
    m_pid = pid;
    if (pid < 0) throw std::runtime_error("fork failed");
    // Device and inode identify this FIFO, so release() can tell it from whatever later takes its
    // name. lstat does not follow a symbolic link put there.
    struct stat st {};
    if (::lstat(fifo.c_str(), &st) == 0) {
        m_device = st.st_dev;
        m_inode = st.st_ino;
    }
    // Tens of seconds at most: a loaded machine may be slow to start the child.
    for (int i = 0; i < 3000 && !waiting(); ++i) ::usleep(10'000);
    if (!waiting()) throw std::runtime_error("the FIFO's other side does not wait in open()");
}

fifo_peer::~fifo_peer() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

bool fifo_peer::waiting() const {
    if (m_pid <= 0) return false;
    int status = 0;
    // 0 means the child still runs. Any other result, its pid once it has ended or -1 on error,
    // marks it as gone; that is why m_pid is mutable in this const method.
    if (::waitpid(m_pid, &status, WNOHANG) != 0) {
        m_pid = -1;
        return false;
    }
    return waits_in_fifo_open(m_pid);
}

testing::AssertionResult fifo_peer::release() {
    const char* child = m_side == side::writer ? "writer" : "reader";
    const std::string peer = std::string("the FIFO's ") + child + " at " + m_fifo.string();
    // A child let go before has passed its byte or died of it: opening the FIFO now would wait
    // for a partner that never comes.
    if (!waiting()) return testing::AssertionFailure() << peer << " no longer waited in open(): something let it go";
    // Every wait below is bounded: a FIFO replaced since (the child waits on the old one) or a
    // child that hangs is a failure that says so, not a test held until ctest's timeout. The
    // bound leaves room for a loaded machine; a sound release takes microseconds.
    constexpr int k_bound_ms = 10'000;
    // The one the child waits on, not what took its name since: opening that could block, or
    // write into a file under test.
    struct stat now {};
    if (::lstat(m_fifo.c_str(), &now) != 0 || !S_ISFIFO(now.st_mode) || now.st_dev != m_device ||
        now.st_ino != m_inode) {
        return testing::AssertionFailure() << peer << " waits on a FIFO no longer there: the name was taken since";
    }
    // Non-blocking: a reader's open never waits, a writer's fails at once without a reader.
    const int fd = ::open(m_fifo.c_str(), (m_side == side::writer ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return testing::AssertionFailure() << peer << ": its other side could not be opened (" << std::strerror(errno)
                                           << ")";
    }
    char byte = 'w';
    bool passed = false;
    // Writer child: wait up to k_bound_ms for its byte and check that it is 'w'. Reader child:
    // write the 'w' it expects.
    if (m_side == side::writer) {
        pollfd in{fd, POLLIN, 0};
        passed = ::poll(&in, 1, k_bound_ms) == 1 && ::read(fd, &byte, 1) == 1 && byte == 'w';
    } else {
        passed = ::write(fd, &byte, 1) == 1;
    }
    ::close(fd);
    int status = 0;
    bool ended = false;
    // The child is reaped in 10 ms steps, about a thousand checks at most. The loop is skipped
    // when no byte passed, so such a child is killed below at once.
    for (int waited = 0; passed && waited <= k_bound_ms && !ended; waited += 10) {
        ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
        if (!ended) ::usleep(10'000);
    }
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    if (!passed) {
        return testing::AssertionFailure()
               << peer << (m_side == side::writer ? " passed no byte" : " was passed no byte") << " within "
               << k_bound_ms / 1000 << " s of its release (was the FIFO replaced while it waited?)";
    }
    if (!ended) {
        return testing::AssertionFailure() << peer << " did not end within " << k_bound_ms / 1000
                                           << " s of passing its byte";
    }
    // The child's own verdict: it exits 0 only when its byte passed as 'w'. Otherwise the raw wait
    // status is printed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << peer << " ended badly (status " << status << ")";
    return testing::AssertionSuccess();
}

std::string function_name_in(const std::string& text) {
    // A `::` wins over any word match. The result runs from just after the last space, tab or
    // newline before it through the colons, so "warning: fenk::gl::shader::load failed" gives
    // "fenk::", and "(huevane::grade)" keeps its bracket as "(huevane::".
    const auto colons = text.find("::");
    if (colons != std::string::npos) {
        const auto blank = text.find_last_of(" \t\n", colons);
        const std::size_t from = blank == std::string::npos ? 0 : blank + 1;
        return text.substr(from, colons + 2 - from);
    }
    // A word after a blank, not inside a path or a temporary name ("/tmp/t-aBcDeF: ...").
    static const std::regex word(R"((?:^|[ \t(\['"])([A-Za-z_][A-Za-z0-9_]*):)", std::regex::multiline);
    static const std::regex camel("[a-z][A-Z]");
    static const std::regex snake("[A-Za-z0-9]_[A-Za-z0-9]");
    // Matches are tried in text order and the first identifier-like word is returned with its
    // colon. "my_photo.png:" gives no candidate, because the word before its colon is "png", which
    // follows a dot.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string w = (*it)[1].str();
        if (std::regex_search(w, camel) || std::regex_search(w, snake)) return w + ":";
    }
    return {};
}

} // namespace huevane::test
