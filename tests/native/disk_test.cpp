// Moves across file systems: a tmpfs mounted for the test when the machine
// allows it, else the same copy path taken on one file system; and a kill at
// random points in the middle of such a move.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/disk.h"
#include "support.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;

// A folder on a file system of its own (a tmpfs) when mounting is allowed.
class OtherFileSystem {
public:
    explicit OtherFileSystem(const std::string& path) : path_(path) {
        fs::create_directories(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=256m") == 0;
    }
    ~OtherFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

class CrossMove : public ::testing::Test {
protected:
    CrossMove() : other(dir.file("other")) {
        fs::create_directories(dir.file("dest"));
        if (!other.mounted())
            std::fprintf(stderr, "no tmpfs mount here: the copy path is taken directly on one file system\n");
    }
    // Across the mount when there is one; else the EXDEV path called directly.
    void move(const std::string& from, const std::string& to) {
        if (other.mounted())
            createDisk()->move(portable::fromNativePath(from), portable::fromNativePath(to));
        else
            portable::moveFileAcross(portable::fromNativePath(from), portable::fromNativePath(to));
    }
    std::vector<std::string> partFiles() {
        std::vector<std::string> out;
        for (const std::string& n : test::listNames(dir.file("dest")))
            if (n.rfind(".sortivo-part-", 0) == 0) out.push_back(n);
        return out;
    }

    test::TempDir dir;
    OtherFileSystem other;
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::mt19937 rng(11);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

TEST_F(CrossMove, KeepsBytesModeAndTimesAndNeverReplaces) {
    const std::string src = dir.file("other/a.bin"), dst = dir.file("dest/a.bin");
    const std::vector<uint8_t> bytes = pattern(3 * 1024 * 1024 + 17);  // more than one buffer
    test::writeBytes(src, bytes);
    ::chmod(src.c_str(), 0640);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ::utimensat(AT_FDCWD, src.c_str(), times, 0);

    move(src, dst);
    EXPECT_FALSE(test::exists(src));
    EXPECT_EQ(test::readBytes(dst), bytes);
    struct stat st;
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_TRUE(partFiles().empty());

    // A taken name and a missing folder fail as any move does, and leave the source.
    const std::string other2 = dir.file("other/b.bin");
    test::writeBytes(other2, {1, 2});
    struct Case {
        std::string to;
        int error;
    };
    for (const Case& c : {Case{dst, 58}, Case{dir.file("nowhere/b.bin"), 76}}) {
        EXPECT_EQ(test::errorOf([&] { move(other2, c.to); }), c.error) << c.to;
        EXPECT_EQ(test::readBytes(other2), (std::vector<uint8_t>{1, 2}));
    }
    EXPECT_EQ(test::readBytes(dst), bytes);
    EXPECT_TRUE(partFiles().empty());
}

// A move killed at a random moment leaves the file whole at its source or at
// its destination (or both, when the kill came between the rename and the
// removal of the source), never a part of it under its own name.
TEST_F(CrossMove, KilledAtRandomPointsLeavesTheFileWhole) {
    const std::string src = dir.file("other/big.bin"), dst = dir.file("dest/big.bin");
    const std::vector<uint8_t> bytes = pattern(24 * 1024 * 1024);
    auto moveInChild = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            try {
                move(src, dst);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return pid;
    };
    // One whole move first, to spread the kills over the time a move takes.
    test::writeBytes(src, bytes);
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    ::waitpid(moveInChild(), &status, 0);
    const auto whole = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::mt19937 rng(5);
    int cutShort = 0;
    for (int round = 0; round < 25; ++round) {
        fs::remove(dst);
        for (const std::string& p : partFiles()) fs::remove(dir.file("dest/" + p));
        test::writeBytes(src, bytes);
        const pid_t pid = moveInChild();
        std::this_thread::sleep_for(whole * std::uniform_real_distribution<double>(0.0, 1.2)(rng));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        cutShort += WIFSIGNALED(status);

        const bool atSource = test::exists(src), atDestination = test::exists(dst);
        ASSERT_TRUE(atSource || atDestination) << round;
        if (atSource) {
            ASSERT_EQ(test::readBytes(src), bytes) << round;
        }
        if (atDestination) {
            ASSERT_EQ(test::readBytes(dst), bytes) << round;
        }
        for (const std::string& n : test::listNames(dir.file("dest")))
            ASSERT_TRUE(n == "big.bin" || n.rfind(".sortivo-part-", 0) == 0) << n;
    }
    EXPECT_GT(cutShort, 0);  // some kills did land in the middle
}

}  // namespace
}  // namespace sortivo
