// Paths taken apart and put together in one place. Natively '/' is the only
// separator, so a name holding '\' is one name; on Windows '\' and '/' both
// separate, as the system takes them. Files are told apart by their identity
// (platform/disk.h), never by these texts; key() is for texts only.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sortivo::path {

#ifdef _WIN32
inline constexpr wchar_t kSeparator = L'\\';
constexpr bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
#else
inline constexpr wchar_t kSeparator = L'/';
constexpr bool isSeparator(wchar_t c) { return c == L'/'; }
#endif

// Where the name starts: just after the last separator, 0 when there is none.
size_t nameStart(std::wstring_view p);
// The text after the last separator (all of p when there is none).
inline std::wstring_view nameOf(std::wstring_view p) { return p.substr(nameStart(p)); }
// The folder part with its last separator, "" when there is none: the folder
// and the name together give p back exactly.
inline std::wstring_view folderOf(std::wstring_view p) { return p.substr(0, nameStart(p)); }
// The folder that holds p, without trailing separators; a root stays a root
// ("/"; on Windows "C:\", "\\server\share"), and a bare name gives "".
std::wstring_view parentOf(std::wstring_view p);
// Whether the system takes p from a root, not from the current folder: "/...";
// on Windows "C:\..." or "\\server\share...".
bool isFull(std::wstring_view p);
// p taken apart: its root as parentOf keeps it ("" for a relative path), then
// the names below it, runs of separators as one.
struct Parts {
    std::wstring_view root;
    std::vector<std::wstring_view> names;
};
Parts partsOf(std::wstring_view p);
// p without trailing separators, but a root keeps its own.
std::wstring_view trimmed(std::wstring_view p);
// folder, one separator, name: as a destination is made from a rule's folder,
// which is used as it is (one that ends in a separator gets a second one).
std::wstring join(std::wstring_view folder, std::wstring_view name);
void appendJoin(std::wstring& out, std::wstring_view folder, std::wstring_view name);
// What join puts between the folder and the name, for a writer that puts a
// joined path's parts out one after another without making it.
inline constexpr std::wstring_view kJoint{&kSeparator, 1};
// The path of an entry that a listing of folder gave: folder (without
// trailing separators but for a root's own), one separator unless the root
// has it, and name.
std::wstring entry(std::wstring_view folder, std::wstring_view name);
// A name that stands for one entry of its folder: not empty, not "." or "..",
// holding no separator and no NUL.
bool isPlainName(std::wstring_view name);
// The text by which two spellings of a path compare: runs of separators as
// one, no trailing one, every separator as kSeparator, and on Windows without
// regard to case.
std::wstring key(std::wstring_view p);
inline bool sameText(std::wstring_view a, std::wstring_view b) { return key(a) == key(b); }

#ifdef _WIN32
// The form in which the system takes a path as it is written: p itself, or,
// for a full path holding a name that the plain form would change or take
// for a device (a trailing dot or space, "aux.txt", "COM1.log"), the form
// that starts with \\?\ and is taken verbatim; runs of separators count
// as one and "." and ".." parts are resolved here, as the system no longer
// does in that form.
std::wstring systemForm(std::wstring_view p);
#endif

}  // namespace sortivo::path
