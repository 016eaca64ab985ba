// The one owner template: every handle freed once, none freed that means none.
#include <gtest/gtest.h>

#include <vector>

#include "platform/unique_any.h"

namespace sortivo {
namespace {

std::vector<int> freed;
bool freeHandle(int h) {
    freed.push_back(h);
    return h != 13;  // 13: a handle whose release fails
}
// A descriptor's traits: -1 is none, 0 is a handle like any other.
struct IntTraits {
    using Handle = int;
    static int none() { return -1; }
    static bool free(int h) { return freeHandle(h); }
};
using Owner = UniqueAny<IntTraits>;

TEST(UniqueAny, FreesEachHandleOnceAndNeverANone) {
    freed.clear();
    {
        Owner a(1);
        Owner b(std::move(a));  // moved: only b frees 1
        Owner c(2);
        c = std::move(b);  // 2 freed now, 1 passes to c
        EXPECT_EQ(std::vector<int>{2}, freed);
        Owner d(3);
        EXPECT_EQ(3, d.release());  // released: the caller's now
        Owner e(4);
        e.reset(5);  // 4 freed, 5 held
        Owner none(-1), zero(0);
        EXPECT_FALSE(none.valid());
        EXPECT_TRUE(zero.valid());  // standard input, or what a process without one opened first
        EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the moved-from state
                                  // is the test
    }
    EXPECT_EQ((std::vector<int>{2, 4, 0, 5, 1}), freed);
}

// A handle type with two values that mean none (as a Win32 kernel handle's
// null and INVALID_HANDLE_VALUE) says so itself; a pointer's none is null.
struct TwoNoneTraits : IntTraits {
    static bool isNone(int h) { return h == -1 || h == 0; }
};
bool freePointer(int* p) {
    freed.push_back(*p);
    return true;
}
TEST(UniqueAny, EachHandleTypeSaysWhatMeansNone) {
    freed.clear();
    int seven = 7;
    {
        UniqueAny<TwoNoneTraits> zero(0), none(-1), three(3);
        EXPECT_FALSE(zero.valid());
        EXPECT_FALSE(none.valid());
        EXPECT_TRUE(three.valid());
        UniqueAny<FreeTraits<int*, freePointer>> null(nullptr), real(&seven);
        EXPECT_FALSE(null.valid());
        EXPECT_TRUE(real.valid());
    }
    EXPECT_EQ((std::vector<int>{7, 3}), freed);
}

TEST(UniqueAny, CloseReportsWhetherTheReleaseWorked) {
    Owner good(7), bad(13), empty;
    EXPECT_TRUE(good.close());
    EXPECT_FALSE(bad.close());
    EXPECT_TRUE(empty.close());
    EXPECT_FALSE(bad.valid());  // not freed a second time at the end
}

// A window's last message releases its owner while the owner is freeing it
// (Form's window at WM_NCDESTROY): the owner is empty afterwards, freed once.
bool releaseSelf(int h);
struct SelfTraits : IntTraits {
    static bool free(int h) { return releaseSelf(h); }
};
using SelfOwner = UniqueAny<SelfTraits>;
SelfOwner* self = nullptr;
std::vector<int> selfFreed;
bool releaseSelf(int h) {
    selfFreed.push_back(h);
    self->release();
    return true;
}
TEST(UniqueAny, AReleaseFromInsideTheFreeLeavesItEmpty) {
    {
        SelfOwner window(9);
        self = &window;
        window.reset();
        EXPECT_FALSE(window.valid());
        window.reset(10);  // a new window after the old one went
    }
    self = nullptr;  // the window is gone
    EXPECT_EQ((std::vector<int>{9, 10}), selfFreed);
}

}  // namespace
}  // namespace sortivo
