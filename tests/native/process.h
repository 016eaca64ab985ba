// sortivo as a process: run it with arguments and environment, read back what
// it printed and how it ended.
#pragma once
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
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         const std::string& cwd = {}, bool closedInput = false);

}  // namespace sortivo::test
