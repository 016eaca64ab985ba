// One owner template for every kind of handle, in the manner of WIL's
// unique_any: Traits names the handle type, the value that means none, and
// how to free it. Portable; the Win32 owners are in platform/win32/handles.h.
#pragma once
#include <utility>

namespace sortivo {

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
    // Frees the handle held, if any, then holds h. Freeing may reenter this
    // owner (a window's last message releases it): h is stored afterwards.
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

// The traits of a handle that Free releases (true when that worked), with
// None() as the value that means none, or null when None is not given.
template <class H, bool (*Free)(H), H (*None)() = nullptr>
struct FreeTraits {
    using Handle = H;
    static Handle none() {
        if constexpr (None != nullptr) return None();
        else return Handle{};
    }
    static bool free(Handle h) { return Free(h); }
};

}  // namespace sortivo
