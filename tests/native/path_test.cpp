// The path module, natively and (built into the Wine suite too) on Windows.
// Natively '/' is the only separator, so a name holding '\' is one name
// wherever a path is taken apart, put together or compared. On Windows '\'
// and '/' both separate, a root is "C:\", "\\server\share" or "\" and stays
// a root, and names compare without case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"

namespace sortivo {
namespace {

struct Case {
    std::wstring_view path, name, folder, parent, trimmed, root;
    std::vector<std::wstring> names;
    bool full;
};

#ifdef _WIN32
const Case kCases[] = {
    {L"C:\\in\\a.jpg", L"a.jpg", L"C:\\in\\", L"C:\\in", L"C:\\in\\a.jpg", L"C:\\", {L"in", L"a.jpg"}, true},
    {L"C:/in//x\\", L"", L"C:/in//x\\", L"C:/in", L"C:/in//x", L"C:/", {L"in", L"x"}, true},
    {L"C:\\a", L"a", L"C:\\", L"C:\\", L"C:\\a", L"C:\\", {L"a"}, true},
    {L"C:\\\\", L"", L"C:\\\\", L"C:\\", L"C:\\", L"C:\\", {}, true},
    {L"\\\\server\\share\\in\\a",
     L"a",
     L"\\\\server\\share\\in\\",
     L"\\\\server\\share\\in",
     L"\\\\server\\share\\in\\a",
     L"\\\\server\\share",
     {L"in", L"a"},
     true},
    {L"\\\\server\\share\\a",
     L"a",
     L"\\\\server\\share\\",
     L"\\\\server\\share",
     L"\\\\server\\share\\a",
     L"\\\\server\\share",
     {L"a"},
     true},
    {L"\\\\server\\share\\",
     L"",
     L"\\\\server\\share\\",
     L"\\\\server\\share",
     L"\\\\server\\share",
     L"\\\\server\\share",
     {},
     true},
    {L"\\\\server\\share",
     L"share",
     L"\\\\server\\",
     L"\\\\server\\share",
     L"\\\\server\\share",
     L"\\\\server\\share",
     {},
     true},
    {L"\\in\\a", L"a", L"\\in\\", L"\\in", L"\\in\\a", L"\\", {L"in", L"a"}, false},
    {L"in/a", L"a", L"in/", L"in", L"in/a", L"", {L"in", L"a"}, false},
    {L"a", L"a", L"", L"", L"a", L"", {L"a"}, false},
};
#else
const Case kCases[] = {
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
#endif

TEST(Path, TakenApartUnderItsRoot) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::wstring(c.path));
        EXPECT_EQ(path::nameOf(c.path), c.name);
        EXPECT_EQ(path::folderOf(c.path), c.folder);
        EXPECT_EQ(path::parentOf(c.path), c.parent);
        EXPECT_EQ(path::trimmed(c.path), c.trimmed);
        EXPECT_EQ(path::isFull(c.path), c.full);
        const path::Parts parts = path::partsOf(c.path);
        EXPECT_EQ(parts.root, c.root);
        EXPECT_EQ(std::vector<std::wstring>(parts.names.begin(), parts.names.end()), c.names);
    }
}

#ifdef _WIN32
TEST(Path, PutTogetherAndComparedAsWindowsDoes) {
    EXPECT_EQ(path::join(L"C:\\out", L"a"), L"C:\\out\\a");
    EXPECT_EQ(path::entry(L"C:\\", L"a"), L"C:\\a");
    EXPECT_EQ(path::entry(L"C:\\out\\\\", L"a"), L"C:\\out\\a");
    EXPECT_EQ(path::entry(L"\\\\server\\share", L"a"), L"\\\\server\\share\\a");
    EXPECT_FALSE(path::isPlainName(L"a\\b"));
    EXPECT_FALSE(path::isPlainName(L"a/b"));
    EXPECT_TRUE(path::sameText(L"C:\\In//A.jpg", L"c:/in/a.JPG\\"));
    EXPECT_FALSE(path::sameText(L"C:\\in\\a", L"D:\\in\\a"));
    EXPECT_EQ(path::systemForm(L"C:\\in\\a.txt"), L"C:\\in\\a.txt");
    EXPECT_EQ(path::systemForm(L"C:\\in\\.\\x\\..\\aux.txt"), L"\\\\?\\C:\\in\\aux.txt");
}
#else
TEST(Path, PutTogetherAndComparedAtSlashesOnly) {
    EXPECT_EQ(path::join(L"/out", L"a\\b"), L"/out/a\\b");
    EXPECT_EQ(path::join(L"/out/", L"a"), L"/out//a");  // a rule's folder is used as it is
    EXPECT_EQ(path::entry(L"/out//", L"a"), L"/out/a");
    EXPECT_EQ(path::entry(L"/", L"a"), L"/a");
    std::wstring out = L"x:";
    path::appendJoin(out, L"/in", L"a");
    EXPECT_EQ(out, L"x:/in/a");
    for (const wchar_t* plain : {L"a", L"a\\b", L"...", L" "}) EXPECT_TRUE(path::isPlainName(plain)) << plain;
    for (const std::wstring& odd :
         {std::wstring(L""), std::wstring(L"."), std::wstring(L".."), std::wstring(L"a/b"), std::wstring(L"a\0b", 3)})
        EXPECT_FALSE(path::isPlainName(odd)) << odd;
    EXPECT_TRUE(path::sameText(L"/in//a/", L"/in/a"));
    EXPECT_FALSE(path::sameText(L"/in/a", L"/in/A"));
    EXPECT_FALSE(path::sameText(L"/in/a\\b", L"/in/a/b"));
}
#endif

}  // namespace
}  // namespace sortivo
