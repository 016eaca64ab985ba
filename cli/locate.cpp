// Where sortivo finds the rules file and the received-files folder.
#include <cerrno>

#include "cli/commands.h"
#include "platform/disk.h"
#include "errors/error.h"
#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>

#include "organise/lookup.h"
// The one source of this program that defines the class id.
#include <initguid.h>

#include "Sortivo_h.h"
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"
#endif

namespace sortivo::cli {

namespace {
const wchar_t kRulesName[] = L"Organisations.dtb";

}  // namespace

std::wstring absolutePath(const std::wstring& path) { return path.empty() ? path : createDisk()->fullPath(path); }

#ifdef _WIN32
namespace {
// The default value of the class's InprocServer32 key under root\sub, expanded;
// empty when there is none. RRF_RT_REG_SZ also takes a REG_EXPAND_SZ value and
// expands it (asking for REG_EXPAND_SZ itself would fail without RRF_NOEXPAND).
std::wstring serverPath(HKEY root, const std::wstring& sub) {
    DWORD size = 0;
    if (::RegGetValueW(root, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return {};
    std::wstring path(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, sub.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path.data(),
                       &size) != ERROR_SUCCESS)
        return {};
    path.resize(::wcsnlen(path.c_str(), path.size()));
    return path;
}
}  // namespace

RulesLocation defaultRulesLocation(Platform& platform) {
    wchar_t clsid[40];
    ::StringFromGUID2(CLSID_Organise, clsid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    // As COM resolves the class: the user's own registration first, then the
    // machine's. A 32-bit sortivo.exe sees the 32-bit registration, and so the
    // DLL of its own bitness.
    struct Place {
        HKEY root;
        std::wstring sub;
        const wchar_t* name;
    };
    const Place places[] = {{HKEY_CURRENT_USER, L"Software\\Classes\\" + key, L"HKCU\\Software\\Classes"},
                            {HKEY_CLASSES_ROOT, key, L"HKCR"}};
    for (const Place& p : places) {
        const std::wstring dll = serverPath(p.root, p.sub);
        if (dll.empty()) continue;
        if (::GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES)
            return {path::join(platform.appPath(), kRulesName),
                    L"beside sortivo.exe: the registered FileSortivo.dll (" + dll + L", " + p.name +
                        L") does not exist"};
        return {path::join(path::parentOf(dll), kRulesName),
                L"beside the registered FileSortivo.dll (" + std::wstring(p.name) + L"\\" + key + L")"};
    }
    return {path::join(platform.appPath(), kRulesName), L"beside sortivo.exe: FileSortivo.dll is not registered"};
}

void prepareRulesFolder(Context&) {}  // beside a program, whose folder exists

std::wstring receivedFolder(Context& ctx, const std::optional<std::wstring>& folder) {
    if (folder) return *folder;
    // The plug-in's own lookup, its scratch files beside sortivo.exe.
    std::unique_ptr<ShellObject> shell;
    try {
        return organise::RecievedFilesFolder(ctx.platform, shell);
    } catch (const Error& e) {
        throw ErrorWithDetail{e, L"the messenger's received-files folder could not be read; name the FOLDER to sort"};
    }
}
#else
namespace {
std::wstring homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return portable::fromNativePath(home);
    const passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_dir) return portable::fromNativePath(pw->pw_dir);
    throw ErrorWithDetail{Error(errPathNotFound), L"there is no home folder; name the rules file with --rules FILE"};
}
}  // namespace

RulesLocation defaultRulesLocation(Platform&) {
    // The XDG base directories: a relative $XDG_CONFIG_HOME is to be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return {portable::fromNativePath(xdg) + L"/sortivo/" + kRulesName, L"$XDG_CONFIG_HOME/sortivo", true};
    const wchar_t* why = xdg && *xdg ? L"~/.config/sortivo: $XDG_CONFIG_HOME is not an absolute path"
                                     : L"~/.config/sortivo: $XDG_CONFIG_HOME is not set";
    return {homeFolder() + L"/.config/sortivo/" + kRulesName, why, true};
}

void prepareRulesFolder(Context& ctx) {
    if (!ctx.rules.createFolder) return;
    // Each missing folder on the way, private to the user as the XDG rules ask.
    const std::string dir = portable::nativePath(std::wstring(path::parentOf(ctx.rules.path)));
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw ErrorWithDetail{Error(portable::numberFromErrno(errno)), L"cannot create the folder " + std::wstring(path::parentOf(ctx.rules.path))};
    }
}

std::wstring receivedFolder(Context&, const std::optional<std::wstring>& folder) {
    if (!folder) throw UsageError(L"FOLDER is needed: there is no messenger setting to read on this system");
    return *folder;
}
#endif

}  // namespace sortivo::cli
