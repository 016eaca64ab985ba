// sortivo as a process: run it with arguments and environment, read back what
// it printed and how it ended.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sortivo::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally (a signal)
    std::string out;
    std::string err;
};

// Runs the sortivo built beside these tests. env sets (a value) or removes
// (nullopt) variables of the test's own environment; HOME and XDG_CONFIG_HOME
// are left to the caller, so a test never reads the real user's rules.
// cwd, when not empty, is the working folder it starts in. Standard input
// is /dev/null, or closed when closedInput.
ProcessResult runSortivo(const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& env = {}, const std::string& cwd = {},
                         bool closedInput = false);

// sortivo started in the background, its standard output and error read
// together through a pipe, so that a test waits for the lines it prints.
class RunningSortivo {
public:
    // under, when given, is a command that runs the program (setpriv, say).
    RunningSortivo(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& env = {},
                   const std::vector<std::string>& under = {});
    ~RunningSortivo();  // kills it if it still runs
    RunningSortivo(const RunningSortivo&) = delete;
    RunningSortivo& operator=(const RunningSortivo&) = delete;
    // Reads until done(output) holds or the process ends; false when it did
    // not hold within timeoutMs (a bound on failure, not a wait that any
    // test's success depends on).
    bool waitUntil(const std::function<bool(const std::string&)>& done, int timeoutMs = 30000);
    bool waitFor(const std::string& text, int timeoutMs = 30000);
    // How often text appears in what was read so far.
    size_t count(const std::string& text) const;
    const std::string& output() const { return output_; }
    // Sends sig, reads to the end; the exit code, -1 for a signal's end.
    int stop(int sig);
    int wait();  // reads to the end; the exit code

private:
    bool readSome(int timeoutMs);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
    int exit_ = -2;
};

}  // namespace sortivo::test
