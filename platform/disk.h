// The file system's folders and files, as a run sees them: the files of a
// folder, what lies at a path and what makes it itself, a file's size and
// last-write time, folders made on request, and moves that never replace and
// never lose a file. (What is in a file is FileBackend's, platform/files.h.)
// The system's own, one per build, is made by createDisk(); the plug-in's
// under Windows lists and moves through the scripting run-time's object
// (System::createFileSystem()).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace sortivo {

class FolderFiles {
public:
    virtual ~FolderFiles() = default;
    // The full path of the next file directly in the folder; false at the end.
    virtual bool next(std::wstring& path) = 0;
    // The names of the next files, one or more, appended to out one after
    // another and each one's length to lengths, and in folder what their
    // paths hold before the name (as path::nameStart tells it; the same for
    // all of them), valid until the next call; false at the end. For a lister
    // that keeps each folder once and the names in one text: a batch costs
    // no call and no room made per name.
    virtual bool appendNames(std::wstring& out, std::vector<uint32_t>& lengths, std::wstring_view& folder);
    // At most how many files are still to come, and how many characters
    // their paths hold in all, for a lister to make its room at once; 0 when
    // not known.
    struct Size {
        size_t files = 0, characters = 0;
    };
    virtual Size left() const { return {}; }
    // A name's place in a text of names: where it starts, how many
    // characters it has, and which folder of the listing holds it.
    struct Place {
        uint32_t name, length, folder;
    };
    // All the files still to come at once, for a lister that has them all:
    // their names' characters in text (in any order, perhaps with text that
    // no name uses between them), each one's place there in places, in the
    // listing's order (folder 0), and in folder what their paths hold before
    // the name. False, having taken nothing, for a lister that gives its
    // names a batch at a time.
    virtual bool takeAll(std::wstring& text, std::vector<Place>& places, std::wstring& folder) {
        (void)text, (void)places, (void)folder;
        return false;
    }

private:
    std::wstring room_;  // each path of appendNames(), in the same room
};

// What makes a file itself whatever path names it: device and inode natively,
// volume serial number and file index on Windows.
struct FileId {
    uint64_t volume = 0, index = 0;
    bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
    bool operator!=(const FileId& o) const { return !(*this == o); }
};

// A file's size and last-write time (the platform's finest unit: nanoseconds
// natively, 100-nanosecond ticks on Windows). A move keeps both.
struct FileStamp {
#ifdef _WIN32
    static constexpr int64_t kPerSecond = 10000000;
#else
    static constexpr int64_t kPerSecond = 1000000000;
#endif
    int64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp& o) const { return size == o.size && modified == o.modified; }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

class Disk {
public:
    enum class Kind { Missing, File, Folder, Other };
    virtual ~Disk() = default;
    // The path made absolute against the current folder, as the system does.
    virtual std::wstring fullPath(const std::wstring& path) = 0;
    // What lies at path; a link is what it points to.
    virtual Kind kind(const std::wstring& path) = 0;
    // The identity of what lies at path (a link: of what it points to); false
    // when nothing lies there.
    virtual bool identity(const std::wstring& path, FileId& out) = 0;
    // Whether what lies at path (a link: what it points to) is the file of
    // identity id: identity() compared, which a disk may answer for less.
    virtual bool isFile(const std::wstring& path, const FileId& id) {
        FileId at;
        return identity(path, at) && at == id;
    }
    // The full paths of the files directly in folder, the scripting object's
    // GetFolder(folder).Files (natively in byte order of their names); fails
    // with 76 when folder is empty or names no folder.
    virtual std::unique_ptr<FolderFiles> files(const std::wstring& folder) = 0;
    // The names of everything directly in folder; false when it cannot be listed.
    virtual bool names(const std::wstring& folder, std::vector<std::wstring>& out) = 0;
    // The stamp of the file at path (a link: of the link itself); false when
    // no file lies there.
    virtual bool stamp(const std::wstring& path, FileStamp& out) = 0;
    // The stamps of many files, asked for before they are needed. get(i) gives
    // the stamp of the file at pathAt(i), i below count (false where no file
    // lies), waiting for it if need be; the native disk takes them on helper
    // threads meanwhile, so that the looks at the disk overlap each other and
    // the caller's own work. pathAt is called from those threads, each with
    // room of its own that it uses again: the path it gives lies there, or
    // stays as it is while the object lives.
    class StampsAhead {
    public:
        virtual ~StampsAhead() = default;
        virtual bool get(size_t i, FileStamp& out) = 0;
    };
    using PathAt = std::function<std::wstring_view(size_t i, std::wstring& room)>;
    virtual std::unique_ptr<StampsAhead> stampsAhead(size_t count, PathAt pathAt);
    // Makes the folder and whatever of its parents is missing.
    virtual void makeFolders(const std::wstring& folder) = 0;
    // Moves a file, never replacing one: 53 no file at source, 58 destination
    // taken, 76 destination folder missing; other failures by their system
    // reason. Across file systems the file is copied to a part file (see
    // isPartName), made durable and renamed into place; the source goes only
    // if it is still the very file that was copied, unchanged, else the copy
    // goes and the move fails with 70, as for a file in use. So the file is
    // whole at one of the two places at every moment; a kill between the
    // rename and the removal of the source leaves it at both.
    virtual void move(const std::wstring& source, const std::wstring& destination) = 0;
    // The same move, which the disk may hold until commit() to share its
    // flushes with others: true when it is held (its copy made, nothing
    // placed, the source where it was), false when it is done. Its failures
    // so far are thrown as move() throws them.
    virtual bool moveHeld(const std::wstring& source, const std::wstring& destination) {
        move(source, destination);
        return false;
    }
    // Whether the moves held are as many as should wait.
    virtual bool commitDue() const { return false; }
    // Finishes the moves held, with the guarantees of move(), telling done
    // each one's outcome in the order they were handed over (k from 0): 0, or
    // its error as move() would give it, after which the file is at its
    // source only. When done answers false, the moves not yet told are given
    // up: each file stays at its source, with no copy left.
    virtual void commit(const std::function<bool(size_t k, int error)>& done) { (void)done; }
    // Gives up the moves held, as commit() gives up those not yet told.
    virtual void giveUp() {}
    // Removes from folder the part files that moves killed part-way left
    // there: only names isPartName gives, only the user's own (for root, any
    // owner's: its copies take their file's owner), and only those that no
    // move under way still holds. Nothing is said of what cannot be removed.
    // A disk whose moves make no part files has none to remove.
    virtual void removeLeftovers(const std::wstring& folder) { (void)folder; }
    // Whether moves from folder from into folder into go across volumes, and
    // so may leave part files there: true when from cannot be looked at,
    // false when into cannot.
    virtual bool acrossVolumes(const std::wstring& from, const std::wstring& into) {
        FileId a, b;
        return !identity(from, a) || (identity(into, b) && a.volume != b.volume);
    }
    // Whether folder holds "Photo.jpg" and "photo.jpg" as two files: false
    // where its file system folds case (FAT, exFAT, SMB, a case-folding ext4
    // folder). Natively the answer is looked for on the disk itself.
    virtual bool tellsCaseApart(const std::wstring& folder) {
        (void)folder;
#ifdef _WIN32
        return false;
#else
        return true;
#endif
    }
};

// The names of the part files of moves across file systems: ".sortivo-part-"
// and six letters or digits. The program gives no other file such a name.
inline constexpr std::string_view kPartPrefix = ".sortivo-part-";
inline constexpr size_t kPartRandom = 6;
template <class Char>
bool isPartName(std::basic_string_view<Char> name) {
    if (name.size() != kPartPrefix.size() + kPartRandom) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const Char c = name[i];
        const bool ok = i < kPartPrefix.size()
                            ? c == static_cast<Char>(kPartPrefix[i])
                            : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

// One name at a time, as next() gives them.
inline bool FolderFiles::appendNames(std::wstring& out, std::vector<uint32_t>& lengths, std::wstring_view& folder) {
    if (!next(room_)) return false;
    const size_t at = path::nameStart(room_);
    folder = std::wstring_view(room_).substr(0, at);
    out.append(room_, at, std::wstring::npos);
    lengths.push_back(static_cast<uint32_t>(room_.size() - at));
    return true;
}

// Without helpers: each stamp is taken when it is asked for.
inline std::unique_ptr<Disk::StampsAhead> Disk::stampsAhead(size_t, PathAt pathAt) {
    class OnDemand final : public StampsAhead {
    public:
        OnDemand(Disk& disk, PathAt pathAt) : disk_(disk), pathAt_(std::move(pathAt)) {}
        bool get(size_t i, FileStamp& out) override { return disk_.stamp(std::wstring(pathAt_(i, room_)), out); }

    private:
        Disk& disk_;
        PathAt pathAt_;
        std::wstring room_;
    };
    return std::make_unique<OnDemand>(*this, std::move(pathAt));
}

// A disk that hands its looks and its moves to another, for one that changes
// a few of them (the plug-in's, which lists and moves through the scripting
// object; tests that watch moves or break them). Held moves, part files and
// the case rule stay Disk's own, so every move goes through its move().
class ForwardingDisk : public Disk {
public:
    explicit ForwardingDisk(std::unique_ptr<Disk> under) : under_(std::move(under)) {}
    std::wstring fullPath(const std::wstring& path) override { return under_->fullPath(path); }
    Kind kind(const std::wstring& path) override { return under_->kind(path); }
    bool identity(const std::wstring& path, FileId& out) override { return under_->identity(path, out); }
    std::unique_ptr<FolderFiles> files(const std::wstring& folder) override { return under_->files(folder); }
    bool names(const std::wstring& folder, std::vector<std::wstring>& out) override {
        return under_->names(folder, out);
    }
    bool stamp(const std::wstring& path, FileStamp& out) override { return under_->stamp(path, out); }
    void makeFolders(const std::wstring& folder) override { under_->makeFolders(folder); }
    void move(const std::wstring& source, const std::wstring& destination) override {
        under_->move(source, destination);
    }

protected:
    Disk& under() { return *under_; }

private:
    std::unique_ptr<Disk> under_;
};

std::unique_ptr<Disk> createDisk();

}  // namespace sortivo
