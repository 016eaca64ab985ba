// Benchmark of sortivo watch: how long after its writer closes it a file is
// sorted, a burst beside `sortivo run` on the same files, the CPU time and
// wake-ups while nothing arrives, and the memory after many files. Prints a
// Markdown table.
//
//   sortivo_watch_bench [work-folder] [files-at-10/s] [burst] [idle-seconds] [memory-files]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawn.h"

// Handed to posix_spawn() so that the watcher starts with the benchmark's own environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Makes the file in one write, and a short write counts as failure. The descriptor is closed
// before put() returns, so a time taken straight after the call is the time of the close.
void put(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error(path);
    ::close(fd);
}

// sortivo watch with its standard output read on a thread: when each file's
// move line came.
class Watcher {
public:
    // Returns only once the reader thread has seen the line that announces the watch, so that a
    // file written after construction finds the watch already running and its start is in no
    // figure.
    Watcher(const std::string& rules, const std::string& folder) {
        int fds[2];
        // Both ends close on exec in the child. The copy that adddup2 makes on descriptor 1
        // doesn't carry the flag, so standard output is the one end the child keeps.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{SORTIVO_EXE, "watch", "--no-initial", "--json", "--rules=" + rules, folder};
        // These pointers reach into the strings of args, which must stay unchanged until the
        // spawn; the null ends the list.
        std::vector<char*> a;
        for (auto& s : args) a.push_back(s.data());
        a.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), environ) != 0) throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The write end is closed here first: were it still open in this process, read() would get
        // no end of file after the child exits and the join would hang.
        reader_ = std::thread([this, fd = fds[0]] { read(fd); });
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The order matters: the child's exit closes the last write end of the pipe, which ends the
    // loop in read(), and only then can the join return.
    ~Watcher() {
        ::kill(pid_, SIGTERM);
        sortivo::test::waitFor(pid_);
        reader_.join();
    }
    pid_t pid() const { return pid_; }
    // Counts distinct file names since the last clear(); a second move of the same name replaces
    // the first one's time.
    size_t moves() {
        std::lock_guard<std::mutex> hold(lock_);
        return movedAt_.size();
    }
    // When the move of the file named name was printed.
    bool movedAt(const std::string& name, Clock::time_point& at) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = movedAt_.find(name);
        if (it == movedAt_.end()) return false;
        at = it->second;
        return true;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        movedAt_.clear();
    }

private:
    // Runs on the reader thread until end of file. Bytes after the last newline stay in pending,
    // so a line split over two reads is still parsed whole.
    void read(int fd) {
        std::string pending;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            // Taken before parsing, so that lines arriving in one read share a time and the cost
            // of parsing them doesn't add to the latency.
            const auto now = Clock::now();
            pending.append(buffer, size_t(n));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                const std::string line = pending.substr(0, nl);
                if (line.find("\"action\":\"watch\"") != std::string::npos) ready_ = true;
                const size_t at = line.find("\"action\":\"move\"");
                if (at == std::string::npos) continue;
                // 10 is the length of the searched key with its opening quote. A source of
                // /w/recv/l5.dat is stored under l5.dat, the name that movedAt() is asked for.
                const size_t s = line.find("\"source\":\"") + 10;
                const std::string source = line.substr(s, line.find('"', s) - s);
                std::lock_guard<std::mutex> hold(lock_);
                movedAt_[source.substr(source.rfind('/') + 1)] = now;
            }
        }
        ::close(fd);
    }
    pid_t pid_ = -1;
    // Started in the constructor's body rather than its initialiser list, so that the members
    // declared below exist before read() uses them.
    std::thread reader_;
    std::atomic<bool> ready_{false};
    std::mutex lock_;
    std::map<std::string, Clock::time_point> movedAt_;
};

// utime + stime of a process, in seconds; its voluntary context switches; its resident memory in KiB.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The second field, the command name in parentheses, may hold spaces, so splitting starts
    // after the last parenthesis, at field 3. Fields 14 and 15 count clock ticks: at 100 ticks a
    // second, 7 + 3 make 0.1 s.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}
// Gives the number after the field's name, without its unit: "VmRSS: 5120 kB" gives 5120. Returns
// -1 if no line has that name.
long long statusField(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
    return -1;
}

// Gives up quietly at the limit, so callers print how many files were sorted or leave out those
// that were not.
void waitUntil(const std::function<bool()>& done, double limitSeconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(limitSeconds);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int bench(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : "/tmp/sortivo-watch-bench";
    const int files = argc > 2 ? std::stoi(argv[2]) : 1000;
    const int burst = argc > 3 ? std::stoi(argv[3]) : 10000;
    const int idle = argc > 4 ? std::stoi(argv[4]) : 60;
    const int memoryFiles = argc > 5 ? std::stoi(argv[5]) : 100000;
    // Deletes the whole work folder, here and again at the end, so it must hold nothing worth
    // keeping.
    fs::remove_all(root);
    const std::string recv = root + "/recv", pics = root + "/pics", rules = root + "/rules.dtb";
    fs::create_directories(recv);
    fs::create_directories(pics);
    if (sortivo::test::waitFor(
            sortivo::test::startQuietly({SORTIVO_EXE, "rules", "add", "--rules=" + rules, ".dat", pics})) != 0)
        return 1;

    std::printf("| Measure | Figure |\n|---|---|\n");
    {
        // A file closed every 100 ms; the time from its close to its move's line.
        Watcher w(rules, recv);
        std::vector<double> latency;
        std::vector<std::pair<std::string, Clock::time_point>> closed;
        for (int i = 0; i < files; ++i) {
            const std::string name = "l" + std::to_string(i) + ".dat";
            put(recv + "/" + name, std::string(4096, 'x'));
            closed.emplace_back(name, Clock::now());
            // Spaced from the last close, not from a fixed schedule, so a slow write delays the
            // later files instead of bunching them.
            std::this_thread::sleep_until(closed.back().second + std::chrono::milliseconds(100));
        }
        waitUntil([&] { return w.moves() >= size_t(files); }, 30);
        for (const auto& [name, at] : closed) {
            Clock::time_point moved;
            if (w.movedAt(name, moved)) latency.push_back(ms(moved - at));
        }
        // Files whose move was not seen are missing here, not counted as slow. With 1000 latencies
        // the median is entry 500 and the 95th percentile entry 950.
        std::sort(latency.begin(), latency.end());
        if (!latency.empty())
            std::printf(
                "| close to sorted, %d files at 10/s, settle 500 ms: median | %.0f ms |\n"
                "| … 95th percentile | %.0f ms |\n| … sorted | %zu of %d |\n",
                files, latency[latency.size() / 2], latency[latency.size() * 95 / 100], latency.size(), files);

        // Nothing arrives: CPU time and wake-ups of the watcher.
        const double cpu0 = cpuSeconds(w.pid());
        // Both counters run from the watcher's start, so the difference leaves out the work of the
        // latency files before.
        const long long switches0 = statusField(w.pid(), "voluntary_ctxt_switches");
        std::this_thread::sleep_for(std::chrono::seconds(idle));
        const double cpu = cpuSeconds(w.pid()) - cpu0;
        const long long wakeups = statusField(w.pid(), "voluntary_ctxt_switches") - switches0;
        std::printf("| idle %d s: CPU time | %.3f s (%.4f %% of one core) |\n| idle %d s: wake-ups | %lld |\n", idle,
                    cpu, 100 * cpu / idle, idle, wakeups);
    }
    {
        // A burst into a watched folder, beside a run of the same files.
        auto fill = [&](const std::string& prefix) {
            for (int i = 0; i < burst; ++i) put(recv + "/" + prefix + std::to_string(i) + ".dat", "b");
        };
        fs::remove_all(pics);
        fs::create_directories(pics);
        const auto f0 = Clock::now();
        fill("r");
        const double written = ms(Clock::now() - f0);
        const auto r0 = Clock::now();
        // The first watcher ended with its block; one still alive would take these files before
        // the run could.
        sortivo::test::waitFor(sortivo::test::startQuietly({SORTIVO_EXE, "run", "--all", "--rules=" + rules, recv}));
        const double run = ms(Clock::now() - r0);
        // Emptied again, so that the watch sorts into an empty folder as the run did.
        fs::remove_all(pics);
        fs::create_directories(pics);
        Watcher w(rules, recv);
        const auto w0 = Clock::now();
        fill("w");
        waitUntil([&] { return w.moves() >= size_t(burst); }, 120);
        const double watch = ms(Clock::now() - w0);
        // The watch sorts while the files are written; a run can only start once they are all there.
        std::printf(
            "| burst of %d files: written | %.0f ms |\n| … then run | %.0f ms |\n"
            "| … watch, from the first file written to the last sorted | %.0f ms (%.2f× writing then run; %zu sorted) "
            "|\n",
            burst, written, run, watch, watch / (written + run), w.moves());
    }
    if (memoryFiles > 0) {
        Watcher w(rules, recv);
        const long long rss0 = statusField(w.pid(), "VmRSS");
        const int chunk = 5000;
        long long peak = rss0;
        for (int done = 0; done < memoryFiles; done += chunk) {
            // The wait below counts from zero for each chunk, so the earlier moves must go before
            // the first new file is written.
            w.clear();
            for (int i = 0; i < chunk; ++i) put(recv + "/m" + std::to_string(done + i) + ".dat", "m");
            waitUntil([&] { return w.moves() >= size_t(chunk); }, 120);
            fs::remove_all(pics);
            fs::create_directories(pics);
            // Sampled once a chunk, after its files are sorted, so a rise and fall within a chunk
            // doesn't show.
            peak = std::max(peak, statusField(w.pid(), "VmRSS"));
        }
        const long long rss = statusField(w.pid(), "VmRSS");
        std::printf("| resident memory, start → after %d files sorted (peak) | %lld → %lld KiB (%lld) |\n", memoryFiles,
                    rss0, rss, peak);
    }
    fs::remove_all(root);
    return 0;
}

// Catching here unwinds bench(), so a watcher still running is stopped by its destructor before
// the exit.
int main(int argc, char** argv) {
    try {
        return bench(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "watch_bench: %s\n", e.what());
        return 1;
    }
}
