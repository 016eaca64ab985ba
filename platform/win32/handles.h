// Owners of the Win32 and automation resources that the platform layer, the
// toolkit, the COM face, the host and the tests hold: UniqueAny traits for
// handles, BSTR, VARIANT and SAFEARRAY data here, COM pointers as ComPtr.
// The raw release calls appear only here.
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

struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static bool free(Handle h) { return ::CloseHandle(h) != 0; }
};
struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};

struct FindHandleTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static bool free(Handle h) { return ::FindClose(h) != 0; }
};
struct LibraryTraits {
    using Handle = HMODULE;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::FreeLibrary(h) != 0; }
};
struct ActivationContextTraits {
    using Handle = HANDLE;
    static Handle none() { return INVALID_HANDLE_VALUE; }
    static bool free(Handle h) { ::ReleaseActCtx(h); return true; }
};
// Memory that a system call allocated for the caller (FormatMessage's
// FORMAT_MESSAGE_ALLOCATE_BUFFER).
struct LocalMemoryTraits {
    using Handle = HLOCAL;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::LocalFree(h) == nullptr; }
};
template <class T>
struct GdiObjectTraits {
    using Handle = T;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::DeleteObject(h) != 0; }
};
struct IconTraits {
    using Handle = HICON;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::DestroyIcon(h) != 0; }
};
struct WindowTraits {
    using Handle = HWND;
    static Handle none() { return nullptr; }
    // The window may already be gone, destroyed by its owner or the user.
    static bool free(Handle h) { return !::IsWindow(h) || ::DestroyWindow(h); }
};
// The screen's device context, GetDC(nullptr).
struct ScreenDcTraits {
    using Handle = HDC;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::ReleaseDC(nullptr, h) != 0; }
};
// A device context made by CreateCompatibleDC or CreateDC.
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return ::DeleteDC(h) != 0; }
};

// A kernel handle; INVALID_HANDLE_VALUE and null both mean none.
using UniqueHandle = UniqueAny<KernelHandleTraits>;
using UniqueHkey = UniqueAny<RegistryKeyTraits>;
// FindFirstFile's search handle.
using UniqueFind = UniqueAny<FindHandleTraits>;
using UniqueLibrary = UniqueAny<LibraryTraits>;
using UniqueActCtx = UniqueAny<ActivationContextTraits>;
using UniqueLocal = UniqueAny<LocalMemoryTraits>;
// A GDI object (font, brush, pen, bitmap) that this code created.
template <class T>
using GdiObject = UniqueAny<GdiObjectTraits<T>>;
using UniqueIcon = UniqueAny<IconTraits>;
// A window that this code created and destroys.
using UniqueWindow = UniqueAny<WindowTraits>;
using UniqueScreenDc = UniqueAny<ScreenDcTraits>;
using UniqueMemoryDc = UniqueAny<MemoryDcTraits>;

inline UniqueScreenDc screenDc() { return UniqueScreenDc(::GetDC(nullptr)); }

class Bstr {
public:
    Bstr() = default;
    // Always a real string, also when s is empty.
    explicit Bstr(std::wstring_view s) : b_(::SysAllocStringLen(s.empty() ? L"" : s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept {
        if (this != &o) { reset(); b_ = std::exchange(o.b_, nullptr); }
        return *this;
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { reset(); }

    static Bstr attach(BSTR b) { Bstr r; r.b_ = b; return r; }
    BSTR get() const { return b_; }
    BSTR* out() { reset(); return &b_; }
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
        if (this != &o) { clear(); v_ = o.v_; ::VariantInit(&o.v_); }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { clear(); }

    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT* out() { clear(); return &v_; }
    VARTYPE vt() const { return V_VT(&v_); }
    void clear() { ::VariantClear(&v_); }

private:
    VARIANT v_;
};

// The data of a SAFEARRAY, locked while this lives.
class SafeArrayLock {
public:
    explicit SafeArrayLock(SAFEARRAY* sa) : sa_(sa) {
        if (FAILED(::SafeArrayAccessData(sa_, &data_))) { sa_ = nullptr; data_ = nullptr; }
    }
    SafeArrayLock(const SafeArrayLock&) = delete;
    SafeArrayLock& operator=(const SafeArrayLock&) = delete;
    ~SafeArrayLock() { if (sa_) ::SafeArrayUnaccessData(sa_); }
    void* data() const { return data_; }

private:
    SAFEARRAY* sa_;
    void* data_ = nullptr;
};

}  // namespace sortivo::win32
