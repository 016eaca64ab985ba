// A program started in the background with its output thrown away: the native
// tests kill sortivo in the middle of a run, the benchmark times it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace sortivo::test {

// argv[0] is the program's path. Throws when it cannot be started.
pid_t startQuietly(const std::vector<std::string>& argv);
// Waits for it; its exit code, or -1 when a signal ended it.
int waitFor(pid_t pid);

}  // namespace sortivo::test
