/* The stack protector's guard and its failure, in place of libssp's own.
 * libssp seeds the guard through the CryptoAPI, whose provider loads crypt32
 * and user32 into every program as it starts (under Wine some 70 ms of a
 * bare program's start); RtlGenRandom gives the same randomness from
 * advapi32, which every program here imports anyway. With these defined the
 * linker takes nothing from libssp but its checked copies (memcpy_chk...).
 * Compiled without the stack protector: the guard changes under this file's
 * own constructor. */
#include <windows.h>
#include <ntsecapi.h>

/* Until it is seeded, and should the system give no randomness: a terminator
 * canary, whose zero, newline and 0xff stop string copies that run over. */
void *__stack_chk_guard = (void *)(UINT_PTR)0xff0a0000u;

/* The C run-time calls constructors before main and before a DLL's own
 * DllMain: no function that has read the guard is on the stack yet. */
static void __attribute__((constructor)) seedGuard(void) {
    void *guard = NULL;
    if (RtlGenRandom(&guard, sizeof guard) && guard != NULL) __stack_chk_guard = guard;
}

/* A smashed stack ends the process at once, as Windows' own check does: no
 * handler runs on a stack that can no longer be trusted. */
static __declspec(noreturn) void endSmashed(void) {
    TerminateProcess(GetCurrentProcess(), 0xC0000409u /* STATUS_STACK_BUFFER_OVERRUN */);
    for (;;) {
    }
}

__declspec(noreturn) void __stack_chk_fail(void) { endSmashed(); }
/* What a checked copy calls when its buffer is too small. */
__declspec(noreturn) void __chk_fail(void) { endSmashed(); }
