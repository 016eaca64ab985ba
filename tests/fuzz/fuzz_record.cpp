// Rules records from arbitrary bytes: the count, the decoder, and that a
// decoded record encodes back to its own bytes (a partial one, completed with
// spaces); then the three operations over such a file held in memory.
#include <cstdlib>

#include "memory_backend.h"
#include "platform/portable/portable.h"
#include "tests/support/test_platform.h"
#include "rules/organisation.h"
#include "rules/rulesfile.h"

using namespace sortivo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t count = rules::recordCount(static_cast<int64_t>(size));
    if (count < 0 || std::llabs(count * 200 - static_cast<int64_t>(size)) > 100) std::abort();

    for (size_t at = 0; at < size; at += rules::kRecordLength) {
        const size_t n = std::min(rules::kRecordLength, size - at);
        const rules::Organisation o = rules::decodeRecord(data + at, n);
        if (!o.FileContains.empty() && o.FileContains.back() == L' ') std::abort();
        if (!o.MoveTo.empty() && o.MoveTo.back() == L' ') std::abort();
        std::vector<uint8_t> expected(data + at, data + at + n);
        expected.resize(rules::kRecordLength, ' ');
        if (rules::encodeRecord(o.FileContains, o.MoveTo) != expected) std::abort();
    }

    // The file as the rules file: read it, remove its first counted record,
    // and check that exactly that record went.
    fuzz::MemoryBackend backend;
    test::TestPlatform platform(backend);
    platform.setAppPath(L"M:");
    {
        FileTable& files = platform.files();
        files.open(1, rules::pluginRulesFile(platform), FileTable::Mode::Random, 200);
        if (size) files.putRecord(1, 1, {data, data + std::min<size_t>(size, 200)});
        for (size_t at = 200, n = 2; at < size; at += 200, ++n)
            files.putRecord(1, static_cast<int64_t>(n), {data + at, data + std::min(size, at + 200)});
        files.closeAll();
    }
    std::vector<rules::Organisation> read;
    rules::ReadOrgs(platform, [&](const std::wstring& a, const std::wstring& b) { read.push_back({a, b}); });
    if (static_cast<int64_t>(read.size()) != count) std::abort();
    if (count == 0) return 0;
    rules::RemoveOrg(platform, read[0].FileContains, read[0].MoveTo);
    std::vector<rules::Organisation> after;
    rules::ReadOrgs(platform, [&](const std::wstring& a, const std::wstring& b) { after.push_back({a, b}); });
    if (after.size() + 1 != read.size()) std::abort();
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i].FileContains != read[i + 1].FileContains || after[i].MoveTo != read[i + 1].MoveTo) std::abort();
    if (backend.fileCount() != 1) std::abort();  // no replacement file left behind
    return 0;
}
