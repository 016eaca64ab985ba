// The listing of a folder's files and the platform of the native sortivo.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "errors/error.h"
#include "platform/path.h"
#include "platform/portable/portable.h"
#include "platform/portable/posix_error.h"
#include "platform/unique_any.h"

namespace sortivo::portable {

namespace {
// The names in one buffer, as spans of it, each path made only as it is
// asked for: so the lister reads it while it is still in the cache.
// A name's offset and length in the buffer of names: a folder's names take
// less than 4 GiB, and the half-size spans keep the sort's memory small.
using Span = std::pair<uint32_t, uint32_t>;
std::string_view nameIn(const std::string& buffer, const Span& s) {
    return std::string_view(buffer).substr(s.first, s.second);
}

class ListedFiles : public FolderFiles {
public:
    ListedFiles(std::wstring base, std::string buffer, std::vector<Span> spans)
        : base_(std::move(base)), buffer_(std::move(buffer)), spans_(std::move(spans)) {}
    // A file's Path: its folder's path, one separator, its name.
    bool next(std::wstring& path) override {
        path.assign(base_);
        std::wstring_view folder;
        return appendNextName(path, folder);
    }
    bool appendNextName(std::wstring& out, std::wstring_view& folder) override {
        if (next_ == spans_.size()) return false;
        // The names lie in the order the folder gave them, not in this one:
        // each is fetched from memory a few names ahead of its turn.
        if (next_ + kAhead < spans_.size()) __builtin_prefetch(buffer_.data() + spans_[next_ + kAhead].first);
        const Span& s = spans_[next_++];
        folder = base_;
        appendFromNativePath(out, nameIn(buffer_, s));
        return true;
    }
    // A name's bytes make as many characters at most.
    Size left() const override {
        const size_t files = spans_.size() - next_;
        return {files, files * base_.size() + buffer_.size()};
    }

private:
    static constexpr size_t kAhead = 16;
    std::wstring base_;  // the folder's path and a separator
    std::string buffer_;
    std::vector<Span> spans_;
    size_t next_ = 0;
};

// Names in byte order, as NTFS keeps them (a stable order for the run). The
// names of one folder often share a long beginning ("IMG_2024..."): that is
// skipped, and the next eight bytes taken as one number, sorted a byte at a
// time (only the bytes in which the names differ, a pass each); names whose
// eight bytes are the same are then compared whole.
void sortByName(const std::string& buffer, std::vector<Span>& spans) {
    auto name = [&](const Span& s) { return nameIn(buffer, s); };
    size_t shared = spans.empty() ? 0 : spans[0].second;
    for (const auto& s : spans) {
        const std::string_view a = name(spans[0]), b = name(s);
        size_t n = 0;
        while (n < shared && n < b.size() && a[n] == b[n]) ++n;
        shared = n;
    }
    struct Keyed {
        uint64_t key;  // the eight bytes after the shared beginning, the first most significant
        Span span;
    };
    std::vector<Keyed> keyed, other(spans.size());
    keyed.reserve(spans.size());
    uint64_t all = ~uint64_t{0}, any = 0;  // the bits every key has, and those some key has
    for (const auto& s : spans) {
        const std::string_view rest = name(s).substr(shared);
        uint64_t key = 0;
        for (size_t k = 0; k < 8; ++k) key = key << 8 | (k < rest.size() ? static_cast<unsigned char>(rest[k]) : 0);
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
    for (size_t i = 0; i < keyed.size();) {
        size_t j = i + 1;
        while (j < keyed.size() && keyed[j].key == keyed[i].key) ++j;
        if (j - i > 1)
            std::sort(keyed.begin() + static_cast<std::ptrdiff_t>(i), keyed.begin() + static_cast<std::ptrdiff_t>(j),
                      [&](const Keyed& a, const Keyed& b) {
                          return name(a.span).substr(shared) < name(b.span).substr(shared);
                      });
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
    std::string buffer;
    std::vector<Span> spans;
    // Room at once, as much as the folder's own size suggests: room grown
    // as it fills would copy the names and touch fresh memory each time,
    // while room never written costs nothing.
    const auto hint = static_cast<size_t>(std::min<off_t>(std::max<off_t>(st.st_size, 0), off_t{1} << 26));
    buffer.reserve(hint);
    spans.reserve(hint / 16);
    const UniqueDir d(::opendir(dir.c_str()));
    // Gone since the look above: still a folder that is not there.
    if (!d.valid()) throw Error(errno == ENOENT || errno == ENOTDIR ? errPathNotFound : numberFromErrno(errno));
    while (const dirent* e = ::readdir(d.get())) {
        bool file = e->d_type == DT_REG;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            file = ::fstatat(::dirfd(d.get()), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!file) continue;
        const size_t length = std::char_traits<char>::length(e->d_name);
        if (buffer.size() + length > UINT32_MAX) throw Error(errOutOfMemory);
        spans.emplace_back(static_cast<uint32_t>(buffer.size()), static_cast<uint32_t>(length));
        buffer.append(e->d_name, length);
    }
    sortByName(buffer, spans);

    std::wstring base(path::trimmed(folder));
    if (base.empty() || !path::isSeparator(base.back())) base += path::kSeparator;
    return std::make_unique<ListedFiles>(std::move(base), std::move(buffer), std::move(spans));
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
