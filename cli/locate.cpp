// Where sortivo finds the rules file and the received-files folder.
#include <cerrno>

#include "cli/commands.h"
#include "platform/disk.h"
#include "errors/error.h"
#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "organise/lookup.h"
#include "platform/win32/registry.h"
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
        const std::wstring dll = win32::readRegistryText(p.root, p.sub, nullptr).value_or(L"");
        if (dll.empty()) continue;
        if (::GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES)
            return {
                path::join(platform.appPath(), kRulesName),
                L"beside sortivo.exe: the registered FileSortivo.dll (" + dll + L", " + p.name + L") does not exist"};
        return {path::join(path::parentOf(dll), kRulesName),
                L"beside the registered FileSortivo.dll (" + std::wstring(p.name) + L"\\" + key + L")"};
    }
    return {path::join(platform.appPath(), kRulesName), L"beside sortivo.exe: FileSortivo.dll is not registered"};
}

void prepareRulesFolder(Context&) {}  // beside a program, whose folder exists

std::wstring receivedFolder(Context& ctx, const std::optional<std::wstring>& folder) {
    if (folder) return *folder;
    // The shell object that the lookup reads the registry through is a COM
    // object, used on this one thread as the plug-in uses it on the host's.
    // Only this needs COM: a command given its folder starts none, nor the
    // window that a single-threaded apartment makes.
    struct Com {
        HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ~Com() {
            if (SUCCEEDED(hr)) ::CoUninitialize();
        }
    } com;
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
    const char* set = std::getenv("XDG_CONFIG_HOME");
    const std::wstring xdg = set ? portable::fromNativePath(set) : std::wstring();
    if (path::isFull(xdg))
        return {path::join(path::join(xdg, L"sortivo"), kRulesName), L"$XDG_CONFIG_HOME/sortivo", true};
    const wchar_t* why = !xdg.empty() ? L"~/.config/sortivo: $XDG_CONFIG_HOME is not an absolute path"
                                      : L"~/.config/sortivo: $XDG_CONFIG_HOME is not set";
    return {path::join(path::join(path::join(homeFolder(), L".config"), L"sortivo"), kRulesName), why, true};
}

void prepareRulesFolder(Context& ctx) {
    if (!ctx.rules.createFolder) return;
    // Each missing folder on the way, private to the user as the XDG rules ask.
    const std::wstring folder(path::parentOf(ctx.rules.path));
    const path::Parts parts = path::partsOf(folder);
    std::wstring part(parts.root);
    for (const std::wstring_view name : parts.names) {
        part = part.empty() ? std::wstring(name) : path::entry(part, name);
        if (::mkdir(portable::nativePath(part).c_str(), 0700) != 0 && errno != EEXIST)
            throw ErrorWithDetail{Error(portable::numberFromErrno(errno)), L"cannot create the folder " + folder};
    }
}

std::wstring receivedFolder(Context&, const std::optional<std::wstring>& folder) {
    if (!folder) throw UsageError(L"FOLDER is needed: there is no messenger setting to read on this system");
    return *folder;
}
#endif

}  // namespace sortivo::cli
