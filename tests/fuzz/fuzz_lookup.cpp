// The lookup over arbitrary input. The first byte chooses: arbitrary bytes as
// the scratch copy to decode, or the registry value of a whole lookup (binary,
// text, or another type) run through the file table over files in memory.
#include <cstdlib>

#include "memory_backend.h"
#include "organise/lookup.h"
#include "platform/portable/portable.h"
#include "tests/support/test_platform.h"

using namespace sortivo;

namespace {
const wchar_t kValue[] = L"HKEY_CURRENT_USER\\Software\\Microsoft\\MSNMessenger\\FtReceiveFolder";

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

// UTF-16LE units up to the first NUL, a surrogate pair as one character where
// wchar_t holds 32 bits; -1 for an odd byte before any NUL.
bool reference(const std::vector<uint8_t>& v, std::wstring& out) {
    std::vector<uint32_t> units;
    for (size_t i = 0; i < v.size(); i += 2) {
        if (i + 1 == v.size()) return false;
        const uint32_t u = v[i] | (v[i + 1] << 8);
        if (u == 0) break;
        units.push_back(u);
    }
    for (size_t i = 0; i < units.size(); ++i) {
        if (sizeof(wchar_t) == 4 && units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size() &&
            units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            out += static_cast<wchar_t>(0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            out += static_cast<wchar_t>(units[i]);
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<uint8_t> body(data + 1, data + size);

    if (data[0] % 4 == 0) {  // the scratch copy itself
        std::wstring path;
        const int error = errorOf([&] { path = organise::decodeFolderBytes(body); });
        if (error != 0 && error != 5) std::abort();
        if (error == 0 && path.find(L'\0') != std::wstring::npos) std::abort();
        return 0;
    }

    fuzz::MemoryBackend backend;
    test::TestPlatform platform(backend);
    platform.setAppPath(L"P:");
    RegValue value;
    if (data[0] % 4 == 1) {
        value.kind = RegValue::Kind::Bytes;
        value.vt = 0x200C;
        value.bytes = body;
    } else if (data[0] % 4 == 2) {
        value.kind = RegValue::Kind::String;
        value.vt = 8;
        for (size_t i = 0; i + 1 < body.size(); i += 2)
            value.text += static_cast<wchar_t>(body[i] | (body[i + 1] << 8));
    } else {
        value.vt = static_cast<uint16_t>(body.empty() ? 3 : body[0]);
    }
    platform.registry().set(kValue, value);

    std::unique_ptr<ShellObject> shell;
    std::wstring path;
    const int error = errorOf([&] { path = organise::RecievedFilesFolder(platform, shell); });
    platform.files().closeAll();
    switch (value.kind) {
    case RegValue::Kind::Bytes: {
        std::wstring expected;
        if (!reference(body, expected)) {
            if (error != 5 || backend.fileCount() != 2) std::abort();  // both scratch files stay
        } else if (error != 0 || path != expected || backend.fileCount() != 0) {
            std::abort();
        }
        break;
    }
    case RegValue::Kind::String:
        if (error != 0 || path != value.text || backend.fileCount() != 0) std::abort();
        break;
    case RegValue::Kind::Other:
        if (error != 13 || backend.fileCount() != 0) std::abort();
        break;
    }
    return 0;
}
