// Owners of the Win32 and automation resources that this layer and the COM
// face hold. The raw release calls appear only here.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <string>
#include <string_view>
#include <utility>

namespace sortivo::win32 {

using Microsoft::WRL::ComPtr;

// One owner for every kind of handle, in the manner of WIL's unique_any:
// Traits names the handle type, the value that means none, and how to free it.
template <class Traits>
class UniqueAny {
public:
    using Handle = typename Traits::Handle;

    UniqueAny() = default;
    explicit UniqueAny(Handle h) : h_(h) {}
    UniqueAny(UniqueAny&& o) noexcept : h_(o.release()) {}
    UniqueAny& operator=(UniqueAny&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    ~UniqueAny() { reset(); }

    // Null counts as none too, whatever the traits' own "none" is.
    bool valid() const { return h_ != Traits::none() && h_ != Handle{}; }
    Handle get() const { return h_; }
    Handle* out() { reset(); return &h_; }
    Handle release() { return std::exchange(h_, Traits::none()); }
    void reset(Handle h = Traits::none()) {
        if (valid()) Traits::free(h_);
        h_ = h;
    }
    // Frees now and reports whether freeing itself succeeded.
    bool close() {
        const bool ok = !valid() || Traits::free(h_);
        h_ = Traits::none();
        return ok;
    }

private:
    Handle h_ = Traits::none();
};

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

// A kernel handle; INVALID_HANDLE_VALUE and null both mean none.
using UniqueHandle = UniqueAny<KernelHandleTraits>;
using UniqueHkey = UniqueAny<RegistryKeyTraits>;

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
