#include "platform/path.h"

#include <vector>

#include "platform/system.h"

namespace sortivo::path {

size_t nameStart(std::wstring_view p) {
    for (size_t i = p.size(); i > 0; --i)
        if (isSeparator(p[i - 1])) return i;
    return 0;
}

namespace {
// The length of p's root: "/" natively; on Windows "C:\", "\\server\share"
// (as much of it as there is) or "\".
size_t rootLength(std::wstring_view p) {
#ifdef _WIN32
    if (p.size() >= 3 && p[1] == L':' && isSeparator(p[2])) return 3;
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1])) {
        size_t end = 2;
        while (end < p.size() && !isSeparator(p[end])) ++end;  // the server
        if (end < p.size()) ++end;
        while (end < p.size() && !isSeparator(p[end])) ++end;  // the share
        return end;
    }
#endif
    return !p.empty() && isSeparator(p[0]) ? 1 : 0;
}
}  // namespace

bool isFull(std::wstring_view p) {
#ifdef _WIN32
    return rootLength(p) > 1;  // a lone "\" is the current drive's root
#else
    return rootLength(p) == 1;
#endif
}

Parts partsOf(std::wstring_view p) {
    Parts out;
    const size_t root = rootLength(p);
    out.root = p.substr(0, root);
    for (size_t at = root; at < p.size();) {
        if (isSeparator(p[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < p.size() && !isSeparator(p[end])) ++end;
        out.names.push_back(p.substr(at, end - at));
        at = end;
    }
    return out;
}

std::wstring_view trimmed(std::wstring_view p) {
    const size_t root = rootLength(p);
    while (p.size() > root && isSeparator(p.back())) p.remove_suffix(1);
    return p;
}

std::wstring_view parentOf(std::wstring_view p) {
    p = trimmed(p);
    const size_t start = nameStart(p);
    if (start == 0) return {};
    const size_t root = rootLength(p);
    if (start <= root) return p.substr(0, root);
    return trimmed(p.substr(0, start));
}

void appendJoin(std::wstring& out, std::wstring_view folder, std::wstring_view name) {
    out.reserve(out.size() + folder.size() + 1 + name.size());
    out += folder;
    out += kJoint;
    out += name;
}

std::wstring join(std::wstring_view folder, std::wstring_view name) {
    std::wstring out;
    appendJoin(out, folder, name);
    return out;
}

std::wstring entry(std::wstring_view folder, std::wstring_view name) {
    const std::wstring_view base = trimmed(folder);
    if (!base.empty() && isSeparator(base.back())) return std::wstring(base) + std::wstring(name);
    return join(base, name);
}

bool isPlainName(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (wchar_t c : name)
        if (c == 0 || isSeparator(c)) return false;
    return true;
}

std::wstring key(std::wstring_view p) {
    std::wstring k;
    k.reserve(p.size());
    for (wchar_t c : p) {
        if (isSeparator(c)) {
            if (!k.empty() && k.back() == kSeparator) continue;
            c = kSeparator;
        }
        k += c;
    }
    while (k.size() > 1 && k.back() == kSeparator) k.pop_back();
#ifdef _WIN32
    return lowerCase(k);
#else
    return k;
#endif
}

#ifdef _WIN32
namespace {
// A device's name stands for the device in any folder, with any extension.
bool isDeviceName(std::wstring_view name) {
    std::wstring_view base = name.substr(0, name.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    const std::wstring lower = lowerCase(base);
    if (lower == L"con" || lower == L"prn" || lower == L"aux" || lower == L"nul") return true;
    return lower.size() == 4 && (lower.compare(0, 3, L"com") == 0 || lower.compare(0, 3, L"lpt") == 0) &&
           lower[3] >= L'1' && lower[3] <= L'9';
}
bool needsVerbatim(std::wstring_view name) { return name.back() == L'.' || name.back() == L' ' || isDeviceName(name); }
}  // namespace

std::wstring systemForm(std::wstring_view p) {
    if (p.size() < 3 || p[1] != L':' || !isSeparator(p[2])) return std::wstring(p);  // a drive's full paths only
    std::vector<std::wstring_view> parts;
    bool needed = false;
    for (size_t i = 3; i <= p.size();) {
        size_t end = i;
        while (end < p.size() && !isSeparator(p[end])) ++end;
        const std::wstring_view part = p.substr(i, end - i);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            needed = needed || needsVerbatim(part);
            parts.push_back(part);
        }
        i = end + 1;
    }
    if (!needed) return std::wstring(p);
    std::wstring out = L"\\\\?\\";
    out += p.substr(0, 2);
    for (const std::wstring_view part : parts) {
        out += L'\\';
        out += part;
    }
    return out;
}
#endif

}  // namespace sortivo::path
