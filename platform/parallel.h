// Independent work over many items (the command-line tool's passes over
// thousands of listed files) spread over the machine's cores.
#pragma once
#include <cstddef>
#include <functional>

namespace sortivo {

// How many ranges forEachRange splits count items into, each of at least
// grain items but the last: known before the call, so that each range can
// write to a place of its own.
size_t rangesFor(size_t count, size_t grain);

// Calls work(k, begin, end) for the consecutive ranges that cover [0, count),
// each range taken by whichever thread comes to it first (the caller's too,
// so that on a busy machine no range waits for a thread that starts late),
// and returns once every range is done. An exception thrown by work is thrown again here,
// the lowest range's first.
void forEachRange(size_t count, size_t grain, const std::function<void(size_t k, size_t begin, size_t end)>& work);

}  // namespace sortivo
