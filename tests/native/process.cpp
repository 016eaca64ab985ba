#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
        if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [name, value] : env)
        if (value) vars.push_back(name + "=" + *value);

    std::vector<std::string> argv{SORTIVO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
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

}  // namespace sortivo::test
