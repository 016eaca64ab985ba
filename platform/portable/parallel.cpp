#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace sortivo {

namespace {
// More threads than this gain nothing on these passes: the items are few
// thousand and the disk, not the processor, bounds what comes after.
constexpr size_t kMostThreads = 8;
}  // namespace

size_t rangesFor(size_t count, size_t grain) {
    if (count == 0) return 0;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t byGrain = std::max<size_t>(1, count / std::max<size_t>(grain, 1));  // none below grain
    return std::min({cores, kMostThreads, byGrain});
}

void forEachRange(size_t count, size_t grain, const std::function<void(size_t, size_t, size_t)>& work) {
    const size_t ranges = rangesFor(count, grain);
    if (ranges == 0) return;
    const size_t each = count / ranges, extra = count % ranges;
    std::vector<std::exception_ptr> failed(ranges);
    auto range = [&](size_t k) {
        // The first `extra` ranges take one item more.
        const size_t begin = k * each + std::min(k, extra);
        const size_t end = begin + each + (k < extra ? 1 : 0);
        try {
            work(k, begin, end);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    std::atomic<size_t> next{0};
    auto take = [&] {
        for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < ranges;) range(k);
    };
    std::vector<std::thread> threads;
    threads.reserve(ranges - 1);
    try {
        for (size_t t = 1; t < ranges; ++t) threads.emplace_back(take);
    } catch (const std::system_error&) {
        // Fewer threads, or none: the caller takes what they leave.
    }
    take();
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}

}  // namespace sortivo
