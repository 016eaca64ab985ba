// Moves across file systems: a tmpfs mounted for the test when the machine
// allows it, else the same copy path taken on one file system; a file written
// to while it moves; owner, attributes and links; a kill at random points in
// the middle of such a move, and the clean-up of what it leaves; and whether
// a folder tells names apart by case.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "platform/disk.h"
#include "support.h"

namespace sortivo {
namespace {

namespace fs = std::filesystem;

class CrossMove : public ::testing::Test {
protected:
    CrossMove() : other(test::Mount::Kind::Tmpfs, dir.file("other")) {
        fs::create_directories(dir.file("dest"));
        if (!other.mounted())
            std::fprintf(stderr, "%s: the copy path is taken directly on one file system\n", other.why().c_str());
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
    test::Mount other;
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
// removal of the source), never a part of it under its own name; what part
// file it leaves, the next clean-up removes.
TEST_F(CrossMove, KilledAtRandomPointsLeavesTheFileWhole) {
    const std::string src = dir.file("other/big.bin"), dst = dir.file("dest/big.bin");
    const std::vector<uint8_t> bytes = pattern(size_t{24} * 1024 * 1024);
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
        // The next run's clean-up leaves nothing but the file.
        createDisk()->removeLeftovers(portable::fromNativePath(dir.file("dest")));
        ASSERT_TRUE(partFiles().empty()) << round;
        ASSERT_EQ(test::exists(src), atSource);
        ASSERT_EQ(test::exists(dst), atDestination);
    }
    EXPECT_GT(cutShort, 0);  // some kills did land in the middle
}

// A file written to while it moves to another file system: whatever the
// writer does, every byte it wrote ends up whole at the source or at the
// destination. The writer starts before the move and goes on after it: the
// move leaves the file where it is (error 70, as a file in use), or moves it
// whole with nothing written after.
TEST_F(CrossMove, AFileBeingWrittenLosesNothing) {
    const std::string src = dir.file("other/download.bin"), dst = dir.file("dest/download.bin");
    const std::vector<uint8_t> start = pattern(size_t{16} * 1024 * 1024);  // a copy that takes a while
    const std::vector<uint8_t> chunk(size_t{64} * 1024, 0x5a);
    // One writer's step; it gives the bytes the file should now hold.
    struct Case {
        const char* name;
        std::function<void(const std::string& path, std::vector<uint8_t>& expected, int step)> write;
        bool heldOpen;
    };
    const Case cases[] = {
        {"appended to, held open", {}, true},
        {"appended to, opened for each write",
         [&](const std::string& path, std::vector<uint8_t>& expected, int) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             if (fd < 0) return;  // moved away: it writes no more
             if (::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
                 expected.insert(expected.end(), chunk.begin(), chunk.end());
             ::close(fd);
         },
         false},
        {"saved anew under its name",
         [&](const std::string& path, std::vector<uint8_t>& expected, int step) {
             std::vector<uint8_t> version(4096, static_cast<uint8_t>(step));
             test::writeBytes(path + ".new", version);
             if (::rename((path + ".new").c_str(), path.c_str()) == 0) expected = std::move(version);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(src);
        fs::remove(dst);
        test::writeBytes(src, start);
        std::vector<uint8_t> expected = start;
        std::atomic<bool> moving{false}, moved{false};
        std::thread writer([&] {
            const int held = c.heldOpen ? ::open(src.c_str(), O_WRONLY | O_APPEND) : -1;
            int after = 0;
            for (int step = 1; after < 5 && step < 2000; ++step) {
                if (held >= 0) {
                    if (::write(held, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
                        expected.insert(expected.end(), chunk.begin(), chunk.end());
                } else {
                    c.write(src, expected, step);
                }
                if (step == 3) moving = true;
                if (moved) ++after;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.heldOpen ? 10 : 1));
            }
            if (held >= 0) ::close(held);
        });
        while (!moving) std::this_thread::yield();
        const int error = test::errorOf([&] { move(src, dst); });
        moved = true;
        writer.join();
        EXPECT_TRUE(error == 0 || error == 70) << error;
        const bool atSource = test::exists(src), atDestination = test::exists(dst);
        ASSERT_TRUE(atSource || atDestination);
        EXPECT_EQ(atSource ? test::readBytes(src) : test::readBytes(dst), expected)
            << (atSource ? "at the source" : "at the destination");
        if (error) {
            EXPECT_FALSE(atDestination);
        }
        EXPECT_TRUE(partFiles().empty());
    }
}

// What mv keeps, a move across file systems keeps: owner (as root), mode,
// times, extended attributes; and a symbolic link moves as a link.
TEST_F(CrossMove, KeepsOwnerAttributesAndLinks) {
    const std::string src = dir.file("other/theirs.txt"), dst = dir.file("dest/theirs.txt");
    test::writeBytes(src, {1, 2, 3});
    ::chmod(src.c_str(), 0600);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(src.c_str(), 65534, 65534), 0);
    }
    const bool xattrs = ::setxattr(src.c_str(), "user.sortivo.test", "kept", 4, 0) == 0;
    if (!xattrs) std::fprintf(stderr, "no user attributes on this file system: not checked\n");
    move(src, dst);
    struct stat st;
    ASSERT_EQ(::lstat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    if (xattrs) {
        char value[16] = {};
        EXPECT_EQ(::getxattr(dst.c_str(), "user.sortivo.test", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }

    // Links: to a file beside it (which then dangles, as after mv), and to an
    // absolute path; with their own times.
    for (const std::string& target : {std::string("theirs.txt"), dst}) {
        SCOPED_TRACE(target);
        const std::string link = dir.file("other/link"), moved = dir.file("dest/link");
        fs::remove(moved);
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        const struct timespec times[2] = {{1000000000, 0}, {1100000000, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        EXPECT_EQ(test::errorOf([&] { move(link, moved); }), 0);
        EXPECT_FALSE(fs::is_symlink(link));
        ASSERT_TRUE(fs::is_symlink(moved));
        EXPECT_EQ(fs::read_symlink(moved).string(), target);
        ASSERT_EQ(::lstat(moved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
        EXPECT_EQ(test::readBytes(dst), (std::vector<uint8_t>{1, 2, 3}));  // the file it names is untouched
    }
    EXPECT_TRUE(partFiles().empty());
}

// Part files are removed only when they are leftovers: the program's own name,
// the user's own regular file or link, held by no move under way.
TEST_F(CrossMove, OnlyLeftoverPartFilesAreRemoved) {
    const std::string d = dir.file("dest");
    struct Case {
        const char* name;
        bool removed;
        std::function<void(const std::string&)> make;
    };
    std::vector<int> held;
    const auto file = [](const std::string& p) { test::writeBytes(p, {7}); };
    const Case cases[] = {
        {".sortivo-part-Ab3dE9", true, file},
        {".sortivo-part-link01", true, [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }},
        {".sortivo-part-held01", false,
         [&](const std::string& p) {
             file(p);
             const int fd = ::open(p.c_str(), O_RDONLY);
             ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // as a move under way holds it
             held.push_back(fd);
         }},
        {".sortivo-part-dir001", false, [](const std::string& p) { fs::create_directory(p); }},
        {".sortivo-part-Ab3dE", false, file},
        {".sortivo-part-Ab3dE9x", false, file},
        {".sortivo-part-Ab3d_9", false, file},
        {"sortivo-part-Ab3dE9", false, file},
        {".sortivo-part-twolnk", false,
         [&](const std::string& p) {
             file(p);
             ASSERT_EQ(::link(p.c_str(), (p + "-other").c_str()), 0);
         }},
    };
    for (const Case& c : cases) c.make(d + "/" + c.name);
    // Another user's: left by a user, taken by root, whose copies of that
    // user's files are theirs before they are placed.
    const bool root = ::geteuid() == 0;
    file(d + "/.sortivo-part-other1");
    ASSERT_EQ(::chown((d + "/.sortivo-part-other1").c_str(), root ? 65534 : ::geteuid(), root ? 65534 : ::getegid()),
              0);
    createDisk()->removeLeftovers(portable::fromNativePath(d));
    for (const Case& c : cases)
        EXPECT_EQ(fs::symlink_status(d + "/" + c.name).type() != fs::file_type::not_found, !c.removed) << c.name;
    EXPECT_FALSE(test::exists(d + "/.sortivo-part-other1"));
    if (root) {
        // As that user, root's leftover stays, in a folder open to all.
        file(d + "/.sortivo-part-root01");
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(d.c_str(), 0777);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            createDisk()->removeLeftovers(portable::fromNativePath(d));
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(test::exists(d + "/.sortivo-part-root01"));
    }
    for (int fd : held) ::close(fd);
}

// Whether a folder tells "Photo.jpg" from "photo.jpg" is asked of the disk:
// of its file system's kind, of an entry, of its own name in its parent, and
// for an empty folder at the root of an exFAT or FAT drive, of a part file
// made to ask about and removed at once.
TEST(DiskCase, TellsCaseApartAsTheFileSystemDoes) {
    test::TempDir dir;
    const test::Mount exfat(test::Mount::Kind::Exfat, dir.file("exfat"));
    const test::Mount fat(test::Mount::Kind::Fat, dir.file("fat"));
    const test::Mount tmpfs(test::Mount::Kind::Tmpfs, dir.file("tmpfs"));
    struct Case {
        std::string folder;
        std::vector<std::string> files;
        bool apart;
        const test::Mount* on;  // the mount it needs, if any
    };
    const Case cases[] = {
        {dir.file("plain"), {}, true, nullptr},
        {dir.file("plain-with-files"), {"Photo.jpg", "photo.jpg"}, true, nullptr},
        {dir.file("tmpfs"), {}, true, &tmpfs},
        {dir.file("exfat"), {}, false, &exfat},
        {dir.file("exfat/Pics"), {}, false, &exfat},
        {dir.file("exfat/pics2"), {"Photo.jpg"}, false, &exfat},
        {dir.file("exfat/123"), {"456"}, false, &exfat},
        {dir.file("fat"), {}, false, &fat},
        {dir.file("fat/pics"), {"a.jpg"}, false, &fat},
    };
    const std::unique_ptr<Disk> disk = createDisk();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.on && !c.on->mounted()) {
            std::fprintf(stderr, "%s: not checked\n", c.on->why().c_str());
            continue;
        }
        fs::create_directories(c.folder);
        for (const std::string& f : c.files) test::writeBytes(c.folder + "/" + f, {1});
        EXPECT_EQ(disk->tellsCaseApart(portable::fromNativePath(c.folder)), c.apart);
        EXPECT_EQ(test::listNames(c.folder).size(), c.files.size());  // nothing left behind by asking
    }
}

// Stamps asked for from several threads at once, from the end, where the
// helpers have not come yet: each is its own file's (the sizes tell them apart).
TEST(DiskStamps, AskedFromManyThreadsAtOnceEachIsItsOwnFilesStamp) {
    test::TempDir dir;
    constexpr size_t kFiles = 3000, kAskers = 8;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < kFiles; ++i) {
        const std::string p = dir.file("file-with-a-longer-name-" + std::to_string(i));
        test::writeBytes(p, std::vector<uint8_t>(i, 'x'));
        paths.push_back(portable::fromNativePath(p));
    }
    const std::unique_ptr<Disk> disk = createDisk();
    const std::unique_ptr<Disk::StampsAhead> stamps =
        disk->stampsAhead(kFiles, [&paths](size_t i, std::wstring&) -> const std::wstring& { return paths[i]; });
    std::atomic<size_t> wrong{0};
    std::vector<std::thread> askers;
    for (size_t t = 0; t < kAskers; ++t)
        askers.emplace_back([&, t] {
            for (size_t k = kFiles - 1 - t; k < kFiles; k -= kAskers) {
                FileStamp stamp;
                if (!stamps->get(k, stamp) || stamp.size != static_cast<int64_t>(k)) ++wrong;
                if (k < kAskers) break;
            }
        });
    for (std::thread& a : askers) a.join();
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
}  // namespace sortivo
