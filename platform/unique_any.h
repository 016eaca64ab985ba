// One owner template for every kind of handle, in the manner of WIL's
// unique_any: Traits names the handle type, the value that means none, and
// how to free it. Portable; the Win32 owners are in platform/win32/handles.h.
#pragma once
#include <type_traits>
#include <utility>

namespace sortivo {

// Traits: Handle; none(), the value an empty owner holds; free(h), true when
// freeing worked; and, for a handle type where more than one value means none
// (a Win32 kernel handle: null and INVALID_HANDLE_VALUE), isNone(h). Which
// values mean none is the handle type's own: 0 is a good descriptor, and null a
// good pointer to nothing only where the traits say so.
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

    bool valid() const { return !isNone(h_); }
    Handle get() const { return h_; }
    Handle* out() {
        reset();
        return &h_;
    }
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
    template <class T, class = void>
    struct HasIsNone : std::false_type {};
    template <class T>
    struct HasIsNone<T, std::void_t<decltype(T::isNone(std::declval<typename T::Handle>()))>> : std::true_type {};
    static bool isNone(Handle h) {
        if constexpr (HasIsNone<Traits>::value)
            return Traits::isNone(h);
        else
            return h == Traits::none();
    }
    Handle h_ = Traits::none();
};

// The traits of a pointer-like handle that Free releases (true when that
// worked) and whose none is null. A handle type with another none (a
// descriptor's -1, INVALID_HANDLE_VALUE) has traits of its own.
template <class H, bool (*Free)(H)>
struct FreeTraits {
    static_assert(std::is_pointer_v<H>, "a handle that is no pointer says its own none");
    using Handle = H;
    static Handle none() { return nullptr; }
    static bool free(Handle h) { return Free(h); }
};

}  // namespace sortivo
