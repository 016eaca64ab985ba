#include <mutex>

#include "platform/lock.h"

namespace sortivo {

struct ThreadLock::State {
    std::recursive_mutex mutex;
};

ThreadLock::ThreadLock() : state_(std::make_unique<State>()) {}
ThreadLock::~ThreadLock() = default;
void ThreadLock::lock() { state_->mutex.lock(); }
void ThreadLock::unlock() { state_->mutex.unlock(); }

}  // namespace sortivo
