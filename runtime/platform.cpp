#include "runtime/platform.h"

#ifdef _WIN32
#include "platform/win32/platform_win32.h"

namespace sortivo::win32 {

Platform& thePlatform() {
    // Made after the system it runs on, so the table closes its files before
    // the system's file I/O goes.
    static SystemPlatform platform(theSystem());
    return platform;
}

}  // namespace sortivo::win32
#endif
