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

// A kernel handle; INVALID_HANDLE_VALUE and null both mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, INVALID_HANDLE_VALUE));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }
    // Closes now and reports whether the close itself succeeded.
    bool close() {
        const bool ok = !valid() || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

class UniqueHkey {
public:
    UniqueHkey() = default;
    UniqueHkey(UniqueHkey&& o) noexcept : k_(std::exchange(o.k_, nullptr)) {}
    UniqueHkey& operator=(UniqueHkey&& o) noexcept {
        if (this != &o) { reset(); k_ = std::exchange(o.k_, nullptr); }
        return *this;
    }
    UniqueHkey(const UniqueHkey&) = delete;
    UniqueHkey& operator=(const UniqueHkey&) = delete;
    ~UniqueHkey() { reset(); }
    HKEY get() const { return k_; }
    HKEY* out() { reset(); return &k_; }
    void reset() {
        if (k_) ::RegCloseKey(k_);
        k_ = nullptr;
    }

private:
    HKEY k_ = nullptr;
};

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
