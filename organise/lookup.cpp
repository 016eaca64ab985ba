#include "organise/lookup.h"

#include "errors/error.h"
#include "platform/path.h"

namespace sortivo::organise {

namespace {
const wchar_t kValuePath[] = L"HKEY_CURRENT_USER\\Software\\Microsoft\\MSNMessenger\\FtReceiveFolder";

uint32_t le(const std::vector<uint8_t>& b, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
    return v;
}
}  // namespace

std::wstring decodeFolderBytes(const std::vector<uint8_t>& serialised) {
    const size_t size = serialised.size();
    if (size < 12 || le(serialised, 0, 2) != 0x200C || le(serialised, 2, 2) != 1) throw Error(errInvalidCall);
    const uint64_t n = le(serialised, 4, 4);
    if (size != 12 + 3 * n) throw Error(errInvalidCall);
    std::vector<uint8_t> value;
    value.reserve(static_cast<size_t>(n));
    for (size_t at = 12; at < size; at += 3) {
        if (serialised[at] != 0x11 || serialised[at + 1] != 0x00) throw Error(errInvalidCall);
        value.push_back(serialised[at + 2]);
    }

    // The messenger keeps the folder as UTF-16LE text, ended by a NUL character.
    std::wstring path;
    for (size_t i = 0;; i += 2) {
        if (i == value.size()) break;
        if (i + 1 == value.size()) throw Error(errInvalidCall);  // half a character and no end before it
        const auto unit = static_cast<uint32_t>(value[i] | (value[i + 1] << 8));
        if (unit == 0) break;
        if (sizeof(wchar_t) == 4 && unit >= 0xD800 && unit < 0xDC00 && i + 3 < value.size()) {
            const auto low = static_cast<uint32_t>(value[i + 2] | (value[i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                path += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        path += static_cast<wchar_t>(unit);
    }
    return path;
}

std::vector<std::wstring> scratchPaths(Platform& platform) {
    const std::wstring folder = platform.appPath();
    return {path::join(folder, L"BinStart.bmc"), path::join(folder, L"BinEnd.BIN")};
}

std::wstring RecievedFilesFolder(Platform& platform, std::unique_ptr<ShellObject>& shell) {
    // The scratch files have fixed names: one lookup at a time on this folder,
    // in whatever thread or process, from the first step to the last.
    FileTable& files = platform.files();
    const auto hold = files.lockFolder(platform.appPath());
    const std::vector<std::wstring> scratch = scratchPaths(platform);
    const std::wstring& start = scratch[0];
    const std::wstring& end = scratch[1];

    if (!shell) shell = platform.createShell();
    const RegValue value = shell->regRead(kValuePath);
    // A text value needs no decoding, so it touches no scratch file; a value of
    // any other type has no path in it at all.
    if (value.kind == RegValue::Kind::String) return value.text;
    if (value.kind != RegValue::Kind::Bytes) throw Error(errTypeMismatch);

    int number = files.freeFile();
    files.open(number, start, FileTable::Mode::BinaryWrite);
    files.putVariant(number, value, 1);
    files.close(number);

    const int64_t length = files.fileLen(start);

    number = files.freeFile();
    files.open(number, start, FileTable::Mode::BinaryRead);
    const std::vector<uint8_t> buffer = files.get(number, static_cast<size_t>(length), 1);
    files.close(number);
    files.open(number, end, FileTable::Mode::BinaryWrite);
    files.put(number, buffer, 1);
    files.close(number);

    files.open(1, end, FileTable::Mode::Input);
    const std::vector<uint8_t> copy = files.inputBytes(1, static_cast<size_t>(files.lof(1)));
    files.closeAll();

    std::wstring path = decodeFolderBytes(copy);
    files.kill(start);
    files.kill(end);
    return path;
}

}  // namespace sortivo::organise
