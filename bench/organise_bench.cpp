// Benchmark of the organise run, of matching, of a preview and of a rule
// removal, each beside the least the same work can cost on this machine: a
// plain loop of rename(), one pass of an automaton written here over the same
// names with all rule texts, listing a folder and printing its paths, a plain
// copy of the rules file. Prints a Markdown table.
//
//   sortivo_bench [work-folder] [repetitions] [plugin|cli|match|preview|preview-files|remove]   (all without the last)
//
// preview-files is the preview of many files alone. SORTIVO_BENCH_EXE, when
// set, names the sortivo to time instead of the one built beside this;
// SORTIVO_BENCH_BEFORE another (a build from before a change, say) that the
// preview of many files times too, in turn with the two others, as a row of
// its own beside this one's.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "organise/match.h"
#include "organise/plan.h"
#include "organise/run.h"
#include "platform/parallel.h"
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
            for (int i = j; i < kFiles; i += rules)
                out.emplace_back(recv() + "/" + fileName(i), dest(j) + "/" + fileName(i));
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
Row row(std::string name, const std::vector<double>& ours, const std::vector<double>& baseline,
        std::string baselineName) {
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
        std::unique_ptr<Disk> fso;
        const std::wstring recv = portable::fromNativePath(w.recv());
        run.push_back(seconds([&] { organise::organiseRun(p, fso, recv); }));
        yields = p.yields();
        const size_t left = static_cast<size_t>(std::distance(fs::directory_iterator(w.recv()), {}));
        if (left != (w.matching ? 0u : static_cast<size_t>(kFiles)))
            throw std::runtime_error("run moved the wrong files");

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
void sortivo(const std::vector<std::string>& args, const char* exe = std::getenv("SORTIVO_BENCH_EXE")) {
    std::vector<std::string> argv{exe && *exe ? exe : SORTIVO_EXE};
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
    std::vector<char> buf(size_t{64} * 1024);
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

// --- Matching, measured in the process and as sortivo preview ---

// The least a one-pass match can cost: an automaton over the lowered rule
// texts, with every transition in one table (the texts here use few
// characters), then the first rule that holds each path, as a run decides.
class OnePass {
public:
    explicit OnePass(const std::vector<std::wstring>& texts) {
        cls_.fill(0);
        for (const std::wstring& t : texts)
            for (wchar_t c : t)
                if (!cls_[index(c)]) cls_[index(c)] = ++classes_;
        ++classes_;  // class 0: a character no text holds
        std::vector<std::vector<int>> go(1, std::vector<int>(classes_, -1));
        std::vector<std::vector<int>> ends(1);
        for (size_t r = 0; r < texts.size(); ++r) {
            int n = 0;
            for (wchar_t c : texts[r]) {
                int& next = go[n][cls_[index(c)]];
                if (next < 0) {
                    next = static_cast<int>(go.size());
                    go.emplace_back(classes_, -1);
                    ends.emplace_back();
                }
                n = next;
            }
            ends[n].push_back(static_cast<int>(r));
        }
        // Breadth first: each node's table and first rule from its suffix's.
        table_.assign(go.size() * classes_, 0);
        first_.assign(go.size(), kNone);
        std::vector<int> fail(go.size(), 0);
        std::deque<int> queue;
        for (int k = 0; k < classes_; ++k) {
            const int v = go[0][k];
            table_[k] = v < 0 ? 0 : v;
            if (v > 0) queue.push_back(v);
        }
        for (int r : ends[0]) first_[0] = std::min(first_[0], r);
        for (size_t v = 1; v < go.size(); ++v)
            for (int r : ends[v]) first_[v] = std::min(first_[v], r);
        while (!queue.empty()) {
            const int u = queue.front();
            queue.pop_front();
            first_[u] = std::min(first_[u], first_[fail[u]]);
            for (int k = 0; k < classes_; ++k) {
                const int v = go[u][k];
                if (v < 0) {
                    table_[u * classes_ + k] = table_[fail[u] * classes_ + k];
                } else {
                    fail[v] = u == 0 ? 0 : table_[fail[u] * classes_ + k];
                    table_[u * classes_ + k] = v;
                    queue.push_back(v);
                }
            }
        }
    }
    // The first rule whose text the path holds, or kNone.
    int first(const std::wstring& path) const {
        int best = first_[0], n = 0;
        for (wchar_t c : path) {
            n = table_[n * classes_ + cls_[index(static_cast<wchar_t>(towlower(c)))]];
            best = std::min(best, first_[n]);
        }
        return best;
    }
    static constexpr int kNone = 1 << 30;

private:
    static size_t index(wchar_t c) { return static_cast<size_t>(c) & 0xFFFF; }
    std::array<int, 0x10000> cls_;
    int classes_ = 0;
    std::vector<int> table_, first_;
};

const std::wstring kMatchFolder = L"/srv/sortivo-bench/recv";
std::vector<std::wstring> matchPaths(int files) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < files; ++i) paths.push_back(kMatchFolder + L"/" + portable::fromNativePath(fileName(i)));
    return paths;
}

// Rule texts that no name in folder holds. Those that the pre-filter passes
// are walks over the pairs of characters that every path there holds (its
// folder's, "received_", "_k", ".dat"), so that every path passes the filter
// for every text; those that it rejects hold pairs that no name holds.
std::vector<std::wstring> missingTexts(int rules, bool passing, const std::wstring& folder) {
    std::vector<std::wstring> texts;
    if (!passing) {
        for (int j = 0; j < rules; ++j) {
            char t[32];
            std::snprintf(t, sizeof t, "_nomatch%05d", j);
            texts.emplace_back(t, t + std::char_traits<char>::length(t));
        }
        return texts;
    }
    std::wstring common = folder + L"/received_";
    for (wchar_t& c : common) c = static_cast<wchar_t>(towlower(c));
    const std::wstring pieces[] = {common, L"_k", L".dat"};
    std::vector<std::vector<wchar_t>> next(128);
    for (const std::wstring& p : pieces)
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i - 1] < 128 && std::find(next[p[i - 1]].begin(), next[p[i - 1]].end(), p[i]) == next[p[i - 1]].end())
                next[p[i - 1]].push_back(p[i]);
    std::mt19937 rng(75);
    std::set<std::wstring> seen;
    int tries = 0;
    while (static_cast<int>(texts.size()) < rules) {
        std::wstring t(1, common[std::uniform_int_distribution<size_t>(0, common.size() - 1)(rng)]);
        const size_t length = std::uniform_int_distribution<size_t>(8, 16)(rng);
        while (t.size() < length && t.back() < 128 && !next[t.back()].empty()) {
            const auto& n = next[t.back()];
            t += n[std::uniform_int_distribution<size_t>(0, n.size() - 1)(rng)];
        }
        bool held = false;
        for (const std::wstring& p : pieces) held = held || p.find(t) != std::wstring::npos;
        if (t.size() >= 8 && !held && seen.insert(t).second) texts.push_back(t);
        if (++tries > 100 * rules) throw std::runtime_error("too few texts over the common pairs");
    }
    return texts;
}

// findMatches() over 9999 names beside the one-pass baseline and the test the
// plug-in's run makes, one text per pair (the tool's matching before it too).
void benchMatch(int reps, std::vector<Row>& rows) {
    const std::vector<std::wstring> paths = matchPaths(kFiles);
    organise::Listing listing;
    for (const std::wstring& p : paths) listing.add(p);
    for (const bool passing : {true, false}) {
        for (const int rules : {10, 1000, 10000, 75000}) {
            const std::vector<std::wstring> texts = missingTexts(rules, passing, kMatchFolder);
            std::vector<double> ours, base, pairwise;
            size_t found = 0;
            for (int r = 0; r < reps; ++r) {
                ours.push_back(seconds([&] {
                    const std::vector<organise::SearchText> search(texts.begin(), texts.end());
                    for (const auto& f : organise::findMatches(listing, search)) found += f.size();
                }));
                base.push_back(seconds([&] {
                    const OnePass pass(texts);
                    for (const std::wstring& p : paths) found += pass.first(p) != OnePass::kNone;
                }));
                if (rules > 10000 && r > 0) continue;  // seconds each: once is enough to show it
                // As findMatches() made them before, on the same threads.
                pairwise.push_back(seconds([&] {
                    const std::vector<organise::SearchText> search(texts.begin(), texts.end());
                    std::vector<size_t> each(rangesFor(paths.size(), 512), 0);
                    forEachRange(paths.size(), 512, [&](size_t k, size_t begin, size_t end) {
                        for (size_t i = begin; i < end; ++i) {
                            const organise::ListedPath l(paths[i]);
                            for (const auto& t : search) each[k] += l.contains(t);
                        }
                    });
                    for (size_t n : each) found += n;
                }));
            }
            if (found != 0) throw std::runtime_error("a rule text that no name holds was found");
            const std::string what = "findMatches(): 9999 names x " + std::to_string(rules) +
                                     " rules, none match, texts the pre-filter " + (passing ? "passes" : "rejects");
            rows.push_back(row(what, ours, base, "one pass written here (table automaton)"));
            rows.push_back(row(what, ours, pairwise, "one substring test per pair (the plug-in's test)"));
        }
    }
}

// A folder of files, made once for a preview (which changes nothing).
struct PreviewFolder {
    std::string root;
    int files;
    std::string recv() const { return root + "/recv"; }
    std::string rules() const { return root + "/rules.dtb"; }
    void prepare(const std::vector<std::wstring>& texts) const {
        fs::remove_all(root);
        fs::create_directories(recv());
        fs::create_directories(root + "/d");
        for (int i = 0; i < files; ++i) touch(recv() + "/" + fileName(i));
        std::vector<uint8_t> bytes;
        for (const std::wstring& t : texts) {
            const auto r = rules::encodeRecord(t, portable::fromNativePath(root + "/d"));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        FILE* f = std::fopen(rules().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        Workload::settle();
    }
};

// Lines to /dev/null a block at a time, as the least printing can cost.
class NullLines {
public:
    NullLines() : fd_(::open("/dev/null", O_WRONLY)) {}
    ~NullLines() {
        // What is left goes unchecked: a destructor must not throw.
        if (!buf_.empty() && ::write(fd_, buf_.data(), buf_.size()) < 0) buf_.clear();
        ::close(fd_);
    }
    void line(const std::string& a, const std::string& b = {}) {
        buf_ += a;
        buf_ += b;
        buf_ += '\n';
        if (buf_.size() >= 65536) flush();
    }

private:
    void flush() {
        if (!buf_.empty() && ::write(fd_, buf_.data(), buf_.size()) < 0) throw std::runtime_error("write failed");
        buf_.clear();
    }
    int fd_;
    std::string buf_;
};

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
    ::closedir(d);
    return names;
}

// The least a preview of many files can cost: list the folder, print each path.
void listAndPrint(const std::string& folder) {
    NullLines out;
    for (const std::string& n : listFolder(folder)) out.line(n);
}

// sortivo preview of 9999 files and many rule texts that no name holds, beside
// listing the folder, reading the rules file's texts, one pass over the names
// with all of them, and the lines the preview prints (a file it would leave).
void benchPreviewRules(const std::string& base, int reps, std::vector<Row>& rows) {
    for (const bool passing : {true, false}) {
        for (const int rules : {10, 1000, 75000}) {
            const PreviewFolder folder{base + "/pr", kFiles};
            const std::vector<std::wstring> texts =
                missingTexts(rules, passing, portable::fromNativePath(folder.recv()));
            folder.prepare(texts);
            std::vector<double> ours, baseline;
            for (int r = 0; r < reps; ++r) {
                ours.push_back(seconds([&] { sortivo({"preview", "--rules=" + folder.rules(), folder.recv()}); }));
                baseline.push_back(seconds([&] {
                    const std::vector<std::string> names = listFolder(folder.recv());
                    std::vector<uint8_t> bytes(fs::file_size(folder.rules()));
                    FILE* f = std::fopen(folder.rules().c_str(), "rb");
                    if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                        throw std::runtime_error("read failed");
                    std::fclose(f);
                    std::vector<std::wstring> lowered;
                    for (size_t at = 0; at + rules::kRecordLength <= bytes.size(); at += rules::kRecordLength) {
                        size_t n = rules::kFileContainsWidth;
                        while (n > 0 && bytes[at + n - 1] == ' ') --n;
                        std::wstring t(bytes.begin() + static_cast<long>(at),
                                       bytes.begin() + static_cast<long>(at + n));
                        for (wchar_t& c : t) c = static_cast<wchar_t>(towlower(c));
                        lowered.push_back(std::move(t));
                    }
                    const OnePass pass(lowered);
                    NullLines out;
                    for (const std::string& n : names)
                        if (pass.first(portable::fromNativePath(n)) == OnePass::kNone) out.line("would leave ", n);
                    out.line("would move 0, pass over 0, leave " + std::to_string(names.size()));
                }));
            }
            rows.push_back(row("sortivo preview: 9999 files x " + std::to_string(rules) +
                                   " rules, none match, texts the pre-filter " + (passing ? "passes" : "rejects"),
                               ours, baseline, "list, read the texts, one pass written here, print"));
        }
    }
}

// sortivo preview of 9999 and 100000 files, 100 rules that take 1 % each,
// beside listing the folder and printing a line per path.
void benchPreviewFiles(const std::string& base, int reps, std::vector<Row>& rows) {
    for (const int files : {kFiles, 100000}) {
        const PreviewFolder folder{base + "/pf", files};
        std::vector<std::wstring> texts;
        for (int j = 0; j < 100; ++j) {
            char t[16];
            std::snprintf(t, sizeof t, "_k%02d.", j);
            texts.emplace_back(t, t + std::char_traits<char>::length(t));
        }
        folder.prepare(texts);
        const char* before = std::getenv("SORTIVO_BENCH_BEFORE");
        const std::vector<std::string> args{"preview", "--all", "--rules=" + folder.rules(), folder.recv()};
        // The same listing and printing as a process of its own (a C
        // program), which pays a process's start as sortivo does.
        const std::vector<std::string> bare{SORTIVO_LIST_AND_PRINT, folder.recv()};
        std::vector<double> ours, baseline, process, earlier;
        for (int r = 0; r < reps; ++r) {
            ours.push_back(seconds([&] { sortivo(args); }));
            baseline.push_back(seconds([&] { listAndPrint(folder.recv()); }));
            process.push_back(seconds([&] {
                if (test::waitFor(test::startQuietly(bare)) != 0) throw std::runtime_error("the bare process failed");
            }));
            if (before && *before) earlier.push_back(seconds([&] { sortivo(args, before); }));
        }
        const std::string name =
            "sortivo preview: " + std::to_string(files) + " files x 100 rules, 1 % of files match each";
        rows.push_back(row(name, ours, baseline, "list the folder, print each path"));
        rows.push_back(row(name, ours, process, "list the folder, print each path, as a process"));
        if (!earlier.empty()) {
            rows.push_back(row(name + ", the build before", earlier, baseline, "list the folder, print each path"));
            rows.push_back(row(name, ours, earlier, "the build before"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : (fs::temp_directory_path() / "sortivo-bench").string();
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty() && only != "plugin" && only != "cli" && only != "match" && only != "preview" &&
        only != "preview-files" && only != "remove") {
        std::fprintf(
            stderr,
            "usage: sortivo_bench [work-folder] [repetitions] [plugin|cli|match|preview|preview-files|remove]\n");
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
            benchCli({base + "/w3", 100, true}, reps, rows,
                     "sortivo run: 9999 files x 100 rules, 1 % of files match each", false);
            benchCli({base + "/w4", 1000, false}, reps, rows, "sortivo preview: 9999 files x 1000 rules, none match",
                     true);
        }
        if (want("match")) benchMatch(reps, rows);
        if (want("preview")) benchPreviewRules(base, reps, rows);
        if (want("preview") || only == "preview-files") benchPreviewFiles(base, reps, rows);
        if (want("remove")) benchRemove(base + "/rm", reps, rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        return 1;
    }
    fs::remove_all(base);
    std::printf(
        "Median of %d repetitions. Ratio: of the two medians; paired: the median of the repetitions' own ratios.\n\n",
        reps);
    std::printf(
        "| Workload | Sortivo | Baseline | Baseline time | Ratio | Ratio, paired |\n|---|---|---|---|---|---|\n");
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
