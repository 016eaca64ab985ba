// Everything else the logic asks of the operating system. One implementation
// per build: platform/win32/ for the DLL, platform/portable/ for native runs.
// The logic is handed a runtime/platform.h Platform: this and the run-time's
// table of numbered files over its file I/O.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/disk.h"
#include "platform/shell.h"

namespace sortivo {

// The system's locale-aware lower-casing.
std::wstring lowerCase(std::wstring_view text);
// The same text as lowerCase(text), in out's own room, for texts lower-cased
// by the thousand: ASCII only folds A-Z, as the system does it, and needs no
// call to the system.
inline void lowerCaseInto(std::wstring& out, std::wstring_view text) {
    out.assign(text);
    for (wchar_t& c : out) {
        if (c >= 0x80) {
            out = lowerCase(text);
            return;
        }
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    }
}
// Text to and from the system's single-byte ANSI code page. A character that
// the code page cannot hold becomes '?', never a look-alike (no best fit: Ł
// does not turn into L, nor a full-width backslash into \). When exact is
// given, it says whether the bytes read back as the text itself.
std::string toAnsi(std::wstring_view text, bool* exact = nullptr);
std::wstring fromAnsi(std::string_view bytes);

class System {
public:
    virtual ~System() = default;
    virtual std::wstring appPath() = 0;  // the plug-in folder, no trailing backslash
    // The plug-in's own module file (the DLL); empty where there is none.
    virtual std::wstring modulePath() { return {}; }
    virtual FileBackend& fileBackend() = 0;  // the build's file I/O
    virtual std::unique_ptr<ShellObject> createShell() = 0;
    // The plug-in's file system: under Windows it lists and moves through the
    // scripting run-time's file-system object, elsewhere it is createDisk().
    // The command-line tool lists and moves through createDisk() everywhere,
    // which takes names that the scripting object stops at.
    virtual std::unique_ptr<Disk> createFileSystem() = 0;
    virtual void yield() = 0;  // handle the thread's pending window messages
    virtual void beep() = 0;   // the system's default beep
};

}  // namespace sortivo
