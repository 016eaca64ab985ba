#include "rules/rulesfile.h"

#include <algorithm>
#include <vector>

#include "errors/error.h"
#include "platform/path.h"
#include "rules/organisation.h"

namespace sortivo::rules {

std::wstring replacementPath(const std::wstring& rulesFile) { return rulesFile + L".tmp"; }

namespace {
constexpr int kNumber = 1;
constexpr size_t kMaxKept = 75000;
constexpr int kLength = static_cast<int>(kRecordLength);

int64_t openRules(FileTable& files, const std::wstring& path, FileTable::Mode mode = FileTable::Mode::Random) {
    files.open(kNumber, path, mode, kLength);
    return recordCount(files.lof(kNumber));
}

// Record n of the open rules file, n no more than the count. The count rule
// never counts a record with no byte in the file, so one that has none now was
// cut off by another program since: an error, not a record of spaces, which
// would read as a rule that moves every file to the root of the drive. A last
// record still partly there is read as it is.
std::vector<uint8_t> countedRecord(FileTable& files, int64_t n) {
    std::vector<uint8_t> bytes = files.getRecord(kNumber, n);
    if (bytes.empty()) throw Error(errInputPastEnd);
    return bytes;
}

// The lock of the folder that holds the rules file, which its writers share.
std::wstring folderOfRules(const std::wstring& rulesFile) {
    const std::wstring_view folder = path::parentOf(rulesFile);
    return folder.empty() ? L"." : std::wstring(folder);
}
std::unique_ptr<FileBackend::FolderHold> lockFolderOf(FileTable& files, const std::wstring& rulesFile) {
    return files.lockFolder(folderOfRules(rulesFile));
}

}  // namespace

std::unique_ptr<FileBackend::FolderHold> lockRulesFile(Platform& platform, const std::wstring& rulesFile) {
    return lockFolderOf(platform.files(), rulesFile);
}

std::unique_ptr<FileBackend::FolderHold> tryLockRulesFile(Platform& platform, const std::wstring& rulesFile) {
    return platform.fileBackend().tryLockFolder(folderOfRules(rulesFile));
}

namespace {
// Writes the kept records to a new file, makes it durable, and only then puts it
// in place of the old one in one atomic step: the rules file is at every moment
// either the old file or the new one, whole. A failure removes the new file.
void replaceWith(Platform& platform, const std::wstring& rulesFile, const std::vector<uint8_t>& kept) {
    FileTable& files = platform.files();
    const std::wstring temp = replacementPath(rulesFile);
    try {
        files.open(kNumber, temp, FileTable::Mode::BinaryWrite);  // empties one left by a crash
        files.put(kNumber, kept, 1);
        files.flush(kNumber);
        files.close(kNumber);
        platform.fileBackend().replace(temp, rulesFile);
    } catch (...) {
        try {
            files.close(kNumber);
        } catch (...) {
        }
        try {
            if (platform.fileBackend().exists(temp)) files.kill(temp);
        } catch (...) {
        }
        throw;
    }
}
}  // namespace

std::wstring pluginRulesFile(Platform& platform) { return path::join(platform.appPath(), L"Organisations.dtb"); }

void ReadOrgs(Platform& platform, const RecordSink& each, const std::function<void()>& beforeEach) {
    ReadOrgs(platform, pluginRulesFile(platform), each, beforeEach);
}

namespace {
void readRules(FileTable& files, const std::wstring& rulesFile, FileTable::Mode mode, const RecordSink& each,
               const std::function<void()>& beforeEach) {
    const int64_t count = openRules(files, rulesFile, mode);
    if (beforeEach) {
        // The plug-in's reading: one record at a time, the caller's turn before each.
        for (int64_t n = 1; n <= count; ++n) {
            beforeEach();
            Organisation o = decodeRecord(countedRecord(files, n));
            each(std::move(o.FileContains), std::move(o.MoveTo));
        }
        files.closeAll();
        return;
    }
    // Otherwise many records to a read, decoded where they lie, under the
    // same rule as countedRecord: a record with no byte left is an error.
    constexpr int64_t kPerRead = 1024;
    for (int64_t n = 1; n <= count; n += kPerRead) {
        const int64_t k = std::min(kPerRead, count - n + 1);
        const std::vector<uint8_t> bytes = files.getRecords(kNumber, n, static_cast<size_t>(k));
        for (size_t at = 0; at < static_cast<size_t>(k) * kRecordLength; at += kRecordLength) {
            if (at >= bytes.size()) throw Error(errInputPastEnd);
            Organisation o = decodeRecord(bytes.data() + at, std::min(kRecordLength, bytes.size() - at));
            each(std::move(o.FileContains), std::move(o.MoveTo));
        }
    }
    files.closeAll();
}
}  // namespace

void ReadOrgs(Platform& platform, const std::wstring& rulesFile, const RecordSink& each,
              const std::function<void()>& beforeEach) {
    readRules(platform.files(), rulesFile, FileTable::Mode::Random, each, beforeEach);
}

void readExistingOrgs(Platform& platform, const std::wstring& rulesFile, const RecordSink& each) {
    readRules(platform.files(), rulesFile, FileTable::Mode::RandomRead, each, {});
}

void AppendOrg(Platform& platform, const std::wstring& fileContains, const std::wstring& moveTo) {
    AppendOrg(platform, pluginRulesFile(platform), fileContains, moveTo);
}

void AppendOrg(Platform& platform, const std::wstring& rulesFile, const std::wstring& fileContains,
               const std::wstring& moveTo) {
    requireStorableExactly(fileContains, moveTo);  // before the file is opened: a refusal writes nothing
    const std::vector<uint8_t> record = encodeRecord(fileContains, moveTo);
    FileTable& files = platform.files();
    const auto hold = lockFolderOf(files, rulesFile);  // waits for a removal under way
    files.open(kNumber, rulesFile, FileTable::Mode::Random, kLength);
    // A write that fails part-way (a full disk) would leave part of a record,
    // which the next read takes for a rule with its folder cut short: the file
    // goes back to what it was, the bytes the new record covers included (a
    // half record that the count leaves out).
    int64_t length = -1, at = 0;
    std::vector<uint8_t> covered;
    try {
        length = files.lof(kNumber);
        at = recordCount(length) + 1;
        covered = files.getRecord(kNumber, at);
        files.putRecord(kNumber, at, record);
        files.flush(kNumber);
    } catch (...) {
        try {
            if (length >= 0) {
                files.truncate(kNumber, length);
                if (!covered.empty()) {
                    files.putRecord(kNumber, at, covered);
                    files.flush(kNumber);
                }
            }
        } catch (...) {
            // The append's own failure is the one to report.
        }
        try {
            files.closeAll();
        } catch (...) {
        }
        throw;
    }
    // The record is on disk: a close that fails now changes nothing of it.
    try {
        files.close(kNumber);
    } catch (...) {
    }
    files.closeAll();
}

void RemoveOrg(Platform& platform, const RowTexts& row) { RemoveOrg(platform, pluginRulesFile(platform), row); }

void RemoveOrg(Platform& platform, const std::wstring& rulesFile, const RowTexts& row) {
    FileTable& files = platform.files();
    const std::wstring& path = rulesFile;

    files.closeAll();
    // Every writer of the rules file waits from the first read here to the
    // replacement, or its change would be lost with the old file. A lock and
    // not a share mode: Windows refuses to replace a file that is held open.
    const auto hold = lockFolderOf(files, path);
    const int64_t count = openRules(files, path);
    int64_t match = 0;
    if (count > 0) {
        const auto [fileContains, moveTo] = row();
        for (int64_t n = 1; n <= count; ++n) {
            const std::vector<uint8_t> r = countedRecord(files, n);
            if (decodeFileContains(r.data(), r.size()) == fileContains && decodeMoveTo(r.data(), r.size()) == moveTo) {
                match = n;
                break;
            }
        }
    }
    files.closeAll();

    // The records that stay are kept as their bytes, so each one is written back
    // exactly as it was read; a partial last record is completed with spaces.
    std::vector<uint8_t> kept;  // records 1, 2, 3 ... of the new file, end to end
    kept.reserve(std::min<int64_t>(count, kMaxKept) * kRecordLength);
    size_t keptCount = 0;
    files.open(kNumber, path, FileTable::Mode::Random, kLength);
    for (int64_t n = 1; n <= count; ++n) {
        if (n == match) continue;
        const std::vector<uint8_t> bytes = countedRecord(files, n);
        if (keptCount == kMaxKept) throw Error(errSubscript);
        kept.insert(kept.end(), bytes.begin(), bytes.end());
        kept.resize(++keptCount * kRecordLength, ' ');
    }
    files.closeAll();

    replaceWith(platform, path, kept);
    files.closeAll();
}

void RemoveOrg(Platform& platform, const std::wstring& fileContains, const std::wstring& moveTo) {
    RemoveOrg(platform, pluginRulesFile(platform), fileContains, moveTo);
}

void RemoveOrg(Platform& platform, const std::wstring& rulesFile, const std::wstring& fileContains,
               const std::wstring& moveTo) {
    RemoveOrg(platform, rulesFile, [&] { return std::make_pair(fileContains, moveTo); });
}

}  // namespace sortivo::rules
