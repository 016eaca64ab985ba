// A lock that keeps the threads of this process apart. One implementation per
// build (platform/win32/, platform/portable/), as the logic may not use the
// compiler's own thread library: the DLL's toolchain has none.
#pragma once
#include <memory>

namespace sortivo {

// The thread that holds it may take it again.
class ThreadLock {
public:
    ThreadLock();
    ~ThreadLock();
    ThreadLock(const ThreadLock&) = delete;
    ThreadLock& operator=(const ThreadLock&) = delete;
    void lock();
    void unlock();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Holds a ThreadLock for its own lifetime.
class HeldLock {
public:
    explicit HeldLock(ThreadLock& lock) : lock_(lock) { lock_.lock(); }
    ~HeldLock() { lock_.unlock(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    ThreadLock& lock_;
};

}  // namespace sortivo
