/*
 * Starts the sortivo executable with a chosen argument list and environment, and collects what it
 * prints and how it ends. The one-shot path spawns it, waits for it and then reads its output back
 * from files. The background path reads a pipe piece by piece into one growing text, which the
 * waiting and counting methods search. Its exit code is collected at most once and kept, so later
 * calls and the destructor can tell whether the process is still theirs to signal and wait for.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support.h"

extern char** environ;

namespace sortivo::test {

ProcessResult runSortivo(const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env, const std::string& cwd,
                         bool closedInput) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // The name ends at the first '=', so "A=b=c" is compared as "A". A variable named in env
        // is left out here, then added back below only if it has a value.
        if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [name, value] : env)
        if (value) vars.push_back(name + "=" + *value);

    std::vector<std::string> argv{SORTIVO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv and vars, so neither vector may change before
    // the spawn.
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : vars) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);

    // Output to files rather than pipes: nothing to drain while it runs.
    TempDir dir;
    const std::string out = dir.file("out"), err = dir.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With 0 closed, the opens below still leave it closed: a spawn action moves the file it
    // opened to the number asked for.
    if (closedInput)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    // A signal can interrupt the wait, and status is filled in only once it succeeds.
    while (::waitpid(pid, &status, 0) < 0) {
    }

    ProcessResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto text = [](const std::string& path) {
        const auto bytes = readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    r.out = text(out);
    r.err = text(err);
    return r;
}

namespace {
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [name, value] : env)
        if (value) vars.push_back(name + "=" + *value);
    return vars;
}
}  // namespace

RunningSortivo::RunningSortivo(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env,
                               const std::vector<std::string>& under) {
    std::vector<std::string> vars = environmentWith(env);
    std::vector<std::string> argv = under;
    argv.push_back(SORTIVO_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (std::string& s : argv) a.push_back(s.data());
    for (std::string& s : vars) e.push_back(s.data());
    a.push_back(nullptr);
    e.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, except the copies made as 1 and 2. The
    // write end here is closed after the spawn, since reading meets the end only when no writer is
    // left.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // Searches PATH, so under may begin with a bare command name.
    const int rc = posix_spawnp(&pid_, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
    // The destructor does not run when a constructor throws, so the read end is closed here.
    if (rc != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

RunningSortivo::~RunningSortivo() {
    // -2 means the exit code is not collected yet. Once it is, the pid may belong to another
    // process and must not be signalled.
    if (exit_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

bool RunningSortivo::readSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout also returns true: only the end of the output gives false, and the caller checks
    // its own deadline.
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;  // the process has ended
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

// The deadline is fixed at the start, so each read gets only the rest: output after 12000 of 30000
// ms leaves 18000.
bool RunningSortivo::waitUntil(const std::function<bool(const std::string&)>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(output_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return done(output_);
    }
    return true;
}

bool RunningSortivo::waitFor(const std::string& text, int timeoutMs) {
    return waitUntil([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeoutMs);
}

size_t RunningSortivo::count(const std::string& text) const {
    size_t n = 0;
    // Matches do not overlap: "aa" is counted twice in "aaaa".
    for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
    return n;
}

int RunningSortivo::stop(int sig) {
    if (exit_ == -2) ::kill(pid_, sig);
    return wait();
}

int RunningSortivo::wait() {
    if (exit_ != -2) return exit_;
    // Emptying the pipe comes before waiting, as a child blocked on a full pipe would never exit.
    while (readSome(-1)) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
}

}  // namespace sortivo::test
