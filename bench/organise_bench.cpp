// Benchmark of the organise run and of a rule removal, each beside the least
// the same work can cost on this machine: a plain loop of rename(), a plain
// copy of the rules file. Prints a Markdown table.
//
//   sortivo_bench [work-folder] [repetitions] [plugin|cli|remove]   (all three without the last)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "organise/run.h"
#include "platform/portable/portable.h"
#include "tests/support/test_platform.h"
#include "rules/organisation.h"
#include "rules/rulesfile.h"
#include "tests/support/spawn.h"

namespace fs = std::filesystem;
using namespace sortivo;

namespace {

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    ::close(fd);
}

constexpr int kFiles = 9999;

std::string fileName(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Received_%05d_K%02d.dat", i, i % 100);
    return buf;
}

struct Workload {
    std::string root;
    int rules;
    bool matching;  // rule j matches the files with i % 100 == j: 1 % each

    std::string recv() const { return root + "/recv"; }
    std::string plugin() const { return root + "/plugin"; }
    std::string dest(int j) const { return root + "/d" + std::to_string(matching ? j : 0); }

    void prepare() const {
        fs::remove_all(root);
        fs::create_directories(recv());
        fs::create_directories(plugin());
        for (int j = 0; j < (matching ? rules : 1); ++j) fs::create_directories(dest(j));
        for (int i = 0; i < kFiles; ++i) touch(recv() + "/" + fileName(i));
        settle();
    }
    // What the preparation wrote goes to disk before anything is timed, so
    // that no timing pays for committing it (the first flush after it would).
    static void settle() { ::sync(); }
    // The run's moves in the order the run makes them: rule by rule, each
    // rule's files in name order. The rename loops make the same ones.
    std::vector<std::pair<std::string, std::string>> moves() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (int j = 0; j < rules; ++j)
            for (int i = j; i < kFiles; i += rules) out.emplace_back(recv() + "/" + fileName(i), dest(j) + "/" + fileName(i));
        return out;
    }
    void writeRules(test::TestPlatform& p) const {
        std::vector<uint8_t> bytes;
        for (int j = 0; j < rules; ++j) {
            char text[32];
            std::snprintf(text, sizeof text, matching ? "_k%02d." : "_nomatch%04d", j);
            const std::wstring t(text, text + std::char_traits<char>::length(text));
            const auto r = rules::encodeRecord(t, portable::fromNativePath(dest(j)));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        FILE* f = std::fopen((plugin() + "/Organisations.dtb").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        (void)p;
    }
};

struct Row {
    std::string name;
    double ours, baseline;  // medians
    double paired;          // the median of each repetition's ratio: what the machine's drift moves least
    std::string baselineName;
};
Row row(std::string name, const std::vector<double>& ours, const std::vector<double>& baseline, std::string baselineName) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < baseline.size(); ++i)
        if (baseline[i] >= 1e-4) ratios.push_back(ours[i] / baseline[i]);
    return {std::move(name), median(ours), baseline.empty() ? 0 : median(baseline), ratios.empty() ? 0 : median(ratios),
            std::move(baselineName)};
}

void benchRun(const Workload& w, int reps, std::vector<Row>& rows, const std::string& name) {
    std::vector<double> run, loop;
    int64_t yields = 0;
    for (int r = 0; r < reps; ++r) {
        w.prepare();
        test::TestPlatform p;
        p.setAppPath(portable::fromNativePath(w.plugin()));
        w.writeRules(p);
        std::unique_ptr<FileSystemObject> fso;
        const std::wstring recv = portable::fromNativePath(w.recv());
        run.push_back(seconds([&] { organise::OrganiseRun(p, fso, recv); }));
        yields = p.yields();
        const size_t left = static_cast<size_t>(std::distance(fs::directory_iterator(w.recv()), {}));
        if (left != (w.matching ? 0u : static_cast<size_t>(kFiles))) throw std::runtime_error("run moved the wrong files");

        w.prepare();
        const std::vector<std::pair<std::string, std::string>> moves = w.matching ? w.moves() : decltype(w.moves()){};
        loop.push_back(seconds([&] {
            for (const auto& [from, to] : moves)
                if (std::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("rename failed");
        }));
    }
    rows.push_back(row(name + " (" + std::to_string(yields) + " yields)", run, loop,
                       w.matching ? "rename() loop, same 9999 moves" : "none: there is no file to move"));
}

// sortivo itself, as a user runs it: a process, its output to /dev/null.
void sortivo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SORTIVO_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    if (test::waitFor(test::startQuietly(argv)) != 0) throw std::runtime_error("sortivo " + args[0] + " failed");
}

// sortivo run (journal included) and sortivo undo of the same 9999 moves, each
// beside a rename() loop over the same moves; and sortivo preview.
void benchCli(const Workload& w, int reps, std::vector<Row>& rows, const std::string& name, bool preview) {
    std::vector<double> run, undo, loop, back;
    const std::string rules = "--rules=" + w.plugin() + "/Organisations.dtb";
    for (int r = 0; r < reps; ++r) {
        w.prepare();
        test::TestPlatform p;
        w.writeRules(p);
        Workload::settle();
        if (preview) {
            run.push_back(seconds([&] { sortivo({"preview", rules, w.recv()}); }));
            continue;
        }
        run.push_back(seconds([&] { sortivo({"run", rules, w.recv()}); }));
        if (!fs::is_empty(w.recv())) throw std::runtime_error("sortivo run left files");
        undo.push_back(seconds([&] { sortivo({"undo", rules}); }));
        if (static_cast<int>(std::distance(fs::directory_iterator(w.recv()), {})) != kFiles)
            throw std::runtime_error("sortivo undo did not bring every file back");

        const std::vector<std::pair<std::string, std::string>> moves = w.moves();
        Workload::settle();
        loop.push_back(seconds([&] {
            for (const auto& [from, to] : moves)
                if (std::rename(from.c_str(), to.c_str()) != 0) throw std::runtime_error("rename failed");
        }));
        // Back newest first, as undo goes.
        back.push_back(seconds([&] {
            for (auto it = moves.rbegin(); it != moves.rend(); ++it)
                if (std::rename(it->second.c_str(), it->first.c_str()) != 0) throw std::runtime_error("rename failed");
        }));
    }
    if (preview) {
        rows.push_back(row(name, run, {}, "none: nothing moves (limit 100 ms)"));
        return;
    }
    rows.push_back(row(name + ", journal included", run, loop, "rename() loop, same 9999 moves"));
    rows.push_back(row("sortivo undo of those 9999 moves", undo, back, "rename() loop, same 9999 moves back"));
}

void copyFile(const std::string& from, const std::string& to, bool sync) {
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buf(64 * 1024);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (::write(out, buf.data(), static_cast<size_t>(n)) != n) throw std::runtime_error("copy failed");
    if (sync) ::fsync(out);
    ::close(in);
    ::close(out);
}

void benchRemove(const std::string& root, int reps, std::vector<Row>& rows) {
    constexpr int kRecords = 75000;
    fs::remove_all(root);
    fs::create_directories(root);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(kRecords) * rules::kRecordLength);
    for (int i = 0; i < kRecords; ++i) {
        const auto r = rules::encodeRecord(L"text" + std::to_wstring(i), L"D:\\Sorted\\Folder" + std::to_wstring(i));
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    const std::string dtb = root + "/Organisations.dtb";
    auto reset = [&] {
        FILE* f = std::fopen(dtb.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    std::vector<double> remove, copy, copySync;
    for (int r = 0; r < reps; ++r) {
        reset();
        test::TestPlatform p;
        p.setAppPath(portable::fromNativePath(root));
        remove.push_back(seconds([&] { rules::RemoveOrg(p, L"text37500", L"D:\\Sorted\\Folder37500"); }));
        if (fs::file_size(dtb) != bytes.size() - rules::kRecordLength) throw std::runtime_error("removal failed");
        reset();
        copy.push_back(seconds([&] { copyFile(dtb, root + "/copy", false); }));
        copySync.push_back(seconds([&] { copyFile(dtb, root + "/copy", true); }));
    }
    rows.push_back(row("RemoveOrg, 75000 records (15 MB), writes and syncs a new file", remove, copy,
                       "plain copy of the file, no sync"));
    rows.push_back(row("RemoveOrg, 75000 records (15 MB), writes and syncs a new file", remove, copySync,
                       "plain copy of the file, then fsync"));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : (fs::temp_directory_path() / "sortivo-bench").string();
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty() && only != "plugin" && only != "cli" && only != "remove") {
        std::fprintf(stderr, "usage: sortivo_bench [work-folder] [repetitions] [plugin|cli|remove]\n");
        return 2;
    }
    auto want = [&](const char* part) { return only.empty() || only == part; };
    std::vector<Row> rows;
    try {
        if (want("plugin")) {
            benchRun({base + "/w1", 100, true}, reps, rows, "Run: 9999 files x 100 rules, 1 % of files match each");
            benchRun({base + "/w2", 1000, false}, reps, rows, "Run: 9999 files x 1000 rules, none match");
        }
        if (want("cli")) {
            benchCli({base + "/w3", 100, true}, reps, rows, "sortivo run: 9999 files x 100 rules, 1 % of files match each", false);
            benchCli({base + "/w4", 1000, false}, reps, rows, "sortivo preview: 9999 files x 1000 rules, none match", true);
        }
        if (want("remove")) benchRemove(base + "/rm", reps, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    fs::remove_all(base);
    std::printf("Median of %d repetitions. Ratio: of the two medians; paired: the median of the repetitions' own ratios.\n\n", reps);
    std::printf("| Workload | Sortivo | Baseline | Baseline time | Ratio | Ratio, paired |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        if (r.baseline < 1e-4) {  // nothing to compare with: no file to move
            std::printf("| %s | %.1f ms | %s | - | - | - |\n", r.name.c_str(), r.ours * 1e3, r.baselineName.c_str());
            continue;
        }
        std::printf("| %s | %.1f ms | %s | %.1f ms | %.2fx | %.2fx |\n", r.name.c_str(), r.ours * 1e3,
                    r.baselineName.c_str(), r.baseline * 1e3, r.ours / r.baseline, r.paired);
    }
    return 0;
}
