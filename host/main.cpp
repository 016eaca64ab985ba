// sortivo-host: a stand-in for the messenger's plug-in host. It creates the
// plug-in by its ProgID and talks to it only late-bound, as that host does.
//
//   sortivo-host                      interactive: type command words
//   sortivo-host /srtvfiles /srtvopts one command after the other, then exit
//   sortivo-host --close-windows ...  also closes each window the plug-in
//                                     shows (for scripted runs without a person)
//   --screenshots DIR                 with --close-windows: first saves each
//                                     window as DIR\Title-Words.png
//
// Exit code: 0 when every command ran without error, 1 when the plug-in could
// not be created, 2 when a command failed, 3 for a wrong command line.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cwctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/screenshot/screenshot.h"
#include "host/window_closer.h"
#include "platform/disk.h"
#include "errors/error.h"
#include "platform/path.h"
#include "platform/utf8.h"
#include "platform/win32/dispatch.h"
#include "platform/win32/handles.h"

namespace {

using sortivo::win32::Bstr;
using sortivo::win32::ComPtr;
using sortivo::win32::Variant;

void say(const std::wstring& text) {
    std::string out = sortivo::utf8Of(text);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

struct Apartment {
    Apartment() { ::CoInitialize(nullptr); }
    ~Apartment() { ::CoUninitialize(); }
};

// A failed call as the host reports it: "Error N: description" for a run-time
// error, the HRESULT in hex for any other.
std::wstring describe(const sortivo::win32::Invocation& call) {
    const sortivo::Error e = call.error();
    wchar_t number[16];
    if (e.number())
        std::swprintf(number, 16, L"%d", e.number());
    else
        std::swprintf(number, 16, L"0x%08X", static_cast<unsigned>(e.hresult()));
    return L"Error " + std::wstring(number) + L": " + e.description();
}

class Plugin {
public:
    explicit Plugin(ComPtr<IDispatch> object) : object_(std::move(object)) {}

    // Calls a member by name with args in call order; false and a message on failure.
    bool call(const wchar_t* member, std::vector<VARIANT> args, Variant& result, std::wstring& error) {
        sortivo::win32::Invocation call =
            sortivo::win32::tryInvoke(object_.Get(), member, DISPATCH_METHOD, std::move(args));
        if (call.failed()) {
            error = describe(call);
            return false;
        }
        result = std::move(call.result);
        return true;
    }

private:
    ComPtr<IDispatch> object_;
};

using sortivo::win32::argI4;
using sortivo::win32::argNothing;
using sortivo::win32::argRef;
VARIANT str(const Bstr& s) { return sortivo::win32::argStr(s.get()); }

bool isTrue(Variant& v) { return v.vt() == VT_BOOL && V_BOOL(v.get()) != VARIANT_FALSE; }

// One command word, as a conversation window hands it over.
bool parseCommand(Plugin& plugin, const std::wstring& word) {
    Bstr command(word), argument(L""), result(L"(unchanged)");
    Variant handled;
    std::wstring error;
    say(L"[host] ParseCommand \"" + word + L"\" ...");
    if (!plugin.call(L"ParseCommand", {str(command), str(argument), argNothing(), argRef(result.inOut())}, handled,
                     error)) {
        say(L"[host] " + error);
        return false;
    }
    if (isTrue(handled))
        say(L"[host] handled, sResult=\"" + result.str() + L"\"");
    else
        say(L"[host] not handled");
    return true;
}

// Screenshots of the windows that the closer is about to close, for a user
// with no screen to look at. Runs on the closer's thread only.
class WindowShots {
public:
    explicit WindowShots(std::wstring folder) : folder_(std::move(folder)) {}

    // Creates the folder and any missing parents.
    bool makeFolder() const {
        try {
            sortivo::createDisk()->makeFolders(folder_);
            return true;
        } catch (const sortivo::Error&) {
            return false;
        }
    }
    const std::wstring& folder() const { return folder_; }

    void operator()(HWND window) {
        // The stored title, without a WM_GETTEXT sent to the window's thread.
        wchar_t buffer[256] = {};
        ::InternalGetWindowText(window, buffer, 256);
        const std::wstring title = buffer;
        std::wstring name = fileName(title);
        const int shown = ++times_[name];
        if (shown > 1) name += L"-" + std::to_wstring(shown);
        const std::wstring path = sortivo::path::entry(folder_, name + L".png");
        if (sortivo::screenshot::saveWindowPng(window, path))
            say(L"[host] screenshot of \"" + title + L"\": " + path);
        else
            say(L"[host] no screenshot of \"" + title + L"\": cannot write " + path);
    }

private:
    // "Wrennic File Sortivo - Options" -> "Wrennic-File-Sortivo-Options".
    static std::wstring fileName(const std::wstring& title) {
        std::wstring name;
        for (wchar_t c : title) {
            if (std::iswalnum(c))
                name += c;
            else if (!name.empty() && name.back() != L'-')
                name += L'-';
        }
        while (!name.empty() && name.back() == L'-') name.pop_back();
        return name.empty() ? L"window" : name;
    }

    std::wstring folder_;
    std::map<std::wstring, int> times_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Apartment apartment;
    bool closeWindows = false;
    std::unique_ptr<WindowShots> shots;
    std::vector<std::wstring> commands;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        if (a == L"--close-windows") {
            closeWindows = true;
        } else if (a == L"--screenshots") {
            if (i + 1 >= argc) {
                say(L"[host] --screenshots needs a folder");
                return 3;
            }
            shots = std::make_unique<WindowShots>(argv[++i]);
        } else {
            commands.push_back(a);
        }
    }
    if (shots && !closeWindows) {
        say(L"[host] --screenshots goes with --close-windows: the screenshots are taken just before the closing");
        return 3;
    }
    if (shots) {
        if (!shots->makeFolder()) {
            say(L"[host] cannot create the screenshot folder " + shots->folder());
            return 3;
        }
        say(L"[host] Screenshots of the windows go to " + shots->folder());
    }

    say(L"[host] Stand-in plug-in host: creating Sortivo.Organise");
    CLSID clsid;
    ComPtr<IDispatch> object;
    HRESULT hr = ::CLSIDFromProgID(L"Sortivo.Organise", &clsid);
    if (SUCCEEDED(hr)) hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object));
    if (FAILED(hr)) {
        wchar_t text[64];
        std::swprintf(text, 64, L"[host] cannot create the plug-in: 0x%08X (is FileSortivo.dll registered?)",
                      static_cast<unsigned>(hr));
        say(text);
        return 1;
    }
    Plugin plugin(object);
    std::unique_ptr<sortivo::host::WindowCloser> closer;
    if (closeWindows) {
        sortivo::host::WindowCloser::BeforeClose beforeClose;
        if (shots) beforeClose = [&shots](HWND window) { (*shots)(window); };
        closer = std::make_unique<sortivo::host::WindowCloser>(std::move(beforeClose));
    }

    Variant result;
    std::wstring error;
    Bstr email(L"host@example.invalid");
    bool ok = true;
    if (plugin.call(L"Initialize", {argI4(1), str(email), argNothing()}, result, error)) {
        say(L"[host] Initialize: ok");
    } else {
        say(L"[host] Initialize failed: " + error);
        ok = false;
    }

    Bstr name(L"");
    LONG commandCount = 0, tagCount = 0;
    std::wstring tryThese;
    if (plugin.call(L"GetPublishInfo", {argRef(name.inOut()), argRef(&commandCount), argRef(&tagCount)}, result,
                    error)) {
        say(L"[host] Plug-in \"" + name.str() + L"\": " + std::to_wstring(commandCount) + L" commands, " +
            std::to_wstring(tagCount) + L" tags");
        for (LONG i = 1; i <= commandCount; ++i) {
            Bstr commandName(L""), value(L""), help(L"");
            if (plugin.call(L"GetPublishCommandInfo",
                            {argI4(i), argRef(commandName.inOut()), argRef(value.inOut()), argRef(help.inOut())},
                            result, error)) {
                say(L"[host]   /" + value.str() + L"  -  " + commandName.str());
                tryThese += L"  /" + value.str();
            } else
                say(L"[host]   command " + std::to_wstring(i) + L": " + error);
        }
    } else {
        say(L"[host] GetPublishInfo failed: " + error);
    }
    if (!tryThese.empty()) say(L"[host] Try:" + tryThese);

    if (!commands.empty()) {
        for (const std::wstring& c : commands) ok = parseCommand(plugin, c) && ok;
    } else {
        say(L"[host] You are in the stand-in host's conversation window. Type one of those command words; "
            L"an empty line or \"quit\" ends.");
        char line[4096];
        for (;;) {
            std::fputs("conversation> ", stdout);
            std::fflush(stdout);
            if (!std::fgets(line, sizeof line, stdin)) break;
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.empty() || text == "quit") break;
            ok = parseCommand(plugin, sortivo::fromUtf8(text)) && ok;
        }
    }
    plugin.call(L"Uninitialize", {}, result, error);
    say(L"[host] Uninitialize; releasing the plug-in. Bye.");
    return ok ? 0 : 2;
}
