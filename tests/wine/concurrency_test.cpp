// Several host threads and processes on one plug-in folder at once: lookups
// from many apartments and processes, and rule changes from two processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "members.h"
#include "platform/path.h"

using namespace wtest;
using sortivo::win32::UniqueHandle;
namespace fs = std::filesystem;

namespace {

// The helper program sortivo-initialize.exe is started by full path from the folder of the running
// test program, so the two must lie side by side.
std::wstring ownFolder() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(sortivo::path::parentOf(path));
}

struct Outcome {
    DWORD exitCode = 0;
    std::string output;
};

// Starts every command suspended, each writing to a file of its own, then lets
// them all go at once and waits for the last.
std::vector<Outcome> runTogether(const std::vector<std::wstring>& commands) {
    // The handle must be inheritable and CreateProcessW must be told to inherit; without both, a
    // child could not write to the file it gets as standard output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::vector<UniqueHandle> processes, threads;
    std::vector<std::wstring> outputs;
    // Keeps file names apart between calls within one process: the second call's first command
    // writes to a name ending in "-2-0.txt".
    static int calls = 0;
    ++calls;
    for (size_t i = 0; i < commands.size(); ++i) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        outputs.push_back(std::wstring(temp) + L"sortivo-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(calls) + L"-" + std::to_wstring(i) + L".txt");
        // This copy closes at the end of each pass, so a later child does not inherit an earlier
        // child's file. The child keeps the copy it inherited.
        UniqueHandle out(::CreateFileW(outputs.back().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = out.get();
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line it is given, so it gets a copy that can
        // be changed.
        std::wstring command = commands[i];
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                              nullptr, nullptr, &startup, &process))
            throw std::runtime_error("cannot start " + narrow(command));
        processes.emplace_back(process.hProcess);
        threads.emplace_back(process.hThread);
    }
    for (UniqueHandle& t : threads) ::ResumeThread(t.get());
    std::vector<Outcome> outcomes(commands.size());
    // Waiting in list order costs nothing, as the total is the time of the slowest child. The exit
    // code is read after the wait, because before it a running process would report STILL_ACTIVE.
    for (size_t i = 0; i < commands.size(); ++i) {
        ::WaitForSingleObject(processes[i].get(), INFINITE);
        ::GetExitCodeProcess(processes[i].get(), &outcomes[i].exitCode);
        std::ifstream in(fs::path(outputs[i]), std::ios::binary);
        outcomes[i].output.assign(std::istreambuf_iterator<char>(in), {});
        in.close();
        std::error_code ignored;  // Wine may close a child's handles a moment after its end
        fs::remove(fs::path(outputs[i]), ignored);
    }
    return outcomes;
}

TEST(Concurrency, InitializeInManyApartmentsAndProcessesAtOnceGivesThePathEveryTime) {
    struct Case {
        int processes, apartments, rounds;
    };
    // One process with many rounds sets apartments against each other; eight processes with few
    // rounds set processes against each other. That is 1 x 2 x 150 = 300 apartment rounds, then 8
    // x 2 x 15 = 240.
    const Case cases[] = {{1, 2, 150}, {8, 2, 15}};
    const std::wstring expected = L"C:\\Received by many";
    setReceiveFolderBinary(utf16Hex(expected));
    const std::wstring folder = pluginFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes of " + std::to_string(c.apartments) + " apartments");
        // The commands are identical, so the processes compete for the same things. The path is
        // quoted because it contains spaces.
        std::vector<std::wstring> commands(static_cast<size_t>(c.processes),
                                           L"\"" + ownFolder() + L"\\sortivo-initialize.exe\" " +
                                               std::to_wstring(c.apartments) + L" " + std::to_wstring(c.rounds) +
                                               L" \"" + expected + L"\"");
        const std::vector<Outcome> outcomes = runTogether(commands);
        for (size_t i = 0; i < outcomes.size(); ++i)
            EXPECT_EQ(0u, outcomes[i].exitCode)
                << "process " << i << " (exit code 0x" << std::hex << outcomes[i].exitCode << "):\n"
                << outcomes[i].output;
        // Checked after each case, once its processes have ended, so that a file left behind is
        // reported with the case that left it.
        EXPECT_FALSE(fileExists(folder + L"\\BinStart.bmc"));
        EXPECT_FALSE(fileExists(folder + L"\\BinEnd.BIN"));
    }
    removeReceiveFolder();
}

// The FileContains texts of the rules file, in record order.
std::vector<std::string> rulesInFile(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> texts;
    // A record is 200 bytes and its first 35 hold the text. An incomplete record at the end is not
    // counted: 450 bytes give the records at 0 and 200.
    for (size_t at = 0; at + 200 <= bytes.size(); at += 200) {
        std::string text = bytes.substr(at, 35);
        // For a text of spaces alone, find_last_not_of returns npos, and npos + 1 is 0, so the
        // whole text goes and an empty string remains.
        text.erase(text.find_last_not_of(' ') + 1);
        texts.push_back(text);
    }
    return texts;
}

// "NAME N" lines: N is 0 for done, else the error's number.
std::map<std::string, int> outcomesByName(const std::string& output) {
    // A name printed twice counts once and keeps its last number, so the caller's size checks also
    // prove that the names are distinct.
    std::map<std::string, int> result;
    std::istringstream lines(output);
    std::string name;
    int number;
    while (lines >> name >> number) result[name] = number;
    return result;
}

TEST(Concurrency, AnAppendDuringARemovalIsKeptOrFailsVisibly) {
    constexpr int kRules = 120;
    const std::wstring folder = pluginFolder();
    const std::wstring rules = folder + L"\\Organisations.dtb";
    const std::wstring tool = L"\"" + folder + L"\\sortivo-rules.exe\" ";
    fs::remove(fs::path(rules));
    ASSERT_EQ(0, runProgram(tool + L"append-each seed " + std::to_wstring(kRules) + L" C:\\Seeds"));
    // The seed rules are counted before the two programs compete, so that a rule missing later can
    // only have gone during the joint run.
    ASSERT_EQ(static_cast<size_t>(kRules), rulesInFile(rules).size());

    const std::vector<Outcome> outcomes =
        runTogether({tool + L"append-each new " + std::to_wstring(kRules) + L" C:\\New",
                     tool + L"remove-each seed " + std::to_wstring(kRules) + L" C:\\Seeds"});
    // The expected contents are built from what the two programs report, so both must have ended
    // well and reported on every rule before the comparison means anything.
    ASSERT_EQ(0u, outcomes[0].exitCode) << outcomes[0].output;
    ASSERT_EQ(0u, outcomes[1].exitCode) << outcomes[1].output;
    const std::map<std::string, int> appended = outcomesByName(outcomes[0].output);
    const std::map<std::string, int> removed = outcomesByName(outcomes[1].output);
    ASSERT_EQ(static_cast<size_t>(kRules), appended.size()) << outcomes[0].output;
    ASSERT_EQ(static_cast<size_t>(kRules), removed.size()) << outcomes[1].output;

    // What the file must hold: every rule appended, every seed not removed.
    std::vector<std::string> expected;
    // A change that reported an error must have left the file as it was. With 120 appends done,
    // 117 removals done and 3 failed, the file must hold 120 + 3 = 123 rules.
    for (const auto& [name, number] : appended)
        if (number == 0) expected.push_back(name);
    for (const auto& [name, number] : removed)
        if (number != 0) expected.push_back(name);
    std::vector<std::string> held = rulesInFile(rules);
    // set_difference needs both ranges sorted. It also minds duplicates: a name held twice but
    // expected once ends up in extra.
    std::sort(expected.begin(), expected.end());
    std::sort(held.begin(), held.end());
    std::vector<std::string> lost, extra;
    std::set_difference(expected.begin(), expected.end(), held.begin(), held.end(), std::back_inserter(lost));
    std::set_difference(held.begin(), held.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_EQ(std::vector<std::string>{}, lost) << lost.size() << " rules lost";
    EXPECT_EQ(std::vector<std::string>{}, extra) << extra.size() << " rules removed or never appended are there";
    // The comparison above accepts an append that reported its failure; this loop does not. A
    // removal that failed visibly is still accepted.
    for (const auto& [name, number] : appended)
        if (number != 0) ADD_FAILURE() << name << " failed with " << number;  // an append waits for the removal
    fs::remove(fs::path(rules));
}

}  // namespace
