// The path module on Windows: '\' and '/' both separate, a root is "C:\",
// "\\server\share" or "\" and stays a root, and names compare without case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path.h"

namespace sortivo {
namespace {

// Each row holds a path and what every function must give for it. Texts keep their separators as
// written: "C:/in//x\" trims to "C:/in//x", with the doubled one left in, while its names come out
// as just "in" and "x".
TEST(Path, TakenApartAtEitherSeparatorUnderItsRoot) {
    struct Case {
        std::wstring_view path, name, parent, trimmed, root;
        std::vector<std::wstring> names;
        bool full;
    };
    // A trailing separator leaves the name empty, yet the parent is still that of the last name:
    // "C:/in//x\" gives "" and "C:/in". A root is its own parent, and the bare share still answers
    // "share" as its name although its list of names is empty.
    const Case cases[] = {
        {L"C:\\in\\a.jpg", L"a.jpg", L"C:\\in", L"C:\\in\\a.jpg", L"C:\\", {L"in", L"a.jpg"}, true},
        {L"C:/in//x\\", L"", L"C:/in", L"C:/in//x", L"C:/", {L"in", L"x"}, true},
        {L"C:\\a", L"a", L"C:\\", L"C:\\a", L"C:\\", {L"a"}, true},
        {L"C:\\\\", L"", L"C:\\", L"C:\\", L"C:\\", {}, true},
        {L"\\\\server\\share\\in\\a", L"a", L"\\\\server\\share\\in", L"\\\\server\\share\\in\\a", L"\\\\server\\share",
         {L"in", L"a"}, true},
        {L"\\\\server\\share\\a", L"a", L"\\\\server\\share", L"\\\\server\\share\\a", L"\\\\server\\share", {L"a"}, true},
        {L"\\\\server\\share\\", L"", L"\\\\server\\share", L"\\\\server\\share", L"\\\\server\\share", {}, true},
        {L"\\\\server\\share", L"share", L"\\\\server\\share", L"\\\\server\\share", L"\\\\server\\share", {}, true},
        {L"\\in\\a", L"a", L"\\in", L"\\in\\a", L"\\", {L"in", L"a"}, false},
        {L"in/a", L"a", L"in", L"in/a", L"", {L"in", L"a"}, false},
        {L"a", L"a", L"", L"a", L"", {L"a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.path));
        EXPECT_EQ(path::nameOf(c.path), c.name);
        EXPECT_EQ(path::parentOf(c.path), c.parent);
        EXPECT_EQ(path::trimmed(c.path), c.trimmed);
        EXPECT_EQ(path::isFull(c.path), c.full);
        const path::Parts parts = path::partsOf(c.path);
        EXPECT_EQ(parts.root, c.root);
        EXPECT_EQ(std::vector<std::wstring>(parts.names.begin(), parts.names.end()), c.names);
    }
}

TEST(Path, PutTogetherAndComparedAsWindowsDoes) {
    EXPECT_EQ(path::join(L"C:\\out", L"a"), L"C:\\out\\a");
    EXPECT_EQ(path::entry(L"C:\\", L"a"), L"C:\\a");
    // One separator stands between folder and name whatever the folder ends in: the root above
    // gets no second one, and the two here become one.
    EXPECT_EQ(path::entry(L"C:\\out\\\\", L"a"), L"C:\\out\\a");
    EXPECT_EQ(path::entry(L"\\\\server\\share", L"a"), L"\\\\server\\share\\a");
    EXPECT_FALSE(path::isPlainName(L"a\\b"));
    EXPECT_FALSE(path::isPlainName(L"a/b"));
    // Besides case, the kind of separator, a doubled one and a trailing one make no difference.
    EXPECT_TRUE(path::sameText(L"C:\\In//A.jpg", L"c:/in/a.JPG\\"));
    EXPECT_FALSE(path::sameText(L"C:\\in\\a", L"D:\\in\\a"));
    EXPECT_EQ(path::systemForm(L"C:\\in\\a.txt"), L"C:\\in\\a.txt");
    // After "\\?\" the system takes a path literally, so "." and "x\.." must be resolved first.
    // The prefix is needed here because AUX is a reserved device name.
    EXPECT_EQ(path::systemForm(L"C:\\in\\.\\x\\..\\aux.txt"), L"\\\\?\\C:\\in\\aux.txt");
    EXPECT_TRUE(path::sameDrive(L"C:\\a", L"\\\\?\\c:\\b"));
    EXPECT_FALSE(path::sameDrive(L"C:\\a", L"\\\\server\\share\\a"));
}

}  // namespace
}  // namespace sortivo
