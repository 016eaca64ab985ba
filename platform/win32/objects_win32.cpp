#include "platform/win32/objects_win32.h"

#include <unordered_set>

#include "platform/path.h"
#include "platform/win32/dispatch.h"
#include "platform/win32/win32_error.h"

namespace sortivo::win32 {

namespace {
// WScript.Shell and its IWshShell interface; Scripting.FileSystemObject.
constexpr CLSID kClsidWshShell = {0x72C24DD5, 0xD70A, 0x438B, {0x8A, 0x42, 0x98, 0x42, 0x4B, 0x88, 0xAF, 0xB8}};
constexpr IID kIidWshShell = {0xF935DC21, 0x1CF0, 0x11D0, {0xAD, 0xB9, 0x00, 0xC0, 0x4F, 0xD5, 0x8A, 0x0B}};
constexpr CLSID kClsidFileSystemObject = {0x0D43FE01, 0xF093, 0x11CF, {0x89, 0x40, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x28}};

class Shell final : public ShellObject {
public:
    Shell() : object_(createObject(kClsidWshShell, kIidWshShell)) {}

    RegValue regRead(const std::wstring& path) override {
        if (regRead_ == DISPID_UNKNOWN) regRead_ = memberId(object_.Get(), L"RegRead");
        std::vector<Variant> args;
        args.emplace_back(path);
        Variant value = invoke(object_.Get(), regRead_, DISPATCH_METHOD, std::move(args));
        return regValueOf(*value.get());
    }

private:
    ComPtr<IDispatch> object_;
    DISPID regRead_ = DISPID_UNKNOWN;
};

class Files final : public FolderFiles {
public:
    Files(ComPtr<IEnumVARIANT> items, std::wstring folder) : items_(std::move(items)), folder_(std::move(folder)) {}

    bool next(std::wstring& path) override {
        Variant item;
        ULONG fetched = 0;
        const HRESULT hr = items_->Next(1, item.out(), &fetched);
        if (FAILED(hr)) throw namingTheFile(errorFromHresult(hr));
        if (hr != S_OK || fetched == 0) return false;
        ComPtr<IDispatch> file = asObject(item);
        if (pathId_ == DISPID_UNKNOWN) pathId_ = memberId(file.Get(), L"Path");
        Variant value = invoke(file.Get(), pathId_, DISPATCH_PROPERTYGET);
        if (value.vt() != VT_BSTR) throw Error(errTypeMismatch);
        path = Bstr::str(V_BSTR(value.get()));
        listed_.insert(std::wstring(path::nameOf(path)));
        return true;
    }

private:
    // The object stops at the first file it cannot take (a name that ends in
    // a dot, one with "?" from a volume that allows it) and says only that
    // the call failed: the error then names that file, the first one the
    // system lists that was not handed over and that cannot be reached by
    // its plain path.
    Error namingTheFile(const Error& e) const {
        std::wstring found;
        WIN32_FIND_DATAW d;
        const UniqueFind h(::FindFirstFileExW(path::entry(folder_, L"*").c_str(), FindExInfoBasic, &d,
                                              FindExSearchNameMatch, nullptr, 0));
        if (h.valid()) {
            do {
                if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || listed_.count(d.cFileName)) continue;
                const std::wstring full = path::entry(folder_, d.cFileName);
                if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) found = full;
            } while (found.empty() && ::FindNextFileW(h.get(), &d));
        }
        if (found.empty()) return e;
        return Error::foreign(e.hresult(), e.description() + L": " + found, e.source());
    }
    ComPtr<IEnumVARIANT> items_;
    std::wstring folder_;
    std::unordered_set<std::wstring> listed_;  // the names handed over so far
    DISPID pathId_ = DISPID_UNKNOWN;
};

// The plug-in's file system: its listing is the object's GetFolder(...).Files;
// everything else, its moves included, is the system's. The object's MoveFile
// would open each file a second time beside the move's guard, and across
// drives it copies straight to the real name, where a copy cut short by a
// crash or a kill is left as if whole; the system's move renames through the
// guard's own handle and copies to a part file first.
class Fso final : public ForwardingDisk {
public:
    Fso() : ForwardingDisk(createDisk()), object_(createObject(kClsidFileSystemObject)) {}

    std::unique_ptr<FolderFiles> files(const std::wstring& folderPath) override {
        if (getFolder_ == DISPID_UNKNOWN) getFolder_ = memberId(object_.Get(), L"GetFolder");
        std::vector<Variant> args;
        args.emplace_back(folderPath);
        Variant folderValue = invoke(object_.Get(), getFolder_, DISPATCH_METHOD, std::move(args));
        ComPtr<IDispatch> folder = asObject(folderValue);
        Variant filesValue = invoke(folder.Get(), memberId(folder.Get(), L"Files"), DISPATCH_PROPERTYGET);
        ComPtr<IDispatch> files = asObject(filesValue);
        Variant enumValue = invoke(files.Get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        ComPtr<IEnumVARIANT> items;
        if ((enumValue.vt() != VT_UNKNOWN && enumValue.vt() != VT_DISPATCH) || !V_UNKNOWN(enumValue.get()) ||
            FAILED(V_UNKNOWN(enumValue.get())->QueryInterface(IID_PPV_ARGS(&items))))
            throw Error(errUnsupportedAction);
        return std::make_unique<Files>(std::move(items), folderPath);
    }

private:
    ComPtr<IDispatch> object_;
    DISPID getFolder_ = DISPID_UNKNOWN;
};
}  // namespace

RegValue regValueOf(const VARIANT& value) {
    RegValue out;
    out.vt = V_VT(&value);
    if (out.vt == VT_BSTR) {
        out.kind = RegValue::Kind::String;
        out.text = Bstr::str(V_BSTR(&value));
        return out;
    }
    if (out.vt != (VT_ARRAY | VT_VARIANT) || !V_ARRAY(&value)) return out;
    SAFEARRAY* array = V_ARRAY(&value);
    LONG lower = 0, upper = -1;
    if (::SafeArrayGetDim(array) != 1 || FAILED(::SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(::SafeArrayGetUBound(array, 1, &upper)))
        return out;
    SafeArrayLock lock(array);
    const auto* items = static_cast<const VARIANT*>(lock.data());
    if (!items && upper >= lower) return out;
    std::vector<uint8_t> bytes;
    for (LONG i = 0; i <= upper - lower; ++i) {
        // Anything but one-byte items is not the shape of a binary value.
        if (V_VT(&items[i]) != VT_UI1) return out;
        bytes.push_back(V_UI1(&items[i]));
    }
    out.kind = RegValue::Kind::Bytes;
    out.bytes = std::move(bytes);
    out.lowerBound = lower;
    return out;
}

std::unique_ptr<ShellObject> createShellObject() { return std::make_unique<Shell>(); }
std::unique_ptr<Disk> createFileSystemObject() { return std::make_unique<Fso>(); }

}  // namespace sortivo::win32
