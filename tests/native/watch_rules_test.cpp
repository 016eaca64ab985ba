// sortivo watch with its rules file cut short while it is read again: the
// records that the file's length promised are not there (error 62), the last
// good rules are kept, and that is said once. Run in this process, over a
// backend that plays the cut between the length and the records, which no
// file on a disk does on cue.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "platform/portable/portable.h"
#include "process.h"
#include "support.h"
#include "tests/support/test_platform.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;

// Every read of the rules file after the first open of it comes back empty.
class CutShortRules final : public portable::PortableFileBackend {
public:
    explicit CutShortRules(std::wstring rules) : rules_(std::move(rules)) {}
    Handle open(const std::wstring& path, Mode mode) override {
        const Handle h = PortableFileBackend::open(path, mode);
        if (path == rules_ && opens_++ > 0 && cut) cutHandle_ = h;
        return h;
    }
    std::vector<uint8_t> read(Handle h, int64_t offset, size_t count) override {
        if (cut && h == cutHandle_) return {};
        return PortableFileBackend::read(h, offset, count);
    }
    std::atomic<bool> cut{false};

private:
    const std::wstring rules_;
    std::atomic<int> opens_{0};
    std::atomic<Handle> cutHandle_{-1};
};

// The lines written, for another thread to wait on.
class Lines final : public cli::Output {
public:
    void write(std::wstring_view text) override {
        const std::lock_guard<std::mutex> held(m_);
        text_ += portable::utf8Text(text);
    }
    bool terminal() const override { return false; }
    std::string text() {
        const std::lock_guard<std::mutex> held(m_);
        return text_;
    }
    size_t count(const std::string& what) {
        const std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    }
    bool waitFor(const std::string& what) {
        for (int i = 0; i < 3000; ++i) {
            if (text().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::mutex m_;
    std::string text_;
};

TEST(WatchRules, ARulesFileCutShortWhileReadKeepsTheLastGoodRulesAndSaysSoOnce) {
    test::TempDir dir;
    const std::string recv = dir.file("recv"), pics = dir.file("pics"), docs = dir.file("docs"),
                      dtb = dir.file("rules.dtb");
    for (const std::string& d : {recv, pics, docs}) fs::create_directories(d);
    const std::map<std::string, std::optional<std::string>> env{{"HOME", dir.path()}};
    ASSERT_EQ(test::runSortivo({"rules", "add", "--rules=" + dtb, "--", ".jpg", pics}, env).exitCode, 0);

    CutShortRules backend(portable::fromNativePath(dtb));
    test::TestPlatform platform(backend);
    Lines out, err;
    cli::Context ctx{platform, {portable::fromNativePath(dtb), L"--rules", false}, out, err};
    cli::WatchOptions options;
    options.run.folder = portable::fromNativePath(recv);
    options.settleMs = 50;

    // The stop comes as a signal to the process; the watch's thread reads it
    // from its signalfd, so no other thread may take it.
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::thread changes([&] {
        if (!out.waitFor("watching ")) return (void)::kill(::getpid(), SIGTERM);
        backend.cut = true;
        // A rule added (the file replaced whole), twice: read short both times.
        for (const char* text : {".txt", ".pdf"}) {
            test::runSortivo({"rules", "add", "--rules=" + dtb, "--", text, docs}, env);
            if (!err.waitFor("the last good rules (1) are kept")) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second change seen too
        test::writeBytes(recv + "/a.jpg", {'a'});
        out.waitFor("a.jpg");
        backend.cut = false;
        test::runSortivo({"rules", "add", "--rules=" + dtb, "--", ".doc", docs}, env);
        out.waitFor("read the rules file again: 4 rules");
        ::kill(::getpid(), SIGTERM);
    });
    const int code = cli::watchCommand(ctx, options);
    changes.join();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    EXPECT_EQ(code, 0) << out.text() << err.text();
    EXPECT_NE(err.text().find("62"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("Input past end of file"), std::string::npos) << err.text();
    EXPECT_EQ(err.count("the last good rules (1) are kept"), 1u) << err.text();
    EXPECT_NE(out.text().find("moved " + recv + "/a.jpg -> " + pics + "/a.jpg"), std::string::npos) << out.text();
    EXPECT_NE(out.text().find("read the rules file again: 4 rules"), std::string::npos) << out.text() << err.text();
    EXPECT_NE(out.text().find("stopped watching"), std::string::npos) << out.text();
}

}  // namespace
}  // namespace sortivo
