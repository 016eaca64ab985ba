// sortivo watch as a process: files sorted as they arrive and only once
// complete, temporary names left until renamed, the rules file read again,
// the folder gone and back, failures said once, one watcher per folder. Each
// test waits for the lines the watcher prints, never for a fixed time.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "platform/portable/portable.h"
#include "process.h"
#include "support.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;
using test::RunningSortivo;
using test::runSortivo;

std::string bytesOf(const std::string& path) {
    const auto b = test::readBytes(path);
    return std::string(b.begin(), b.end());
}
void put(const std::string& path, const std::string& bytes) {
    test::writeBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
// Whether text begins with shape, each '9' of which stands for any digit: the
// time stamps' form. (Not std::regex, whose inlined automaton GCC 12 flags as
// maybe-uninitialized under AddressSanitizer's -O levels, failing -Werror.)
bool startsWithShape(std::string_view text, std::string_view shape) {
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

struct WatchCli : ::testing::Test {
    test::TempDir dir;
    std::string recv = dir.file("recv"), pics = dir.file("pics"), docs = dir.file("docs"), dtb = dir.file("rules.dtb");
    std::map<std::string, std::optional<std::string>> env{
        {"HOME", dir.path()}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_RUNTIME_DIR", dir.path()}};

    void SetUp() override {
        for (const std::string& d : {recv, pics, docs}) fs::create_directories(d);
        rule(".jpg", pics);
    }
    void rule(const std::string& text, const std::string& folder) {
        ASSERT_EQ(runSortivo({"rules", "add", "--rules=" + dtb, "--", text, folder}, env).exitCode, 0);
    }
    // A watcher of recv, once it says it watches.
    std::unique_ptr<RunningSortivo> watch(std::vector<std::string> options = {}, const std::string& folder = {}) {
        std::vector<std::string> args{"watch", "--rules=" + dtb, "--settle", "100"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(folder.empty() ? recv : folder);
        auto w = std::make_unique<RunningSortivo>(args, env);
        EXPECT_TRUE(w->waitUntil([](const std::string& out) {
            return out.find("watching ") != std::string::npos || out.find("\"action\":\"watch\"") != std::string::npos;
        })) << w->output();
        return w;
    }
    static std::string moved(const std::string& from, const std::string& to) { return "moved " + from + " -> " + to; }
};

TEST_F(WatchCli, SortsWhatIsThereAndWhatArrivesAndATemporaryNameOnlyOnceRenamed) {
    rule("x.", docs);  // would take x.part too, were it not temporary
    put(recv + "/old.jpg", "old");
    auto w = watch();
    ASSERT_TRUE(w->waitFor(moved(recv + "/old.jpg", pics + "/old.jpg"))) << w->output();

    const std::string pdf(300000, 'p');
    put(recv + "/x.part", pdf);
    put(recv + "/later.jpg", "later");  // arrives after x.part: once it is moved, x.part was seen
    ASSERT_TRUE(w->waitFor(moved(recv + "/later.jpg", pics + "/later.jpg"))) << w->output();
    EXPECT_TRUE(test::exists(recv + "/x.part"));
    EXPECT_EQ(w->count("x.part"), 0u) << w->output();

    fs::rename(recv + "/x.part", recv + "/x.pdf");
    ASSERT_TRUE(w->waitFor(moved(recv + "/x.pdf", docs + "/x.pdf"))) << w->output();
    EXPECT_EQ(bytesOf(docs + "/x.pdf"), pdf);
    EXPECT_EQ(w->stop(SIGTERM), 0);
    EXPECT_EQ(w->count("moved "), 3u) << w->output();
    EXPECT_NE(w->output().find("stopped watching " + recv), std::string::npos);
    // Every line begins with the time.
    const std::string_view stamp = "9999-99-99 99:99:99.999 ";
    std::istringstream lines(w->output());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(startsWithShape(line, stamp) && line.size() > stamp.size()) << line;

    // Each batch is journaled: the history lists the three, undo moves the last one back.
    const auto history = runSortivo({"history", "--rules=" + dtb}, env);
    EXPECT_EQ(history.exitCode, 0) << history.err;
    std::istringstream runs(history.out);
    size_t batches = 0;
    for (std::string line; std::getline(runs, line); ++batches)
        EXPECT_NE(line.find(recv + "  1 move"), std::string::npos) << line;
    EXPECT_EQ(batches, 3u) << history.out;
    const auto undo = runSortivo({"undo", "--rules=" + dtb}, env);
    EXPECT_EQ(undo.exitCode, 0) << undo.out << undo.err;
    EXPECT_EQ(bytesOf(recv + "/x.pdf"), pdf);
}

TEST_F(WatchCli, NoInitialLeavesWhatIsThereAndJsonCarriesTheTime) {
    put(recv + "/old.jpg", "old");
    auto w = watch({"--no-initial", "--json"});
    put(recv + "/new.jpg", "new");
    ASSERT_TRUE(w->waitFor("\"source\":\"" + recv + "/new.jpg\"")) << w->output();
    EXPECT_EQ(w->stop(SIGINT), 0);
    EXPECT_TRUE(test::exists(recv + "/old.jpg"));
    EXPECT_TRUE(test::exists(pics + "/new.jpg"));
    const std::string_view stamp = R"({"time":"9999-99-99T99:99:99.999Z","action":")";
    std::istringstream lines(w->output());
    size_t n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        const std::string_view action = std::string_view(line).substr(std::min(line.size(), stamp.size()));
        const bool known =
            action.rfind("watch\"", 0) == 0 || action.rfind("move\"", 0) == 0 || action.rfind("stopped\"", 0) == 0;
        EXPECT_TRUE(startsWithShape(line, stamp) && known && line.back() == '}') << line;
    }
    EXPECT_EQ(n, 3u) << w->output();
}

// A writer that holds the file open: a download written in pieces.
struct Writer {
    int fd;
    explicit Writer(const std::string& path)
        : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
    ~Writer() { close(); }
    void write(const std::string& piece) { ASSERT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size())); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

TEST_F(WatchCli, AFileBeingWrittenIsMovedOnlyAfterItsWriterClosesIt) {
    auto w = watch();
    std::string all;
    {
        Writer slow(recv + "/slow.jpg");
        const std::string piece(200000, 's');
        slow.write(piece);
        all += piece;
        // Quiet for longer than the settle time, yet still open: looked at and left.
        ASSERT_TRUE(w->waitFor("waiting for " + recv + "/slow.jpg: another program has it open for writing"))
            << w->output();
        for (int i = 0; i < 4; ++i) {
            // The pieces come slower than the settle time: each pause ends in a look.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            EXPECT_TRUE(test::exists(recv + "/slow.jpg"));
            slow.write(piece);
            all += piece;
        }
    }
    ASSERT_TRUE(w->waitFor(moved(recv + "/slow.jpg", pics + "/slow.jpg"))) << w->output();
    EXPECT_EQ(bytesOf(pics + "/slow.jpg"), all);
    EXPECT_EQ(w->count("waiting for"), 1u) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);
}

TEST_F(WatchCli, AFileHeldOpenIsLeftAndSaidOnce) {
    auto w = watch();
    Writer held(recv + "/held.jpg");
    held.write("first");
    ASSERT_TRUE(w->waitFor("waiting for " + recv + "/held.jpg")) << w->output();
    held.write("second");  // a change: looked at again, still open, not said again
    put(recv + "/after.jpg", "after");
    put(recv + "/after2.jpg", "after");
    ASSERT_TRUE(w->waitFor(moved(recv + "/after2.jpg", pics + "/after2.jpg"))) << w->output();
    EXPECT_TRUE(test::exists(recv + "/held.jpg"));
    EXPECT_EQ(w->count("waiting for"), 1u) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);
    EXPECT_TRUE(test::exists(recv + "/held.jpg"));
}

// The lease that tells of a writer is the file owner's: a file of another
// user is taken once its size and time stay the same over the settle time.
TEST_F(WatchCli, AFileOfAnotherUserIsTakenOnceItsSizeAndTimeStayTheSame) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the watcher as another user";
    for (const std::string& d : {dir.path(), recv, pics}) fs::permissions(d, fs::perms::all);
    fs::permissions(dtb, fs::perms::all);
    RunningSortivo w({"watch", "--rules=" + dtb, "--settle", "100", recv}, env,
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_TRUE(w.waitFor("watching ")) << w.output();
    const std::string bytes(100000, 'o');
    put(recv + "/other.jpg", bytes);  // root's, mode 0644
    ASSERT_TRUE(w.waitFor(moved(recv + "/other.jpg", pics + "/other.jpg"))) << w.output();
    EXPECT_EQ(bytesOf(pics + "/other.jpg"), bytes);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

// The system's queue of changes made small, so that a burst overflows it.
class SmallEventQueue {
public:
    SmallEventQueue() {
        std::ifstream in(kPath);
        in >> old_;
        std::ofstream out(kPath);
        ok_ = bool(in) && bool(out << 64 << std::flush);
    }
    ~SmallEventQueue() { restore(); }
    bool ok() const { return ok_; }
    void restore() {
        if (!ok_) return;
        std::ofstream(kPath) << old_;
        ok_ = false;
    }

private:
    static constexpr const char* kPath = "/proc/sys/fs/inotify/max_queued_events";
    long old_ = 0;
    bool ok_ = false;
};

TEST_F(WatchCli, ABurstThatOverflowsTheQueueIsSortedWhole) {
    std::unique_ptr<RunningSortivo> w;
    {
        SmallEventQueue small;
        if (!small.ok()) GTEST_SKIP() << "cannot change /proc/sys/fs/inotify/max_queued_events (needs root)";
        w = watch();  // its queue is sized when it starts
    }
    constexpr int kFiles = 10000;
    for (int i = 0; i < kFiles; ++i) put(recv + "/f" + std::to_string(i) + ".jpg", std::to_string(i));
    ASSERT_TRUE(w->waitUntil(
        [](const std::string& out) {
            size_t n = 0;
            for (size_t at = out.find(": moved "); at != std::string::npos; at = out.find(": moved ", at + 1)) ++n;
            return n >= kFiles;
        },
        120000))
        << w->output().substr(0, 2000);
    EXPECT_NE(w->output().find("rescanning " + recv + ": changes were lost"), std::string::npos);
    EXPECT_EQ(w->stop(SIGTERM), 0);
    EXPECT_EQ(test::listNames(pics).size(), size_t(kFiles));
    EXPECT_TRUE(test::listNames(recv).empty());
    EXPECT_EQ(w->count(": moved "), size_t(kFiles));  // each once
    EXPECT_EQ(bytesOf(pics + "/f9999.jpg"), "9999");
}

TEST_F(WatchCli, TheRulesFileIsReadAgainAndOneThatCannotBeReadKeepsTheLastGoodRules) {
    auto w = watch();
    rule(".txt", docs);
    ASSERT_TRUE(w->waitFor("read the rules file again: 2 rules")) << w->output();
    put(recv + "/a.txt", "a");
    ASSERT_TRUE(w->waitFor(moved(recv + "/a.txt", docs + "/a.txt"))) << w->output();

    // Replaced by something that cannot be read as a file, twice: said once.
    fs::copy_file(dtb, dir.file("good.dtb"));
    fs::create_directory(dir.file("folder"));
    for (const char* link : {"l1", "l2"}) {
        fs::create_directory_symlink(dir.file("folder"), dir.file(link));
        fs::rename(dir.file(link), dtb);
    }
    ASSERT_TRUE(w->waitFor("the last good rules (2) are kept")) << w->output();
    put(recv + "/b.txt", "b");
    ASSERT_TRUE(w->waitFor(moved(recv + "/b.txt", docs + "/b.txt"))) << w->output();
    EXPECT_EQ(w->count("cannot be read"), 1u) << w->output();

    fs::rename(dir.file("good.dtb"), dtb);
    ASSERT_TRUE(w->waitFor("read the rules file again: 2 rules from")) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);
}

TEST_F(WatchCli, TheFolderRemovedIsWaitedForAndWatchedAgainWhenMadeAgain) {
    auto w = watch();
    fs::remove_all(recv);
    ASSERT_TRUE(w->waitFor(recv + " is gone; waiting for it to come back")) << w->output();
    fs::create_directory(recv);
    ASSERT_TRUE(w->waitFor(recv + " is back; rescanning")) << w->output();
    put(recv + "/a.jpg", "a");
    ASSERT_TRUE(w->waitFor(moved(recv + "/a.jpg", pics + "/a.jpg"))) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);

    auto ends = watch({"--exit-on-missing"});
    fs::remove_all(recv);
    EXPECT_EQ(ends->wait(), 76) << ends->output();
    EXPECT_NE(ends->output().find("error 76: Path not found"), std::string::npos) << ends->output();

    // Missing from the start: the run's error, or 76 as the exit code.
    for (const auto& [options, exitCode] :
         std::vector<std::pair<std::vector<std::string>, int>>{{{}, 1}, {{"--exit-on-missing"}, 76}}) {
        std::vector<std::string> args{"watch", "--rules=" + dtb};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(recv);
        const auto r = runSortivo(args, env);
        EXPECT_EQ(r.exitCode, exitCode);
        EXPECT_NE(r.err.find("error 76: Path not found"), std::string::npos) << r.err;
    }
}

// A rule's folder renamed away and made again while the watch goes on: the
// next file goes to the folder its rule names, not to the one renamed.
TEST_F(WatchCli, ARuleFolderMadeAgainTakesTheNextFile) {
    auto w = watch();
    put(recv + "/a.jpg", "a");
    ASSERT_TRUE(w->waitFor(moved(recv + "/a.jpg", pics + "/a.jpg"))) << w->output();
    fs::rename(pics, pics + ".old");
    fs::create_directory(pics);
    put(recv + "/b.jpg", "b");
    ASSERT_TRUE(w->waitFor(moved(recv + "/b.jpg", pics + "/b.jpg"))) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);
    EXPECT_EQ(bytesOf(pics + "/b.jpg"), "b");
    EXPECT_FALSE(test::exists(pics + ".old/b.jpg"));
}

TEST_F(WatchCli, AFolderUnmountedIsWaitedForUntilItIsMountedAgain) {
    if (::mount("tmpfs", recv.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    auto w = watch();
    // A look the watcher is making at the folder (its listing, a file's
    // check) keeps the mount busy for that moment; the unmount waits it out.
    int unmounted = -1;
    for (int i = 0; i < 250 && (unmounted = ::umount2(recv.c_str(), 0)) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(unmounted, 0) << std::strerror(errno);
    ASSERT_TRUE(w->waitFor(recv + " is gone; waiting for it to come back")) << w->output();
    // The folder beneath is no drive: a file there stays, and tells nothing.
    put(recv + "/beneath.jpg", "beneath");
    ASSERT_EQ(::mount("tmpfs", recv.c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_TRUE(w->waitFor(recv + " is back; rescanning")) << w->output();
    put(recv + "/a.jpg", "a");
    ASSERT_TRUE(w->waitFor(moved(recv + "/a.jpg", pics + "/a.jpg"))) << w->output();
    EXPECT_EQ(w->stop(SIGTERM), 0);
    ::umount2(recv.c_str(), MNT_DETACH);
    EXPECT_TRUE(test::exists(recv + "/beneath.jpg"));
    EXPECT_EQ(w->count("is back"), 1u) << w->output();
}

// A destination that fails: the file's error said once, the next files go on.
TEST_F(WatchCli, ADestinationMissingOrFullFailsThatFileOnceAndTheWatchGoesOn) {
    struct Case {
        const char* what;
        std::string name;  // the file that cannot go
        size_t size;
        bool needsMount;
        int error;
    };
    const std::string small = dir.file("small");
    const Case cases[] = {
        {"missing", "a.doc", 10, false, 76},
        {"full", "big.bin", 300000, true, 61},
    };
    rule(".doc", dir.file("none"));
    fs::create_directories(small);
    rule(".bin", small);
    const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
    auto w = watch();
    for (const Case& c : cases) {
        if (c.needsMount && !mounted) {
            std::cout << "skipped '" << c.what << "': cannot mount a tmpfs (needs root)\n";
            continue;
        }
        const std::string bytes(c.size, 'b');
        put(recv + "/" + c.name, bytes);
        const std::string error = "error " + std::to_string(c.error) + ":";
        ASSERT_TRUE(w->waitFor(error)) << c.what << "\n" << w->output();
        const std::string next = std::string(c.what) + ".jpg";
        put(recv + "/" + next, "next");
        ASSERT_TRUE(w->waitFor(moved(recv + "/" + next, pics + "/" + next))) << w->output();
        EXPECT_EQ(bytesOf(recv + "/" + c.name), bytes) << c.what;
        EXPECT_EQ(w->count(error), 1u) << w->output();
    }
    EXPECT_EQ(w->stop(SIGTERM), 0);
    if (mounted) ::umount2(small.c_str(), MNT_DETACH);
}

TEST_F(WatchCli, OneWatcherPerFolderWhateverItsSpelling) {
    auto first = watch();
    fs::create_directory_symlink(recv, dir.file("link"));
    for (const std::string& spelling : {recv, dir.file("link"), recv + "/"}) {
        const auto second = runSortivo({"watch", "--rules=" + dtb, spelling}, env);
        EXPECT_EQ(second.exitCode, 1) << spelling;
        EXPECT_NE(second.err.find("another 'sortivo watch' is watching"), std::string::npos) << second.err;
    }
    EXPECT_EQ(first->stop(SIGTERM), 0);
}

TEST_F(WatchCli, WatchAndRunAtOnceSortEachFileOnce) {
    auto w = watch({"--settle", "0"});
    constexpr int kFiles = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kFiles; ++i) put(recv + "/f" + std::to_string(i) + ".jpg", std::to_string(i));
    });
    const auto run = runSortivo({"run", "--rules=" + dtb, recv}, env);
    writer.join();
    ASSERT_NE(run.out.rfind("moved "), std::string::npos) << run.exitCode << " " << run.out << run.err;
    const size_t byRun = std::stoul(run.out.substr(run.out.rfind("moved ") + 6));
    ASSERT_TRUE(w->waitUntil([&](const std::string&) { return w->count(": moved ") + byRun >= kFiles; }))
        << "left in the folder: " << ::testing::PrintToString(test::listNames(recv)) << "\nthe run: " << run.exitCode
        << " " << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 300)) << run.err
        << "\nthe watch, its end: "
        << w->output().substr(w->output().size() - std::min<size_t>(w->output().size(), 3000));
    EXPECT_EQ(w->stop(SIGTERM), 0);
    EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 300)) << run.err;
    EXPECT_EQ(w->count("error"), 0u) << w->output().substr(0, 2000);
    EXPECT_EQ(test::listNames(pics).size(), size_t(kFiles));
    EXPECT_TRUE(test::listNames(recv).empty());
}

TEST_F(WatchCli, AStopWhileARunHoldsTheRulesEndsTheWatchAtOnceAndLeavesTheFile) {
    auto w = watch();
    // What a run holds from its listing to its last move: the lock of the rules file's folder.
    portable::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    put(recv + "/held.jpg", "held");
    ASSERT_TRUE(w->waitFor("waiting for another run or undo with the rules file " + dtb)) << w->output();
    // Ended while the lock is still held here.
    EXPECT_EQ(w->stop(SIGTERM), 0) << w->output();
    EXPECT_NE(w->output().find("stopped watching " + recv), std::string::npos) << w->output();
    EXPECT_EQ(w->count("waiting for another run"), 1u) << w->output();
    EXPECT_EQ(bytesOf(recv + "/held.jpg"), "held");
    EXPECT_TRUE(test::listNames(pics).empty());
}

TEST_F(WatchCli, AStopInTheMiddleOfABatchEndsAfterTheMoveInProgress) {
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) put(recv + "/f" + std::to_string(i) + ".jpg", std::to_string(i));
    RunningSortivo w({"watch", "--rules=" + dtb, recv}, env);
    ASSERT_TRUE(w.waitFor(": moved ")) << w.output();
    EXPECT_EQ(w.stop(SIGINT), 0);
    EXPECT_NE(w.output().find("stopped watching"), std::string::npos);
    const size_t there = test::listNames(recv).size(), moved = test::listNames(pics).size();
    EXPECT_EQ(there + moved, size_t(kFiles));
    EXPECT_EQ(w.count(": moved "), moved);
    // Undo knows every move of the batch, those done and those not.
    const auto undo = runSortivo({"undo", "--rules=" + dtb}, env);
    EXPECT_EQ(undo.exitCode, 0) << undo.err;
    EXPECT_EQ(test::listNames(recv).size(), size_t(kFiles));
    EXPECT_EQ(bytesOf(recv + "/f1234.jpg"), "1234");
}

}  // namespace
}  // namespace sortivo
