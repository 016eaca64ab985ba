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
int minusOne() { return -1; }
using Owner = UniqueAny<FreeTraits<int, freeHandle, minusOne>>;

TEST(UniqueAny, FreesEachHandleOnceAndNeverANone) {
    freed.clear();
    {
        Owner a(1);
        Owner b(std::move(a));  // moved: only b frees 1
        Owner c(2);
        c = std::move(b);       // 2 freed now, 1 passes to c
        EXPECT_EQ(std::vector<int>{2}, freed);
        Owner d(3);
        EXPECT_EQ(3, d.release());  // released: the caller's now
        Owner e(4);
        e.reset(5);  // 4 freed, 5 held
        Owner none(-1), zero(0);
        EXPECT_FALSE(none.valid());
        EXPECT_FALSE(zero.valid());  // null counts as none too
        EXPECT_FALSE(a.valid());
    }
    EXPECT_EQ((std::vector<int>{2, 4, 5, 1}), freed);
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
using SelfOwner = UniqueAny<FreeTraits<int, releaseSelf, minusOne>>;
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
    EXPECT_EQ((std::vector<int>{9, 10}), selfFreed);
}

}  // namespace
}  // namespace sortivo
