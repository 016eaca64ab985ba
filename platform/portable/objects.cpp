// The listing of a folder's files and the platform of the native sortivo.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "errors/error.h"
#include "platform/parallel.h"
#include "platform/path.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"
#include "platform/unique_any.h"
#include "platform/utf8.h"

namespace sortivo::portable {

namespace {
// As much as the C library reads of a folder at a time: the kernel takes no
// less time per name for a bigger read.
constexpr size_t kRead = 32768;
// Reads of the folder under way at once, the one read and those taken in.
constexpr size_t kReads = 3;

// The names one after another in memory of their own, left unwritten until
// used: a string would write each byte of its room before the names.
class Names {
public:
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void setSize(size_t size) { size_ = size; }
    // At least this many bytes of room after the names, and eight more (see key()).
    void makeRoom(size_t bytes) {
        const size_t need = size_ + bytes + kPad;
        if (need <= capacity_) return;
        const size_t capacity = std::max(need, capacity_ * 2);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    std::string_view name(size_t at, size_t length) const { return std::string_view(data_.get() + at, length); }
    // Eight bytes from at as one number, the first most significant, of which
    // those past length are 0: it may read as far as the eight bytes after
    // the last name, which hold 0 (see endNames()).
    uint64_t key(size_t at, size_t length) const {
        uint64_t key;
        std::memcpy(&key, data_.get() + at, sizeof key);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        key = __builtin_bswap64(key);
#endif
        return length >= 8 ? key : length == 0 ? 0 : key & ~uint64_t{0} << (8 * (8 - length));
    }
    void endNames() {
        makeRoom(0);
        std::memset(data_.get() + size_, 0, kPad);
    }

private:
    static constexpr size_t kPad = 8;
    std::unique_ptr<char[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

using Place = FolderFiles::Place;

// A folder's files taken in read by read, all that can be done before the
// last read done there: each name's bytes after the last one's, its sort
// key, how many keys have each value of each of their bytes, and the room
// the sort and the listing's text take first touched. Once the folder is
// read, only the sort's passes are left, and the names widened into the
// text in their order: what comes after reads them in that order, many
// times faster than in the folder's.
class Gathering {
public:
    // beside: take() is called on a thread of its own, which then touches
    // the room the sort and the text take first.
    Gathering(int dir, size_t hint, bool beside) : dir_(dir), beside_(beside) {
        names_.makeRoom(hint);
        keyed_.reserve(hint / 16);
        // Alone, the text's room is made once the sort's second room is
        // given back, which it may then take.
        if (beside_) text_.reserve(hint), other_.reserve(hint / 16);
    }
    // The files among the records of one read of the folder.
    void take(const char* records, size_t got) {
        const size_t first = keyed_.size();
        names_.makeRoom(got);  // a name and its counts are shorter than its record
        size_t end = names_.size();
        for (size_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(records + at);
            at += e->d_reclen;
            if (e->d_ino == 0) continue;  // an entry removed, which readdir() passes over too
            bool file = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                file = ::fstatat(dir_, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            }
            if (!file) continue;
            const size_t length = std::char_traits<char>::length(e->d_name);
            if (end + kCounts + length > UINT32_MAX) throw Error(errOutOfMemory);
            const char* const one = names_.data() + kCounts;
            if (keyed_.empty()) {
                shared_ = length;
            } else {
                shared_ = std::min(shared_, length);
                if (std::memcmp(one, e->d_name, shared_) != 0)
                    shared_ = static_cast<size_t>(std::mismatch(one, one + shared_, e->d_name).first - one);
            }
            const auto bytes = static_cast<uint16_t>(length);
            char* const to = names_.data() + end;
            std::memcpy(to, &bytes, kCounts);
            std::memcpy(to + kCounts, e->d_name, length);
            keyed_.push_back({0, 0, static_cast<uint32_t>(end + kCounts)});
            end += kCounts + length;
            bytes_ += length;
        }
        names_.setSize(end);
        names_.endNames();
        // The keys so far skip a longer shared beginning: made again at the end.
        if (shared_ != keyDepth_) {
            stale_ = first, keyDepth_ = shared_;
            std::memset(counts_, 0, sizeof counts_);
            std::memset(bytesWith_, 0, sizeof bytesWith_);
        }
        makeKeys(first, keyed_.size());
        // Room the folder's end will find touched: as many characters as
        // bytes (a name's last one widened may reach that far).
        if (beside_) other_.resize(keyed_.size()), text_.resize(bytes_);
    }
    // Names in byte order, as NTFS keeps them (a stable order for the run).
    // The names of one folder often share a long beginning ("IMG_2024..."):
    // that is skipped, and the next eight bytes taken as one number, sorted
    // a byte at a time (only the bytes in which the names differ, a pass
    // each); names whose eight bytes are the same are then compared whole.
    void finish() {
        makeKeys(0, stale_);
        const size_t n = keyed_.size();
        other_.resize(n);
        const std::vector<Part> parts = partsOf(n);
        // Least significant byte first, each pass keeping the order of the one before.
        for (int b = 7; b >= 0; --b) {
            uint32_t* const count = counts_[b];
            if (std::any_of(count, count + 256, [&](uint32_t c) { return c == n; })) continue;  // a byte all share
            uint32_t at = 0;
            for (int v = 0; v < 256; ++v) at += std::exchange(count[v], at);
            const int shift = 24 - 8 * (b & 3);
            if (b < 4)
                for (const Place& k : keyed_) other_[count[k.name >> shift & 0xFF]++] = k;
            else
                for (const Place& k : keyed_) other_[count[k.length >> shift & 0xFF]++] = k;
            keyed_.swap(other_);
        }
        other_ = {};
        auto rest = [&](const Place& k) {
            const size_t length = bytesAt(k.folder), from = std::min(length, shared_ + 8);
            return names_.name(k.folder + from, length - from);
        };
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && keyed_[j].name == keyed_[i].name && keyed_[j].length == keyed_[i].length) ++j;
            if (j - i > 1)
                std::sort(keyed_.begin() + static_cast<std::ptrdiff_t>(i),
                          keyed_.begin() + static_cast<std::ptrdiff_t>(j),
                          [&](const Place& a, const Place& b) { return rest(a) < rest(b); });
            i = j;
        }
        // Each name widened after the one before it, each part of them on a
        // core of its own.
        text_.resize(bytes_);
        std::vector<size_t> ends(parts.size());
        forEachRange(parts.size(), 1, [&](size_t, size_t begin, size_t end) {
            std::wstring room;
            for (size_t k = begin; k < end; ++k)
                ends[k] = widen(parts[k].first, k + 1 < parts.size() ? parts[k + 1].first : n, parts[k].at, room);
        });
        text_.resize(ends.empty() ? 0 : ends.back());
    }
    std::wstring& text() { return text_; }
    std::vector<Place>& places() { return keyed_; }

private:
    // A run of the sorted names, from first on, whose text starts at at.
    struct Part {
        size_t first, at;
    };
    // The sorted names in parts of about the same size, where they will
    // lie: the first byte in which the keys differ (all those before it the
    // same) parts them in the order of its values, and the bytes of the
    // names with each value tell how much text they take at most. Only a
    // helper counts those bytes: a folder read alone is small.
    std::vector<Part> partsOf(size_t n) const {
        std::vector<Part> parts{{0, 0}};
        const size_t each = std::max<size_t>(n / kParts, kFewest);
        for (int b = 0; b < 8 && beside_ && n > each; ++b) {
            const uint32_t* const count = counts_[b];
            if (std::any_of(count, count + 256, [&](uint32_t c) { return c == n; })) continue;
            size_t first = 0, at = 0;
            for (int v = 0; v < 255; ++v) {
                first += count[v], at += bytesWith_[b][v];
                if (first - parts.back().first >= each && n - first >= each / 2) parts.push_back({first, at});
            }
            break;
        }
        return parts;
    }
    // Widens the sorted names [from, to) into the text from at on, each
    // brought from memory a few names ahead of its turn, its key's place
    // becoming its own; gives where the last one ends.
    size_t widen(size_t from, size_t to, size_t at, std::wstring& room) {
        for (size_t j = from; j < to; ++j) {
            if (j + kAhead < to) __builtin_prefetch(names_.data() + keyed_[j + kAhead].folder - kCounts);
            Place& k = keyed_[j];
            const std::string_view bytes = names_.name(k.folder, bytesAt(k.folder));
            size_t characters = bytes.size();
            if (!widenPlain(&text_[at], bytes, [](unsigned char b) { return b < 0x80; })) {
                room.clear();
                appendFromNativePath(room, bytes);
                std::wmemcpy(&text_[at], room.data(), room.size());
                characters = room.size();
            }
            k = {static_cast<uint32_t>(at), static_cast<uint32_t>(characters), 0};
            at += characters;
        }
        return at;
    }
    // How many bytes the name at at has.
    size_t bytesAt(size_t at) const {
        uint16_t bytes;
        std::memcpy(&bytes, names_.data() + at - kCounts, kCounts);
        return bytes;
    }
    // The keys of names [from, to), and their bytes counted.
    void makeKeys(size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            Place& k = keyed_[i];
            const uint64_t key = names_.key(k.folder + shared_, bytesAt(k.folder) - shared_);
            k.name = static_cast<uint32_t>(key >> 32);
            k.length = static_cast<uint32_t>(key);
            for (int b = 0; b < 8; ++b) ++counts_[b][byteOf(k, b)];
            if (!beside_) continue;
            const auto bytes = static_cast<uint32_t>(bytesAt(k.folder));
            for (int b = 0; b < 8; ++b) bytesWith_[b][byteOf(k, b)] += bytes;
        }
    }
    // Byte b of a key, 0 the most significant.
    static unsigned byteOf(const Place& k, int b) {
        return static_cast<unsigned>((b < 4 ? k.name : k.length) >> (24 - 8 * (b & 3))) & 0xFF;
    }

    static constexpr size_t kAhead = 16;
    // The widening in at most this many parts, of at least so many names.
    static constexpr size_t kParts = 8, kFewest = 8192;
    // Before each name's bytes, how many there are (a folder's record holds
    // less than 64 KiB).
    static constexpr size_t kCounts = 2;
    const int dir_;
    const bool beside_;
    Names names_;
    std::wstring text_;
    // Each name's key, the eight bytes after the shared beginning (its first
    // four in name, the others in length), and in folder where its bytes
    // start: as small as a place, which each becomes once sorted.
    std::vector<Place> keyed_, other_;
    uint32_t counts_[8][256] = {};     // how many keys have each value of each byte
    uint32_t bytesWith_[8][256] = {};  // and how many bytes their names have
    size_t bytes_ = 0;                 // the names' bytes in all
    size_t shared_ = 0;                // how long a beginning all names share
    size_t keyDepth_ = 0;              // where the keys made so far start
    size_t stale_ = 0;                 // the keys before this one start elsewhere
};

// Each read of the folder taken in as it comes.
void readAlone(int dir, Gathering& gathering) {
    const std::unique_ptr<char[]> room(new char[kRead]);
    // An error ends the listing as the end does, as readdir() did.
    for (ssize_t got; (got = ::getdents64(dir, room.get(), kRead)) > 0;)
        gathering.take(room.get(), static_cast<size_t>(got));
}

// The folder read on this thread while a second takes in each read done:
// the kernel's reading is most of a big folder's listing, and meanwhile the
// taking in and the fresh memory it touches cost the caller no time.
void readBeside(int dir, Gathering& gathering) {
    const std::unique_ptr<char[]> room(new char[kReads * kRead]);
    std::mutex m;
    std::condition_variable more, free;
    size_t filled = 0, taken = 0;  // reads done, and taken in
    bool end = false;
    std::exception_ptr failed;
    size_t got[kReads];
    auto help = [&] {
        try {
            for (size_t k = 0;; ++k) {
                size_t bytes;
                {
                    std::unique_lock<std::mutex> lock(m);
                    more.wait(lock, [&] { return filled > k || end; });
                    if (filled == k) return;
                    bytes = got[k % kReads];
                }
                gathering.take(room.get() + k % kReads * kRead, bytes);
                {
                    const std::lock_guard<std::mutex> lock(m);
                    taken = k + 1;
                }
                free.notify_one();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(m);
                failed = std::current_exception();
            }
            free.notify_one();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(help);
    } catch (const std::system_error&) {
        readAlone(dir, gathering);
        return;
    }
    {
        // However this thread leaves, the helper is told the reads are over
        // and waited for.
        struct Joined {
            std::thread& helper;
            std::mutex& m;
            bool& end;
            std::condition_variable& more;
            ~Joined() {
                {
                    const std::lock_guard<std::mutex> lock(m);
                    end = true;
                }
                more.notify_one();
                helper.join();
            }
        } joined{helper, m, end, more};
        for (size_t k = 0;; ++k) {
            {
                std::unique_lock<std::mutex> lock(m);
                free.wait(lock, [&] { return k - taken < kReads || failed; });
                if (failed) break;
            }
            // An error ends the listing as the end does, as readdir() did.
            const ssize_t bytes = ::getdents64(dir, room.get() + k % kReads * kRead, kRead);
            if (bytes <= 0) break;
            {
                const std::lock_guard<std::mutex> lock(m);
                got[k % kReads] = static_cast<size_t>(bytes), filled = k + 1;
            }
            more.notify_one();
        }
    }
    if (failed) std::rethrow_exception(failed);
}

// The names of a folder, their text handed over whole.
class ListedFiles : public FolderFiles {
public:
    ListedFiles(std::wstring base, Gathering& gathering)
        : base_(std::move(base)), text_(std::move(gathering.text())), places_(std::move(gathering.places())) {}
    // A file's Path: its folder's path, one separator, its name.
    bool next(std::wstring& path) override {
        if (next_ == places_.size()) return false;
        path.assign(base_);
        path.append(name(next_++));
        return true;
    }
    bool takeAll(std::wstring& text, std::vector<Place>& places, std::wstring& folder) override {
        places_.erase(places_.begin(), places_.begin() + static_cast<std::ptrdiff_t>(next_));
        text = std::move(text_);
        places = std::move(places_);
        folder = base_;
        text_.clear();
        places_.clear();
        next_ = 0;
        return true;
    }

private:
    std::wstring_view name(size_t i) const {
        return std::wstring_view(text_.data() + places_[i].name, places_[i].length);
    }
    std::wstring base_;  // the folder's path and a separator
    std::wstring text_;
    std::vector<Place> places_;
    size_t next_ = 0;
};

}  // namespace

std::unique_ptr<FolderFiles> filesIn(const std::wstring& folder) {
    if (folder.empty()) throw Error(errPathNotFound);
    const std::string dir = nativePath(folder);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error(errPathNotFound);
    const UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Gone since the look above: still a folder that is not there.
    if (!d.valid()) throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    // Room at once, as much as the folder's own size suggests: room grown
    // as it fills would copy the names and touch fresh memory each time,
    // while room never written costs nothing.
    const off_t size = std::min<off_t>(std::max<off_t>(st.st_size, 0), off_t{1} << 26);
    const bool beside = size >= kListBesideFrom;
    Gathering gathering(d.get(), std::max(static_cast<size_t>(size), kRead), beside);
    if (beside)
        readBeside(d.get(), gathering);
    else
        readAlone(d.get(), gathering);
    gathering.finish();

    std::wstring base(path::trimmed(folder));
    if (base.empty() || !path::isSeparator(base.back())) base += path::kSeparator;
    return std::make_unique<ListedFiles>(std::move(base), gathering);
}

void keepFreedMemory() {
    // Blocks up to the most the C library allows (32 MiB) from the heap
    // rather than mapped each on its own and unmapped when freed, and the
    // heap's top never given back.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

namespace {
class NoRegistry : public ShellObject {
public:
    RegValue regRead(const std::wstring&) override {
        throw Error::foreign(static_cast<int32_t>(0x80070002u), L"There is no registry on this system",
                             L"WshShell.RegRead");
    }
};
}  // namespace

NativeSystem::NativeSystem(std::wstring appPath) : appPath_(std::move(appPath)) {}

std::unique_ptr<ShellObject> NativeSystem::createShell() { return std::make_unique<NoRegistry>(); }

std::unique_ptr<Disk> NativeSystem::createFileSystem() { return createDisk(); }

}  // namespace sortivo::portable
