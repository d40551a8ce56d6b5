#include "tests/support/test_support.h"

#include <array>
#include <csignal>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace huevane::test {

const std::filesystem::path& temp_root() {
    static const std::filesystem::path root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "huevane-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(tmpl);
    }();
    return root;
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
    static std::atomic<int> counter{0};
    auto p = temp_root() / (prefix + "-" + std::to_string(counter++));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

child_result run_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    child_result r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (const auto& kv : extra_env) {
        auto name = kv.substr(0, kv.find('=') + 1);
        std::erase_if(env_store, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        env_store.push_back(kv);
    }
    std::vector<char*> envp, args;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(fds[0], buf.data(), buf.size())) > 0) r.out.append(buf.data(), size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
    return r;
}

std::string self_exe() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

file_size_limit::file_size_limit(unsigned long long bytes) {
    m_old_action = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_old_soft = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

file_size_limit::~file_size_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_old_soft);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_old_action);
}

std::vector<std::string> names_containing(const std::filesystem::path& dir, const std::string& part) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
}

std::string function_name_in(const std::string& text) {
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
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string w = (*it)[1].str();
        if (std::regex_search(w, camel) || std::regex_search(w, snake)) return w + ":";
    }
    return {};
}

} // namespace huevane::test
