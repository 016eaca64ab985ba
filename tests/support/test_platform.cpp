#include "tests/support/test_platform.h"

#include "errors/error.h"

namespace sortivo::test {

void Registry::set(const std::wstring& path, RegValue value) { values_[lowerCase(path)] = std::move(value); }

void Registry::erase(const std::wstring& path) { values_.erase(lowerCase(path)); }

const RegValue* Registry::find(const std::wstring& path) const {
    const auto it = values_.find(lowerCase(path));
    return it == values_.end() ? nullptr : &it->second;
}

RegValue RegistryShell::regRead(const std::wstring& path) {
    const RegValue* v = registry_.find(path);
    if (!v) throw Error::foreign(static_cast<int32_t>(0x80070002u), L"", L"WshShell.RegRead");
    return *v;
}

TestPlatform::TestPlatform()
    : ownBackend_(std::make_unique<portable::PortableFileBackend>()), backend_(*ownBackend_), table_(backend_) {}

TestPlatform::TestPlatform(FileBackend& backend) : backend_(backend), table_(backend) {}

std::unique_ptr<ShellObject> TestPlatform::createShell() {
    ++shellsCreated_;
    return std::make_unique<RegistryShell>(registry_);
}

std::unique_ptr<Disk> TestPlatform::createFileSystem() {
    ++fileSystemsCreated_;
    return createDisk();
}

void TestPlatform::yield() {
    ++yields_;
    if (yieldHook_) yieldHook_();
}

}  // namespace sortivo::test
