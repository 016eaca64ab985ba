// The start of the sortivo process: its arguments as text, its platform, its
// two output streams.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "platform/path.h"

namespace sortivo::cli {
namespace {
// The two streams, each flushed before the other writes; whatever they keep
// goes out however the command ends, a failure that nothing caught included.
int runMain(const std::vector<std::wstring>& args, Platform& platform) {
    StdStream out(stdout), err(stderr);
    out.pairWith(err);
    try {
        return sortivoMain(args, platform, out, err);
    } catch (...) {
        out.flush();
        err.flush();
        throw;
    }
}
}  // namespace
}  // namespace sortivo::cli

#ifdef _WIN32
#include "runtime/platform.h"

// wmain: the arguments arrive as the UTF-16 the system holds them in.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    return sortivo::cli::runMain(args, sortivo::win32::thePlatform());
}
#else
#include <unistd.h>

#include "platform/portable/portable.h"

int main(int argc, char** argv) {
    using sortivo::portable::fromNativePath;
    // The program's folder plays the plug-in folder's part.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::wstring folder(sortivo::path::parentOf(fromNativePath(self)));
    sortivo::portable::NativeSystem system(folder.empty() ? L"." : folder);
    sortivo::SystemPlatform platform(system);

    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(fromNativePath(argv[i]));  // bytes that are no UTF-8 kept as they are
    return sortivo::cli::runMain(args, platform);
}
#endif
