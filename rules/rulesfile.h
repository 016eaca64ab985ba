// The rules file: fixed 200-byte records. The plug-in's is Organisations.dtb in
// the plug-in folder; the command-line tool may name another.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "runtime/platform.h"

namespace sortivo::rules {

// Hands over FileContains and MoveTo of each record, in record order, for the
// reader to keep.
using RecordSink = std::function<void(std::wstring&& fileContains, std::wstring&& moveTo)>;
// The two texts of the row to remove; asked for only when the file holds a record
// to compare with, so it may fail (no row selected) at that moment.
using RowTexts = std::function<std::pair<std::wstring, std::wstring>()>;

// The plug-in's rules file: Organisations.dtb in the plug-in folder.
std::wstring pluginRulesFile(Platform& platform);

// Each operation works on the plug-in's rules file, or on the rules file given.
// A removal writes its replacement beside the file, under the file's name and ".tmp".
std::wstring replacementPath(const std::wstring& rulesFile);

// The lock of a rules file, held until the returned object goes: every change
// of the file takes it, and so does every organise run or undo that uses it,
// so that one run at a time writes the file's journals. It is the lock of the
// file's folder (FileBackend::lockFolder): waits as long as that does, then 70.
std::unique_ptr<FileBackend::FolderHold> lockRulesFile(Platform& platform, const std::wstring& rulesFile);
// The same lock without waiting: none while another holds it.
std::unique_ptr<FileBackend::FolderHold> tryLockRulesFile(Platform& platform, const std::wstring& rulesFile);

// Opens (creating it when missing), hands over every record, closes all files.
// beforeEach runs before each record is read (the organise run yields there).
void ReadOrgs(Platform& platform, const RecordSink& each, const std::function<void()>& beforeEach = {});
void ReadOrgs(Platform& platform, const std::wstring& rulesFile, const RecordSink& each,
              const std::function<void()>& beforeEach = {});
// The same records from a rules file that must exist (53 otherwise), opened
// for reading only: nothing is created, and a file the user may only read will do.
void readExistingOrgs(Platform& platform, const std::wstring& rulesFile, const RecordSink& each);
void AppendOrg(Platform& platform, const std::wstring& fileContains, const std::wstring& moveTo);
void AppendOrg(Platform& platform, const std::wstring& rulesFile, const std::wstring& fileContains,
               const std::wstring& moveTo);
// Removes the first record whose two values equal the row's texts.
void RemoveOrg(Platform& platform, const RowTexts& row);
void RemoveOrg(Platform& platform, const std::wstring& fileContains, const std::wstring& moveTo);
void RemoveOrg(Platform& platform, const std::wstring& rulesFile, const RowTexts& row);
void RemoveOrg(Platform& platform, const std::wstring& rulesFile, const std::wstring& fileContains,
               const std::wstring& moveTo);

}  // namespace sortivo::rules
