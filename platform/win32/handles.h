// Owners of the Win32 and automation resources that the platform layer, the
// toolkit, the COM face, the host and the tests hold:
//   - UniqueAny aliases for kernel, registry, search, module, activation-context,
//     LocalAlloc, GDI, icon, window and device-context handles; the calls that
//     free them appear only here, in `release` and the traits below;
//   - Bstr and Variant, which own a BSTR and a VARIANT (SysFreeString and
//     VariantClear appear only in them), and SafeArrayLock, which keeps a
//     SAFEARRAY's data locked while it lives (the array is its caller's);
//   - ComPtr for COM interface pointers, under this namespace.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_any.h"

namespace sortivo::win32 {

using Microsoft::WRL::ComPtr;

using sortivo::UniqueAny;

using sortivo::FreeTraits;

// The release calls, each as the owners' traits call it.
namespace release {
inline bool closeKey(HKEY h) { return ::RegCloseKey(h) == ERROR_SUCCESS; }
inline bool findClose(HANDLE h) { return ::FindClose(h) != 0; }
inline bool freeLibrary(HMODULE h) { return ::FreeLibrary(h) != 0; }
inline bool releaseActCtx(HANDLE h) {
    ::ReleaseActCtx(h);
    return true;
}
inline bool localFree(HLOCAL h) { return ::LocalFree(h) == nullptr; }
template <class T>
bool deleteObject(T h) {
    return ::DeleteObject(h) != 0;
}
inline bool destroyIcon(HICON h) { return ::DestroyIcon(h) != 0; }
// The window may already be gone, destroyed by its owner or the user.
inline bool destroyWindow(HWND h) { return !::IsWindow(h) || ::DestroyWindow(h); }
inline bool releaseScreenDc(HDC h) { return ::ReleaseDC(nullptr, h) != 0; }
inline bool deleteDc(HDC h) { return ::DeleteDC(h) != 0; }
inline bool releaseMutex(HANDLE h) { return ::ReleaseMutex(h) != 0; }
inline bool unmapView(void* view) { return ::UnmapViewOfFile(view) != 0; }
}  // namespace release

// A handle whose one none is INVALID_HANDLE_VALUE, freed by Free.
template <bool (*Free)(HANDLE)>
struct InvalidIsNoneTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static bool free(Handle h) { return Free(h); }
};
// A kernel handle: CreateFile gives INVALID_HANDLE_VALUE for none, CreateEvent,
// CreateThread and CreateMutex give null, and neither is ever a real one.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static bool isNone(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static bool free(Handle h) { return ::CloseHandle(h) != 0; }
};
using UniqueHandle = UniqueAny<KernelHandleTraits>;
using UniqueHkey = UniqueAny<FreeTraits<HKEY, release::closeKey>>;
// FindFirstFile's search handle.
using UniqueFind = UniqueAny<InvalidIsNoneTraits<release::findClose>>;
using UniqueLibrary = UniqueAny<FreeTraits<HMODULE, release::freeLibrary>>;
// CreateActCtx's context.
using UniqueActCtx = UniqueAny<InvalidIsNoneTraits<release::releaseActCtx>>;
// Memory that a system call allocated for the caller (FormatMessage's
// FORMAT_MESSAGE_ALLOCATE_BUFFER).
using UniqueLocal = UniqueAny<FreeTraits<HLOCAL, release::localFree>>;
// A GDI object (font, brush, pen, bitmap) that this code created.
template <class T>
using GdiObject = UniqueAny<FreeTraits<T, release::deleteObject<T>>>;
using UniqueIcon = UniqueAny<FreeTraits<HICON, release::destroyIcon>>;
// A window that this code created and destroys.
using UniqueWindow = UniqueAny<FreeTraits<HWND, release::destroyWindow>>;
// The screen's device context, GetDC(nullptr).
using UniqueScreenDc = UniqueAny<FreeTraits<HDC, release::releaseScreenDc>>;
// A device context made by CreateCompatibleDC or CreateDC.
using UniqueMemoryDc = UniqueAny<FreeTraits<HDC, release::deleteDc>>;
// The ownership of a mutex that this thread waited for; the mutex's own
// handle is kept by a UniqueHandle that outlives this owner.
using UniqueMutexOwnership = UniqueAny<FreeTraits<HANDLE, release::releaseMutex>>;
// A view of a file mapping (MapViewOfFile).
using UniqueView = UniqueAny<FreeTraits<void*, release::unmapView>>;

inline UniqueScreenDc screenDc() { return UniqueScreenDc(::GetDC(nullptr)); }

class Bstr {
public:
    Bstr() = default;
    // Always a real string, also when s is empty.
    explicit Bstr(std::wstring_view s)
        : b_(::SysAllocStringLen(s.empty() ? L"" : s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) {
            reset();
            b_ = std::exchange(o.b_, nullptr);
        }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { reset(); }

    static Bstr attach(BSTR b) {
        Bstr r;
        r.b_ = b;
        return r;
    }
    BSTR get() const { return b_; }
    BSTR* out() {
        reset();
        return &b_;
    }
    // For an [in, out] argument: the callee may free the string and store another.
    BSTR* inOut() { return &b_; }
    BSTR release() { return std::exchange(b_, nullptr); }
    void reset() {
        if (b_) ::SysFreeString(b_);
        b_ = nullptr;
    }
    std::wstring str() const { return b_ ? std::wstring(b_, ::SysStringLen(b_)) : std::wstring(); }
    static std::wstring str(BSTR b) { return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring(); }

private:
    BSTR b_ = nullptr;
};

// Stores text into a caller's [in, out] BSTR: the old string is freed, the new
// one belongs to the caller. Throws nothing; false when out of memory.
inline bool assignBstr(BSTR* target, std::wstring_view value) {
    Bstr fresh(value);
    if (!fresh.get()) return false;
    Bstr old = Bstr::attach(*target);
    *target = fresh.release();
    return true;
}

class Variant {
public:
    Variant() { ::VariantInit(&v_); }
    explicit Variant(std::wstring_view s) : Variant() {
        V_VT(&v_) = VT_BSTR;
        V_BSTR(&v_) = Bstr(s).release();
    }
    Variant(Variant&& o) noexcept : v_(o.v_) { ::VariantInit(&o.v_); }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            clear();
            v_ = o.v_;
            ::VariantInit(&o.v_);
        }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { clear(); }

    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* out() {
        clear();
        return &v_;
    }
    VARTYPE vt() const { return V_VT(&v_); }
    void clear() { ::VariantClear(&v_); }

private:
    VARIANT v_;
};

// The data of a SAFEARRAY, locked while this lives.
class SafeArrayLock {
public:
    explicit SafeArrayLock(SAFEARRAY* sa) : sa_(sa) {
        if (FAILED(::SafeArrayAccessData(sa_, &data_))) {
            sa_ = nullptr;
            data_ = nullptr;
        }
    }
    SafeArrayLock(const SafeArrayLock&) = delete;
    SafeArrayLock& operator=(const SafeArrayLock&) = delete;
    ~SafeArrayLock() {
        if (sa_) ::SafeArrayUnaccessData(sa_);
    }
    void* data() const { return data_; }

private:
    SAFEARRAY* sa_;
    void* data_ = nullptr;
};

}  // namespace sortivo::win32
