// Benchmark under Wine of the organise run through the real Win32 platform
// (Scripting.FileSystemObject, the Win32 file table, the real yield), beside
// the least the same work can cost: a plain MoveFileW loop over the same
// files in the run's order, and sortivo.exe run beside the same loop as a
// process of its own. Also
// what a yield costs when no message waits, and how soon a posted message is
// handled while the run yields. Prints a Markdown table.
//
//   sortivo-wine-bench WORK-FOLDER [repetitions] [SORTIVO-EXE]
//   sortivo-wine-bench --prepare WORK-FOLDER   the 9999 files and 100 rules only
// The rules file is the one beside this program (its App.Path); sortivo.exe
// is given it by --rules. --prepare is for count.sh, which counts what each
// file costs the run, sortivo.exe and the loop (sortivo-wine-moveloop, beside
// this program), each a process.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "organise/run.h"
#include "errors/error.h"
#include "platform/path.h"
#include "platform/win32/handles.h"
#include "runtime/platform.h"
#include "rules/organisation.h"
#include "rules/rulesfile.h"

using namespace sortivo;

namespace {

constexpr int kFiles = 9999;

double seconds(const std::function<void()>& f) {
    const double t0 = now();
    f();
    return now() - t0;
}

std::wstring fileName(int i) {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"Received_%05d_K%02d.dat", i, i % 100);
    return buf;
}

void makeFolder(const std::wstring& path) { ::CreateDirectoryW(path.c_str(), nullptr); }

void removeFolderFiles(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const sortivo::win32::UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find.valid()) return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ::DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    } while (::FindNextFileW(find.get(), &data));
}

struct Workload {
    std::wstring root;
    int rules;
    bool matching;  // rule j matches the files with i % 100 == j: 1 % each

    std::wstring received() const { return root + L"\\recv"; }
    std::wstring dest(int j) const { return root + L"\\d" + std::to_wstring(matching ? j : 0); }

    void prepare(Platform& platform) const {
        makeFolder(root);
        makeFolder(received());
        for (int j = 0; j < (matching ? 100 : 1); ++j) {
            makeFolder(dest(j));
            removeFolderFiles(dest(j));
        }
        removeFolderFiles(received());
        for (int i = 0; i < kFiles; ++i) {
            const sortivo::win32::UniqueHandle h(::CreateFileW((received() + L"\\" + fileName(i)).c_str(),
                                                               GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                               FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!h.valid()) throw Error(errPathFileAccess);
        }
        ::DeleteFileW((platform.appPath() + L"\\Organisations.dtb").c_str());
        for (int j = 0; j < rules; ++j) {
            wchar_t text[32];
            if (matching)
                std::swprintf(text, 32, L"_k%02d.", j);
            else
                std::swprintf(text, 32, L"nomatch%04d", j);
            rules::AppendOrg(platform, text, dest(j));
        }
    }

    double run(Platform& platform) const {
        std::unique_ptr<Disk> fso;
        return seconds([&] { organise::organiseRun(platform, fso, received()); });
    }

    // sortivo.exe run of the same folder by the same rules file, its output
    // to a file; the journals it leaves are removed after the timing.
    double tool(Platform& platform, const std::wstring& exe) const {
        const std::wstring rulesFile = platform.appPath() + L"\\Organisations.dtb";
        const double t = process(L"\"" + exe + L"\" run \"" + received() + L"\" --rules \"" + rulesFile + L"\"");
        const std::wstring journals = rulesFile + L".journals";
        removeFolderFiles(journals);
        ::RemoveDirectoryW(journals.c_str());
        return t;
    }

    // The same moves by sortivo-wine-moveloop, beside this program: a process
    // of its own that lists with FindFirstFileW and moves, and imports
    // nothing but kernel32 and the C run-time, so that its start is a bare
    // program's. sortivo.exe's process is timed beside it.
    double loopProcess(Platform& platform) const {
        const std::wstring loop = std::wstring(path::folderOf(platform.modulePath())) + L"sortivo-wine-moveloop.exe";
        return process(L"\"" + loop + L"\" \"" + received() + L"\" \"" + root + L"\\d\"");
    }

    // The time from the start of a process to its end, its output to a file.
    double process(std::wstring command) const {
        const std::wstring out = root + L"\\process-out.txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const win32::UniqueHandle file(::CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = si.hStdError = file.get();
        si.hStdInput = nullptr;
        PROCESS_INFORMATION pi{};
        DWORD code = 1;
        const double t = seconds([&] {
            if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
                throw Error(errFileNotFound);
            ::WaitForSingleObject(pi.hProcess, INFINITE);
            ::GetExitCodeProcess(pi.hProcess, &code);
        });
        const win32::UniqueHandle thread(pi.hThread), process(pi.hProcess);
        if (code != 0) throw Error(errPathFileAccess);
        return t;
    }

    // The same moves in the run's order, and nothing else: rule by rule, and
    // for each rule the files in the order the plug-in's listing gives them.
    double plainMoves(Platform& platform) const {
        std::vector<std::wstring> listed;
        const std::unique_ptr<Disk> fso = platform.createFileSystem();
        const std::unique_ptr<FolderFiles> files = fso->files(received());
        for (std::wstring path; files->next(path);) listed.push_back(path);
        std::vector<std::pair<std::wstring, std::wstring>> moves;
        for (int j = 0; j < 100; ++j)
            for (const std::wstring& from : listed) {
                const std::wstring name(path::nameOf(from));
                if (std::stoi(name.substr(16, 2)) == j) moves.emplace_back(from, dest(j) + L"\\" + name);
            }
        if (moves.size() != listed.size()) throw Error(errSubscript);
        return seconds([&] {
            for (const auto& [from, to] : moves)
                if (!::MoveFileW(from.c_str(), to.c_str())) throw Error(errPathFileAccess);
        });
    }
};

LRESULT CALLBACK probeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        *reinterpret_cast<double*>(GetWindowLongPtrW(window, GWLP_USERDATA)) = now();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: sortivo-wine-bench WORK-FOLDER [repetitions] [SORTIVO-EXE]\n", stderr);
        return 2;
    }
    const std::wstring first = argv[1];
    if (first == L"--prepare" && argc == 3) {
        ::CoInitialize(nullptr);
        makeFolder(argv[2]);
        Platform& platform = win32::thePlatform();
        const Workload matching{std::wstring(argv[2]) + L"\\w1", 100, true};
        try {
            matching.prepare(platform);
        } catch (const Error& e) {
            std::fprintf(stderr, "sortivo-wine-bench: error %d\n", e.number());
            return 1;
        }
        return 0;
    }
    const std::wstring root = argv[1];
    const int reps = argc > 2 ? std::max(1, _wtoi(argv[2])) : 7;
    const std::wstring exe = argc > 3 ? argv[3] : L"";
    ::CoInitialize(nullptr);
    makeFolder(root);
    Platform& platform = win32::thePlatform();
    // The run ends with the system beep; that is part of it.
    try {
        std::printf("Median of %d repetitions, each on freshly made files.\n\n", reps);
        std::printf("| Workload | Sortivo | Baseline | Baseline time | Ratio |\n|---|---|---|---|---|\n");

        // The four are timed in turn in each repetition, each time in
        // another order, so that a change in the machine's load between
        // repetitions falls on all four; each ratio is the median of the
        // repetitions' own ratios. sortivo.exe, a process, is set beside the
        // loop as a process too.
        const Workload matching{root + L"\\w1", 100, true};
        std::vector<double> run, plain, tool, loop, runRatio, toolRatio;
        for (int r = 0; r < reps; ++r) {
            double times[4] = {-1, -1, -1, -1};
            for (int k = 0; k < 4; ++k) {
                const int which = (r + k) % 4;
                if (which >= 2 && exe.empty()) continue;
                matching.prepare(platform);
                times[which] = which == 0   ? matching.run(platform)
                               : which == 1 ? matching.plainMoves(platform)
                               : which == 2 ? matching.tool(platform, exe)
                                            : matching.loopProcess(platform);
            }
            run.push_back(times[0]);
            plain.push_back(times[1]);
            runRatio.push_back(times[0] / times[1]);
            if (!exe.empty()) {
                tool.push_back(times[2]);
                loop.push_back(times[3]);
                toolRatio.push_back(times[2] / times[3]);
            }
        }
        std::printf(
            "| Run: 9999 files x 100 rules, 1 %% of files match each | %.0f ms | MoveFileW loop, same 9999 moves in "
            "the run's order | %.0f ms | %.2fx |\n",
            median(run) * 1e3, median(plain) * 1e3, median(runRatio));
        if (!exe.empty())
            std::printf(
                "| sortivo.exe run, the same, output to a file (process start included) | %.0f ms | the same loop as "
                "a process, its start and listing included | %.0f ms | %.2fx |\n",
                median(tool) * 1e3, median(loop) * 1e3, median(toolRatio));

        const Workload none{root + L"\\w2", 1000, false};
        run.clear();
        none.prepare(platform);
        for (int r = 0; r < reps; ++r) run.push_back(none.run(platform));
        std::printf(
            "| Run: 9999 files x 1000 rules, none match (10000000 yields) | %.0f ms | none: no file moves | - | - |\n",
            median(run) * 1e3);

        // Reading the rules file at the most rules RemoveOrg keeps, as the
        // Options window does to fill its list, beside reading the same bytes at once.
        {
            constexpr int kRules = 75000;
            const std::wstring rulesFile = platform.appPath() + L"\\Organisations.dtb";
            std::vector<uint8_t> bytes;
            for (int j = 0; j < kRules; ++j) {
                wchar_t text[32];
                std::swprintf(text, 32, L"rule%06d", j);
                const std::vector<uint8_t> r = rules::encodeRecord(text, root + L"\\d" + std::to_wstring(j));
                bytes.insert(bytes.end(), r.begin(), r.end());
            }
            {
                const win32::UniqueHandle h(::CreateFileW(rulesFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
                DWORD n = 0;
                ::WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
            }
            std::vector<double> read, whole;
            size_t seen = 0;
            for (int r = 0; r < reps; ++r) {
                seen = 0;
                read.push_back(seconds(
                    [&] { rules::ReadOrgs(platform, [&](const std::wstring&, const std::wstring&) { ++seen; }); }));
                whole.push_back(seconds([&] {
                    const win32::UniqueHandle f(::CreateFileW(rulesFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                              OPEN_EXISTING, 0, nullptr));
                    std::vector<uint8_t> all(bytes.size());
                    DWORD got = 0;
                    ::ReadFile(f.get(), all.data(), static_cast<DWORD>(all.size()), &got, nullptr);
                }));
            }
            if (seen != kRules) throw Error(errSubscript);
            std::printf("| ReadOrgs, 75000 records (15 MB) | %.0f ms | one ReadFile of the file | %.0f ms | %.1fx |\n",
                        median(read) * 1e3, median(whole) * 1e3, median(read) / median(whole));
            ::DeleteFileW(rulesFile.c_str());
        }

        // A yield with nothing pending, beside what looking at the queue costs.
        constexpr int kYields = 1000000;
        const double yield = seconds([&] {
                                 for (int i = 0; i < kYields; ++i) platform.yield();
                             }) /
                             kYields;
        constexpr int kLooks = 20000;
        const double look = seconds([&] {
                                for (int i = 0; i < kLooks; ++i) ::GetQueueStatus(QS_ALLINPUT);
                            }) /
                            kLooks;
        MSG msg;
        const double peek = seconds([&] {
                                for (int i = 0; i < kLooks; ++i) ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
                            }) /
                            kLooks;
        std::printf(
            "| yield, no message pending | %.1f ns | GetQueueStatus / PeekMessageW once | %.0f ns / %.0f ns | - |\n",
            yield * 1e9, look * 1e9, peek * 1e9);

        // How soon a message posted to a window of the thread is handled by
        // a loop that yields, as the run does before each test.
        WNDCLASSW wc{};
        wc.lpfnWndProc = probeProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"SortivoBenchProbe";
        ::RegisterClassW(&wc);
        sortivo::win32::UniqueWindow window(
            ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr));
        HWND probe = window.get();
        double handled = 0;
        ::SetWindowLongPtrW(probe, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handled));
        std::vector<double> latency;
        for (int i = 0; i < 200; ++i) {
            handled = 0;
            const double t0 = now();
            ::PostMessageW(probe, WM_APP, 0, 0);
            while (handled == 0 && now() - t0 < 1.0) platform.yield();
            latency.push_back(handled - t0);
        }
        window.reset();
        std::sort(latency.begin(), latency.end());
        std::printf("| posted message handled while yielding: median / max of 200 | %.2f ms / %.2f ms | - | - | - |\n",
                    latency[latency.size() / 2] * 1e3, latency.back() * 1e3);
    } catch (const Error& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    ::CoUninitialize();
    return 0;
}
