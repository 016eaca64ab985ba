#include <windows.h>

#include "platform/lock.h"

namespace sortivo {

struct ThreadLock::State {
    State() { ::InitializeCriticalSection(&section); }
    ~State() { ::DeleteCriticalSection(&section); }
    CRITICAL_SECTION section;
};

ThreadLock::ThreadLock() : state_(std::make_unique<State>()) {}
ThreadLock::~ThreadLock() = default;
void ThreadLock::lock() { ::EnterCriticalSection(&state_->section); }
void ThreadLock::unlock() { ::LeaveCriticalSection(&state_->section); }

}  // namespace sortivo
