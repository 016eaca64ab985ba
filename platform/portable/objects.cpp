// The listing of a folder's files and the platform of the native sortivo.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "errors/error.h"
#include "platform/path.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"
#include "platform/unique_any.h"
#include "platform/utf8.h"

namespace sortivo::portable {

namespace {
// The names one after another in memory of their own, and room for the next
// read of the folder after them (see filesIn), left unwritten until used: a
// string would write each byte of its room before the folder's records.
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

// A name's offset and length in the names: a folder's names take less than
// 4 GiB, and the half-size spans keep the sort's memory small.
using Span = std::pair<uint32_t, uint32_t>;

// The names in one buffer, as spans of it, each path made only as it is
// asked for: so the lister reads it while it is still in the cache.
class ListedFiles : public FolderFiles {
public:
    ListedFiles(std::wstring base, Names names, std::vector<Span> spans)
        : base_(std::move(base)), names_(std::move(names)), spans_(std::move(spans)) {}
    // A file's Path: its folder's path, one separator, its name.
    bool next(std::wstring& path) override {
        if (next_ == spans_.size()) return false;
        path.assign(base_);
        appendFromNativePath(path, name(next_++));
        return true;
    }
    // In batches, each made room for at once: a name's bytes make as many
    // characters at most.
    bool appendNames(std::wstring& out, std::vector<uint32_t>& lengths, std::wstring_view& folder) override {
        if (next_ == spans_.size()) return false;
        const size_t end = std::min(spans_.size(), next_ + kBatch);
        size_t bytes = 0;
        for (size_t i = next_; i < end; ++i) bytes += spans_[i].second;
        const size_t start = out.size();
        out.resize(start + bytes);
        size_t at = start;
        for (; next_ < end; ++next_) {
            // The names lie in the order the folder gave them, not in this
            // one: each is fetched from memory a few names ahead of its turn.
            if (next_ + kAhead < spans_.size()) __builtin_prefetch(names_.data() + spans_[next_ + kAhead].first);
            const std::string_view n = name(next_);
            size_t length = n.size();
            if (!widenPlain(&out[at], n, [](unsigned char b) { return b < 0x80; })) {
                room_.clear();
                appendFromNativePath(room_, n);
                length = room_.size();
                std::wmemcpy(&out[at], room_.data(), length);
            }
            lengths.push_back(static_cast<uint32_t>(length));
            at += length;
        }
        out.resize(at);
        folder = base_;
        return true;
    }
    // A name's bytes make as many characters at most.
    Size left() const override {
        const size_t files = spans_.size() - next_;
        return {files, files * base_.size() + names_.size()};
    }

private:
    std::string_view name(size_t i) const { return names_.name(spans_[i].first, spans_[i].second); }
    static constexpr size_t kAhead = 16;
    static constexpr size_t kBatch = 1024;  // names: their lengths take a page
    std::wstring base_;                     // the folder's path and a separator
    std::wstring room_;                     // a name that is not all ASCII, decoded
    Names names_;
    std::vector<Span> spans_;
    size_t next_ = 0;
};

// Names in byte order, as NTFS keeps them (a stable order for the run). The
// names of one folder often share a long beginning ("IMG_2024..."), shared
// bytes long: that is skipped, and the next eight bytes taken as one number,
// sorted a byte at a time (only the bytes in which the names differ, a pass
// each); names whose eight bytes are the same are then compared whole.
void sortByName(const Names& names, size_t shared, std::vector<Span>& spans) {
    struct Keyed {
        uint64_t key;  // the eight bytes after the shared beginning, the first most significant
        Span span;
    };
    std::vector<Keyed> keyed, other(spans.size());
    keyed.reserve(spans.size());
    uint64_t all = ~uint64_t{0}, any = 0;  // the bits every key has, and those some key has
    for (const auto& s : spans) {
        const uint64_t key = names.key(s.first + shared, s.second - shared);
        keyed.push_back({key, s});
        all &= key;
        any |= key;
    }
    // Least significant byte first, each pass keeping the order of the one before.
    for (int shift = 0; shift < 64; shift += 8) {
        if ((((all ^ any) >> shift) & 0xFF) == 0) continue;  // a byte all keys share
        size_t count[257] = {};
        for (const Keyed& k : keyed) ++count[((k.key >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
        for (const Keyed& k : keyed) other[count[(k.key >> shift) & 0xFF]++] = k;
        keyed.swap(other);
    }
    auto rest = [&](const Span& s) { return names.name(s.first + shared, s.second - shared); };
    for (size_t i = 0; i < keyed.size();) {
        size_t j = i + 1;
        while (j < keyed.size() && keyed[j].key == keyed[i].key) ++j;
        if (j - i > 1)
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(i), keyed.begin() + static_cast<std::ptrdiff_t>(j),
                      [&](const Keyed& a, const Keyed& b) { return rest(a.span) < rest(b.span); });
        i = j;
    }
    for (size_t i = 0; i < spans.size(); ++i) spans[i] = keyed[i].span;
}

}  // namespace

std::unique_ptr<FolderFiles> filesIn(const std::wstring& folder) {
    if (folder.empty()) throw Error(errPathNotFound);
    const std::string dir = nativePath(folder);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error(errPathNotFound);

    // The names in one buffer, sorted as views of it: a big folder's listing
    // then costs no allocation per name.
    Names names;
    std::vector<Span> spans;
    // Room at once, as much as the folder's own size suggests: room grown
    // as it fills would copy the names and touch fresh memory each time,
    // while room never written costs nothing.
    const auto hint = static_cast<size_t>(std::min<off_t>(std::max<off_t>(st.st_size, 0), off_t{1} << 26));
    // As much as the C library reads at a time: the kernel takes no less
    // time per name for a bigger read.
    constexpr size_t kRead = 32768;
    names.makeRoom(std::max(hint, kRead) + alignof(dirent64));
    spans.reserve(hint / 16);
    const UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Gone since the look above: still a folder that is not there.
    if (!d.valid()) throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    // The folder's records are read into the room after the names, and each
    // file's name moved down to the end of the names: a name is shorter than
    // its record, so it never reaches a record not yet read.
    size_t shared = 0;  // how long a beginning all names share
    for (;;) {
        names.makeRoom(kRead + alignof(dirent64));
        const size_t records = (names.size() + alignof(dirent64) - 1) / alignof(dirent64) * alignof(dirent64);
        char* const read = names.data() + records;
        // An error ends the listing as the end does, as readdir() did.
        const ssize_t got = ::getdents64(d.get(), read, kRead);
        if (got <= 0) break;
        size_t end = names.size();
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(read + at);
            at += e->d_reclen;
            if (e->d_ino == 0) continue;  // an entry removed, which readdir() passes over too
            bool file = e->d_type == DT_REG;
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                file = ::fstatat(d.get(), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            }
            if (!file) continue;
            const size_t length = std::char_traits<char>::length(e->d_name);
            if (end + length > UINT32_MAX) throw Error(errOutOfMemory);
            char* const to = names.data() + end;
            if (spans.empty()) {
                shared = length;
            } else {
                const char* const first = names.data() + spans[0].first;
                shared = std::min(shared, length);
                if (std::memcmp(first, e->d_name, shared) != 0)
                    shared = static_cast<size_t>(std::mismatch(first, first + shared, e->d_name).first - first);
            }
            spans.emplace_back(static_cast<uint32_t>(end), static_cast<uint32_t>(length));
            std::memmove(to, e->d_name, length);
            end += length;
        }
        names.setSize(end);
    }
    names.endNames();
    sortByName(names, shared, spans);

    std::wstring base(path::trimmed(folder));
    if (base.empty() || !path::isSeparator(base.back())) base += path::kSeparator;
    return std::make_unique<ListedFiles>(std::move(base), std::move(names), std::move(spans));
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
