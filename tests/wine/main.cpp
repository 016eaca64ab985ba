// The test programs run on one single-threaded apartment, as the host does.
#include <gtest/gtest.h>

#include "support.h"

namespace {
// A crash ends the program with its exception code at once, instead of
// waiting for Wine's debugger until the test's time runs out.
LONG WINAPI endOnCrash(EXCEPTION_POINTERS* e) {
    std::fprintf(stderr, "crashed: exception 0x%08lX at %p\n",
                 static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), e->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

int main(int argc, char** argv) {
    ::SetUnhandledExceptionFilter(endOnCrash);
    ::testing::InitGoogleTest(&argc, argv);
    wtest::ComApartment apartment;
    return RUN_ALL_TESTS();
}
