// The Windows builds run these passes on the caller's thread: their compiler's
// thread model has no std::thread, and nothing there waits on them.
#include "platform/parallel.h"

namespace sortivo {

size_t rangesFor(size_t count, size_t) { return count ? 1 : 0; }

void forEachRange(size_t count, size_t, const std::function<void(size_t, size_t, size_t)>& work) {
    if (count) work(0, 0, count);
}

}  // namespace sortivo
