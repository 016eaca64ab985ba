// Matching and paths with arbitrary text, including lone surrogates: the run's
// quick test against the plain search, the one pass over all texts against the
// quick test, GetFilesNam, and the native path conversion's round trip. The
// input is 16-bit units; a unit 0xFFFF splits the path from the rule's text,
// and each further one that text from the next.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "organise/match.h"
#include "organise/plan.h"
#include "organise/run.h"
#include "errors/error.h"
#include "platform/portable/portable.h"
#include "tests/support/plain_match.h"

using namespace sortivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring path;
    std::vector<std::wstring> texts;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0xFFFF) {
            texts.emplace_back();
            continue;
        }
        (texts.empty() ? path : texts.back()) += unit;
    }
    const std::wstring text = texts.empty() ? std::wstring() : texts[0];

    if (organise::ListedPath(path).contains(organise::SearchText(text)) != test::ruleMatches(path, text)) std::abort();

    const std::vector<organise::SearchText> searches(texts.begin(), texts.end());
    const organise::ListedPath listed(path);
    organise::Listing listing;
    listing.add(path);
    const std::vector<std::vector<size_t>> found = organise::findMatches(listing, searches);
    for (size_t t = 0; t < searches.size(); ++t)
        if (found[t].size() != (listed.contains(searches[t]) ? 1u : 0u)) std::abort();

    const std::wstring name = organise::GetFilesNam(path);
    if (name.find(L'\\') != std::wstring::npos || path.size() < name.size() ||
        path.compare(path.size() - name.size(), name.size(), name) != 0)
        std::abort();
    if (name.size() < path.size() && path[path.size() - name.size() - 1] != L'\\') std::abort();

    // A name from the file system comes back to the same bytes ('\\' is a
    // character like any other); text goes out and back unchanged unless it
    // holds the characters that stand for undecodable bytes.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.find('\0') == std::string::npos && portable::nativePath(portable::fromNativePath(bytes)) != bytes)
        std::abort();
    try {
        const std::string native = portable::nativePath(path);
        const bool escapes =
            std::any_of(path.begin(), path.end(), [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
        if (!escapes && portable::fromNativePath(native) != path) std::abort();
    } catch (const Error& e) {
        if (e.number() != errBadFileNameOrNumber) std::abort();
    }
    return 0;
}
