// The path module natively: '/' is the only separator, so a name holding '\'
// is one name wherever a path is taken apart, put together or compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"

namespace sortivo {
namespace {

std::vector<std::wstring> texts(const std::vector<std::wstring_view>& views) { return {views.begin(), views.end()}; }

TEST(Path, TakenApartAtSlashesOnly) {
    struct Case {
        std::wstring_view path, name, folder, parent, trimmed, root;
        std::vector<std::wstring> names;
        bool full;
    };
    const Case cases[] = {
        {L"/in/a.jpg", L"a.jpg", L"/in/", L"/in", L"/in/a.jpg", L"/", {L"in", L"a.jpg"}, true},
        {L"/in/a\\b.jpg", L"a\\b.jpg", L"/in/", L"/in", L"/in/a\\b.jpg", L"/", {L"in", L"a\\b.jpg"}, true},
        {L"/in//x/", L"", L"/in//x/", L"/in", L"/in//x", L"/", {L"in", L"x"}, true},
        {L"/a", L"a", L"/", L"/", L"/a", L"/", {L"a"}, true},
        {L"/", L"", L"/", L"/", L"/", L"/", {}, true},
        {L"//", L"", L"//", L"/", L"/", L"/", {}, true},
        {L"a.jpg", L"a.jpg", L"", L"", L"a.jpg", L"", {L"a.jpg"}, false},
        {L"in/a", L"a", L"in/", L"in", L"in/a", L"", {L"in", L"a"}, false},
        {L"C:\\in\\a.jpg", L"C:\\in\\a.jpg", L"", L"", L"C:\\in\\a.jpg", L"", {L"C:\\in\\a.jpg"}, false},
        {L"", L"", L"", L"", L"", L"", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.path));
        EXPECT_EQ(path::nameOf(c.path), c.name);
        EXPECT_EQ(path::folderOf(c.path), c.folder);
        EXPECT_EQ(path::parentOf(c.path), c.parent);
        EXPECT_EQ(path::trimmed(c.path), c.trimmed);
        EXPECT_EQ(path::isFull(c.path), c.full);
        const path::Parts parts = path::partsOf(c.path);
        EXPECT_EQ(parts.root, c.root);
        EXPECT_EQ(texts(parts.names), c.names);
    }
}

TEST(Path, PutTogetherAndCompared) {
    EXPECT_EQ(path::join(L"/out", L"a\\b"), L"/out/a\\b");
    EXPECT_EQ(path::join(L"/out/", L"a"), L"/out//a");  // a rule's folder is used as it is
    EXPECT_EQ(path::entry(L"/out//", L"a"), L"/out/a");
    EXPECT_EQ(path::entry(L"/", L"a"), L"/a");
    std::wstring out = L"x:";
    path::appendJoin(out, L"/in", L"a");
    EXPECT_EQ(out, L"x:/in/a");
    for (const wchar_t* plain : {L"a", L"a\\b", L"...", L" "}) EXPECT_TRUE(path::isPlainName(plain)) << plain;
    for (const std::wstring& odd : {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"),
                                    std::wstring(L"a\0b", 3)})
        EXPECT_FALSE(path::isPlainName(odd)) << odd;
    EXPECT_TRUE(path::sameText(L"/in//a/", L"/in/a"));
    EXPECT_FALSE(path::sameText(L"/in/a", L"/in/A"));
    EXPECT_FALSE(path::sameText(L"/in/a\\b", L"/in/a/b"));
}

}  // namespace
}  // namespace sortivo
