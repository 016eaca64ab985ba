#include "organise/plan.h"

#include <algorithm>
#include <cwchar>
#include <deque>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "organise/run.h"
#include "errors/error.h"
#include "platform/path.h"
#include "platform/parallel.h"
#include "platform/system.h"

namespace sortivo::organise {

namespace {
// Explorer's own numbering goes this far; a folder holding every number up
// to it is a conflict like any other.
constexpr int kMaxNumber = 1000000;
}  // namespace

Listing listFiles(Disk& disk, const std::wstring& folder, bool all, const std::vector<std::wstring>& passOver,
                  const LeaveOut& leaveOut) {
    // The files passed over are told by identity, so that no spelling of their
    // paths (a link to the folder, another case) lets a run move them. Only a
    // listed file whose name could be theirs is looked at: a run's own files
    // are few, its listing large. A file passed over is itself looked at only
    // then: opening another program's files (the plug-in's scratch files,
    // which a lookup in another process deletes and writes again) while it
    // works on them would defer its deletion past its next write.
    struct Own {
        const std::wstring* path;
        std::wstring name;  // lower-cased
        bool looked = false, found = false;
        FileId id;
    };
    std::vector<Own> own;
    uint64_t ownLengths = 0;  // bit n: some own name's length is n modulo 64, which most names' are not
    for (const std::wstring& p : passOver) {
        own.push_back({&p, lowerCase(path::nameOf(p)), false, false, FileId{}});
        ownLengths |= uint64_t{1} << (own.back().name.size() % 64);
    }
    std::wstring lowered;  // a candidate's name, each in the same room
    std::wstring made;     // a candidate's path, made only when it is looked at
    auto isOwn = [&](std::wstring_view folder, std::wstring_view name) {
        if ((ownLengths >> (name.size() % 64) & 1) == 0) return false;
        bool candidate = false;
        for (const Own& o : own) candidate = candidate || o.name.size() == name.size();
        if (!candidate) return false;
        lowerCaseInto(lowered, name);
        FileId id;
        bool looked = false, found = false;
        for (Own& o : own) {
            if (o.name != lowered) continue;
            if (!o.looked) o.found = disk.identity(*o.path, o.id), o.looked = true;
            if (!o.found) continue;
            if (!looked) {
                made.assign(folder);
                made += name;
                found = disk.identity(made, id), looked = true;
            }
            if (found && id == o.id) return true;
        }
        return false;
    };
    const std::unique_ptr<FolderFiles> files = disk.files(folder);
    Listing listing;
    size_t counted = 0;
    auto keep = [&](std::wstring_view in, std::wstring_view name) {
        if (isOwn(in, name)) return false;
        if (!all && counted == kMaxListed) throw Error(errSubscript);
        ++counted;
        return !leaveOut || !leaveOut(name);
    };
    // A lister that has the whole listing hands it over as it is: those left
    // out leave their text unused.
    std::wstring whole;
    if (files->takeAll(listing.text_, listing.entries_, whole)) {
        const auto folderIndex = static_cast<uint32_t>(listing.folderIndex(whole));
        size_t kept = 0;
        for (const Listing::Entry& e : listing.entries_) {
            if (keep(whole, std::wstring_view(listing.text_.data() + e.name, e.length)))
                listing.entries_[kept++] = {e.name, e.length, folderIndex};
        }
        listing.entries_.resize(kept);
        listing.distinct_ = true;  // one folder's names
        return listing;
    }
    // Without all, room for no more than the list may hold.
    const FolderFiles::Size left = files->left();
    const size_t room = all ? left.files : std::min(left.files, kMaxListed);
    listing.reserve(room, room == left.files ? left.characters
                                             : static_cast<size_t>(uint64_t{left.characters} * room / left.files));
    // Each batch of names is written straight after the last one kept, and
    // those left out taken out of it as it is looked through; its folder is
    // kept once.
    std::wstring& names = listing.text_;
    std::vector<uint32_t> lengths;
    std::wstring_view in;
    for (size_t from = names.size(); files->appendNames(names, lengths, in); from = names.size(), lengths.clear()) {
        const auto folderIndex = static_cast<uint32_t>(listing.folderIndex(in));
        size_t read = from, kept = from;
        for (const uint32_t length : lengths) {
            const std::wstring_view name(names.data() + read, length);
            if (keep(in, name)) {
                if (kept != read) std::wmemmove(names.data() + kept, names.data() + read, length);
                listing.entries_.push_back({Listing::entryAt(kept, length), length, folderIndex});
                kept += length;
            }
            read += length;
        }
        names.resize(kept);
    }
    listing.distinct_ = listing.folders_.size() <= 1;
    return listing;
}

void Listing::add(std::wstring_view path) {
    const size_t nameAt = path::nameStart(path), at = text_.size(), length = path.size() - nameAt;
    const size_t f = folderIndex(path.substr(0, nameAt));
    distinct_ = distinct_ && entries_.empty();  // a path added may repeat another
    text_ += path.substr(nameAt);
    entries_.push_back({entryAt(at, length), static_cast<uint32_t>(length), static_cast<uint32_t>(f)});
}

uint32_t Listing::entryAt(size_t at, size_t length) {
    if (at + length > UINT32_MAX) throw Error(errOutOfMemory);
    return static_cast<uint32_t>(at);
}

size_t Listing::folderIndex(std::wstring_view folder) {
    if (folders_.empty() ||
        folder != std::wstring_view(folderText_.data() + folders_.back().start, folders_.back().length)) {
        folders_.push_back({folderText_.size(), folder.size()});
        folderText_ += folder;
    }
    return folders_.size() - 1;
}

void Listing::reserve(size_t paths, size_t characters) {
    text_.reserve(text_.size() + characters);
    entries_.reserve(entries_.size() + paths);
}

Walk::Walk(const Listing& listing, const RunOptions& options, DiskView* disk)
    : listing_(listing), options_(options), disk_(disk), taken_(listing.size(), 0) {}

// One rule's decisions on the entries that match it.
class Walk::Pass {
public:
    Pass(Walk& walk, const std::wstring& moveTo, const Act& act, bool destinationsLater, bool inPlace = false)
        : w_(walk), moveTo_(moveTo), act_(act), record_(++walk.record_), later_(destinationsLater), inPlace_(inPlace) {}
    // False once the run stops here.
    bool entry(size_t i) {
        // A file that an earlier rule moved is no longer at its listed path, so
        // later rules pass its entry over instead of failing on it.
        if (w_.taken_[i]) {
            act_(Step{Step::Kind::PassOver, record_, i, {}});
            return true;
        }
        // Already where the rule puts it: taken, and left as it is.
        if (inPlace_) {
            w_.taken_[i] = 1;
            act_(Step{Step::Kind::Stay, record_, i, {}});
            return true;
        }
        // The step's own destination, unless the caller makes it later: then
        // a disk view is asked by folder and name, the path made (in reused
        // room) only for a step that keeps it, and a Move under the file's
        // own name keeps none.
        std::wstring destination;
        if (!later_) destination = path::join(moveTo_, w_.listing_.name(i));
        bool renamed = false;
        if (DiskView* disk = w_.disk_) {
            const std::wstring_view name = w_.listing_.name(i);
            auto lookedAt = [&]() -> std::wstring& {
                if (!later_) return destination;
                w_.room_.clear();
                path::appendJoin(w_.room_, moveTo_, name);
                return w_.room_;
            };
            if (!folderChecked_) {
                folderChecked_ = true;
                if (!disk->isFolder(moveTo_ + path::kSeparator)) {
                    // A file in the folder's place is no folder to make: the
                    // move into it fails as into a missing one.
                    if (!w_.options_.makeFolders || disk->taken(moveTo_))
                        return stop(i, std::wstring(lookedAt()), errPathNotFound);
                    act_(Step{Step::Kind::MakeFolder, record_, i, moveTo_});
                }
            }
            if (disk->takenListed(moveTo_, name)) {
                const std::wstring& looked = lookedAt();
                switch (w_.options_.onConflict) {
                case OnConflict::Stop: return stop(i, std::wstring(looked), errFileAlreadyExists);
                case OnConflict::Skip:
                    w_.taken_[i] = 1;
                    act_(Step{Step::Kind::Skip, record_, i, std::wstring(looked)});
                    return true;
                case OnConflict::Rename: {
                    int n = 2;
                    while (n <= kMaxNumber && disk->taken(numberedName(looked, n))) ++n;
                    if (n > kMaxNumber) return stop(i, std::wstring(looked), errFileAlreadyExists);
                    destination = numberedName(looked, n);
                    renamed = true;
                    break;
                }
                }
            }
        }
        w_.taken_[i] = 1;
        act_(Step{Step::Kind::Move, record_, i, std::move(destination), renamed});
        return true;
    }

private:
    bool stop(size_t i, std::wstring destination, int error) {
        w_.stopped_ = true;
        act_(Step{Step::Kind::Stop, record_, i, std::move(destination), false, error});
        return false;
    }
    Walk& w_;
    const std::wstring& moveTo_;
    const Act& act_;
    const int64_t record_;
    const bool later_;    // a Move's destination left to the caller
    const bool inPlace_;  // the rule's folder is the listed one
    bool folderChecked_ = false;
};

void Walk::rule(const std::wstring& fileContains, const std::wstring& moveTo, const std::function<void()>& beforeTest,
                const Act& act) {
    Pass pass(*this, moveTo, act, false);
    if (stopped_) return;
    // Each path is lower-cased once for the whole run rather than once per
    // rule: the text compared is the same either way.
    if (lowered_.size() != listing_.size()) {
        lowered_.clear();
        lowered_.reserve(listing_.size());
        std::wstring room;
        for (size_t i = 0; i < listing_.size(); ++i) lowered_.emplace_back(listing_.path(i, room));
    }
    const SearchText search(fileContains);
    for (size_t i = 0; i < listing_.size(); ++i) {
        if (beforeTest) beforeTest();
        if (lowered_[i].contains(search) && !pass.entry(i)) return;
    }
}

void Walk::rule(const std::vector<size_t>& matching, const std::wstring& moveTo, const Act& act, bool inPlace) {
    Pass pass(*this, moveTo, act, true, inPlace);
    if (stopped_) return;
    // A rule's entries lie far apart in a big listing: each path is fetched
    // a few entries ahead, and where it lies a few before that, rather than
    // waited for at its first read.
    // The disk view is told of each name a few entries before it is asked
    // about, once the name itself has come.
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < matching.size(); ++k) {
        if (k + 3 * kAhead < matching.size()) listing_.fetchPlace(matching[k + 3 * kAhead]);
        if (k + 2 * kAhead < matching.size()) prefetch(listing_.name(matching[k + 2 * kAhead]));
        if (disk_ && !inPlace && k + kAhead < matching.size())
            disk_->comingUp(moveTo, listing_.name(matching[k + kAhead]));
        if (!pass.entry(matching[k])) return;
    }
}

bool DiskView::taken(const std::wstring& folder, std::wstring_view name) { return taken(path::join(folder, name)); }

void perform(const Step& step, const Listing& listing, Mover& mover) {
    perform(step, listing, step.destination, mover);
}

void perform(const Step& step, const Listing& listing, const std::wstring& destination, Mover& mover) {
    switch (step.kind) {
    case Step::Kind::Move:
    case Step::Kind::Stop: mover.move(listing.path(step.entry, mover.room()), destination); break;
    case Step::Kind::MakeFolder: mover.makeFolder(destination); break;
    case Step::Kind::PassOver:
    case Step::Kind::Skip:
    case Step::Kind::Stay: break;
    }
}

void prefetch(std::wstring_view text) {
    constexpr size_t kLine = 64;  // bytes
    const char* at = reinterpret_cast<const char*>(text.data());
    const char* end = at + text.size() * sizeof(wchar_t);
    for (; at < end; at += kLine) __builtin_prefetch(at);
    __builtin_prefetch(end - 1);
}

void Plan::fetch(size_t index) const {
    if (index >= steps.size()) return;
    const Step& step = steps[index];
    const std::wstring* into = joinedFolder(step);
    prefetch(into ? *into : step.destination);
    if (step.entry < listing.size()) prefetch(listing.name(step.entry));
}

const std::wstring* Plan::joinedFolder(const Step& step) const {
    if (step.kind != Step::Kind::Move || !step.destination.empty()) return nullptr;
    return &moveTo[static_cast<size_t>(step.record - 1)];
}

const std::wstring& Plan::destination(const Step& step, std::wstring& room) const {
    const std::wstring* into = joinedFolder(step);
    if (!into) return step.destination;
    room.clear();
    path::appendJoin(room, *into, listing.name(step.entry));
    return room;
}

namespace {
// The most a name may hold, in the file system's units: UTF-16 units on
// Windows, bytes of UTF-8 natively (where a byte that came in undecodable, kept
// as U+DC80 + byte, is one).
constexpr size_t kMaxName = 255;
size_t nameUnits(wchar_t c) {
#ifdef _WIN32
    (void)c;
    return 1;
#else
    const auto u = static_cast<uint32_t>(c);
    if (u >= 0xDC80 && u <= 0xDCFF) return 1;
    return u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
#endif
}
size_t nameUnits(std::wstring_view s) {
    size_t n = 0;
    for (wchar_t c : s) n += nameUnits(c);
    return n;
}
}  // namespace

std::wstring numberedName(const std::wstring& destination, int n) {
    const size_t nameStart = path::nameStart(destination);
    size_t dot = destination.rfind(L'.');
    // A name's leading dot starts no extension (".profile" becomes ".profile (2)").
    if (dot == std::wstring::npos || dot <= nameStart) dot = destination.size();
    const std::wstring number = L" (" + std::to_wstring(n) + L")";
    // A name near the limit gives up the end of its stem for the number, and
    // keeps its extension; one whose extension leaves no room gives up that.
    std::wstring_view stem(destination.data() + nameStart, dot - nameStart), extension(destination);
    extension.remove_prefix(dot);
    if (nameUnits(number) + nameUnits(extension) >= kMaxName) {
        stem = std::wstring_view(destination).substr(nameStart);
        extension = {};
    }
    size_t units = nameUnits(stem) + nameUnits(number) + nameUnits(extension);
    while (units > kMaxName && !stem.empty()) {
        units -= nameUnits(stem.back());
        stem.remove_suffix(1);
    }
    // Never half of a surrogate pair.
    if (!stem.empty() && stem.back() >= 0xD800 && stem.back() < 0xDC00) stem.remove_suffix(1);
    std::wstring out(destination, 0, nameStart);
    out += stem;
    out += number;
    out += extension;
    return out;
}

}  // namespace sortivo::organise

namespace sortivo::organise {

namespace {
// Where a path's last separator stands; npos when it has none.
size_t separatorAt(std::wstring_view p) {
    const size_t name = path::nameStart(p);
    return name == 0 ? std::wstring::npos : name - 1;
}

// Room for n items, at least doubled when it grows: rule after rule adds a
// few, and room made to the item each time would copy them all each time.
template <class T>
void reserveMore(std::vector<T>& v, size_t n) {
    if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
}

// Names of one folder, each with a mark, as views of texts that stay where
// they are: kept in the order added, and found through one flat index probed
// in place (linear probing) that holds a byte of each name's hash beside its
// place. A big preview makes no node per file; a name looked for and not
// there (the common case) reads only the index's bytes, never a name, and a
// name added is written at the end of the names, not at a random place.
// Names are never removed, only marked again.
class NameTable {
public:
    // A name with its hash, made once at the first table that needs it: a
    // file's name is looked for in a folder's two tables and then marked.
    class Key {
    public:
        explicit Key(std::wstring_view name) : name_(name) {}
        Key(std::wstring_view name, uint32_t hash) : name_(name), hash_(hash), hashed_(true) {}
        std::wstring_view name() const { return name_; }
        uint32_t hash() {
            if (!hashed_) hash_ = hashOf(name_), hashed_ = true;
            return hash_;
        }

    private:
        std::wstring_view name_;
        uint32_t hash_ = 0;
        bool hashed_ = false;
    };
    // The mark of name, or null when the table does not hold it.
    bool* find(std::wstring_view name) {
        Key k(name);
        return find(k);
    }
    bool* find(Key& k) {
        if (entries_.empty()) return nullptr;  // an empty folder, the common case: no hashing at all
        const size_t at = slot(k.name(), k.hash());
        return tags_[at] ? &entries_[places_[at]].mark : nullptr;
    }
    bool contains(Key& k) { return find(k) != nullptr; }
    bool empty() const { return entries_.empty(); }
    // Brings from memory where a name of this hash is looked for first.
    void fetch(uint32_t h) const {
        if (places_.empty()) return;
        const size_t at = h & (places_.size() - 1);
        __builtin_prefetch(&tags_[at]);
        __builtin_prefetch(&places_[at]);
    }
    // Marks name, adding it (as the view given) when it is new.
    void set(std::wstring_view name, bool mark) {
        Key k(name);
        set(k, mark);
    }
    void set(Key& k, bool mark) {
        if ((entries_.size() + 1) * 4 > places_.size() * 3) grow();
        const std::wstring_view name = k.name();
        const uint32_t h = k.hash();
        const size_t at = slot(name, h);
        if (tags_[at]) {
            entries_[places_[at]].mark = mark;
            return;
        }
        places_[at] = static_cast<uint32_t>(entries_.size());
        tags_[at] = tagOf(h);
        entries_.push_back({name.data() ? name.data() : L"", static_cast<uint32_t>(name.size()), h, mark});
    }
    // Room for n names more, made at once rather than as they come.
    void reserve(size_t n) {
        n += entries_.size();
        reserveMore(entries_, n);
        size_t size = places_.empty() ? 16 : places_.size();
        while (size * 3 < n * 4) size *= 2;
        if (size > places_.size()) grow(size);
    }

private:
    // A name's text (a folder holds none of 2^32 characters), its hash and
    // its mark.
    struct Entry {
        const wchar_t* name;
        uint32_t size;
        uint32_t hash;
        bool mark;
        std::wstring_view text() const { return std::wstring_view(name, size); }
    };

public:
    static uint32_t hashOf(std::wstring_view name) {
        return static_cast<uint32_t>(std::hash<std::wstring_view>{}(name));
    }

private:
    // A byte of the hash that no free place has.
    static uint8_t tagOf(uint32_t h) { return static_cast<uint8_t>(0x80 | (h >> 25)); }
    // The place that holds name, or the free one where it would go.
    size_t slot(std::wstring_view name, uint32_t h) const {
        const size_t mask = places_.size() - 1;
        const uint8_t tag = tagOf(h);
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            if (!tags_[i]) return i;
            if (tags_[i] != tag) continue;
            const Entry& e = entries_[places_[i]];
            if (e.hash == h && e.text() == name) return i;
        }
    }
    void grow(size_t size = 0) {
        if (size == 0) size = places_.empty() ? 16 : places_.size() * 2;
        places_.assign(size, 0);
        tags_.assign(size, 0);
        const size_t mask = size - 1;
        for (size_t k = 0; k < entries_.size(); ++k) {
            size_t i = entries_[k].hash & mask;
            while (tags_[i]) i = (i + 1) & mask;
            places_[i] = static_cast<uint32_t>(k);
            tags_[i] = tagOf(entries_[k].hash);
        }
    }
    std::vector<Entry> entries_;  // in the order added
    // By slot: the tag of its entry's hash, 0 when the slot is free; and the
    // entry's index (a folder holds fewer than 2^32 names), read only when
    // the tag matches.
    std::vector<uint8_t> tags_;
    std::vector<uint32_t> places_;
};

// The disk as the steps decided so far would leave it. A folder that the
// walk asks about is listed once, rather than a look at the disk per file;
// the moves decided so far are kept per folder as names added and removed.
class Overlay : public DiskView {
public:
    Overlay(Disk& disk, const Listing& listing) : disk_(disk), listing_(listing) {}
    bool taken(const std::wstring& path) override {
        const size_t slash = separatorAt(path);
        if (slash == std::wstring::npos) return disk_.kind(path) != Disk::Kind::Missing;
        return taken(std::wstring_view(path).substr(0, slash), std::wstring_view(path).substr(slash + 1));
    }
    bool taken(const std::wstring& folder, std::wstring_view name) override {
        return taken(std::wstring_view(folder), name);
    }
    // While only listed files have moved into the folder, a listed name is
    // none of theirs: the folder is as the disk has it for that name.
    bool takenListed(const std::wstring& folder, std::wstring_view name) override {
        Folder& f = this->folder(folder, destCache_);
        if (f.byEntry && !f.loaded) load(f, folder);
        if (!f.byEntry) return taken(std::wstring_view(folder), name);
        return onDisk(f, folder, name, looked_ = keyAhead(name, f));
    }
    // A name soon looked for in a big folder whose table is already there:
    // its hash made now, and where the table keeps it fetched, while the
    // names before it are decided; taken() takes the hash from here.
    void comingUp(const std::wstring& folder, std::wstring_view name) override {
        if (!lookAhead_) return;
        Folder& f = this->folder(folder, destCache_);
        if (f.foldCase || !f.loaded) return;
        if (f.byEntry && (!f.listed || f.names.empty())) return;  // nothing to look the name up in
        const uint32_t h = NameTable::hashOf(name);
        if (!f.byEntry) f.changed.fetch(h);
        if (f.listed) f.names.fetch(h);
        if (ahead_.size() == kHashesAhead) ahead_.pop_front();
        ahead_.push_back({name.data(), name.size(), h});
    }
    // What the disk says of a path is asked once: rules share their folders.
    bool isFolder(const std::wstring& path) override {
        if (made_.count(path::key(path))) return true;
        const auto [it, fresh] = isFolder_.try_emplace(path, false);
        if (fresh) it->second = disk_.kind(path) == Disk::Kind::Folder;
        return it->second;
    }
    // The rules from here on are about to take n files into the folder the
    // next move goes to: room for them is made at once, there.
    void expect(size_t n) {
        expected_ = n;
        // A smaller table is found in the processor's nearer caches anyway.
        if (n) lookAhead_ = n >= kLookAheadFrom;
        reserveMore(moved_, moved_.size() + n);
    }
    // moveTo: the rule's folder, where a Move that keeps no destination goes
    // under its file's own name.
    void apply(const Step& step, const std::wstring& moveTo) {
        if (step.kind == Step::Kind::Move) {
            // A listed file's move away counts only once its folder is looked
            // at, which is seldom: load() catches up then.
            moved_.push_back(step.entry);
            const std::wstring_view source = listing_.folder(step.entry);  // and its separator
            const std::wstring_view name = listing_.name(step.entry);      // the destination's too, unless renamed
            if (!source.empty()) {
                const std::wstring_view from = source.substr(0, source.size() - 1);
                if (folder(from, sourceCache_).loaded) change(from, name, false, sourceCache_, name);
            }
            if (step.destination.empty()) return changeListed(moveTo, step.entry, name);
            const size_t at = separatorAt(step.destination);
            if (at == std::wstring::npos) return;
            const std::wstring_view into(step.destination);
            change(into.substr(0, at), into.substr(at + 1), true, destCache_,
                   step.renamed ? std::wstring_view() : name);
        } else if (step.kind == Step::Kind::MakeFolder) {
            made_.insert(path::key(step.destination));
        }
    }

private:
    // Names are kept as views: of a listed path, which stays where it is for
    // the whole plan, or of a text of the overlay's own (a folder's listed
    // names, a name lower-cased, a numbered name), so that a file's move
    // makes no string of its own.
    struct Folder {
        bool loaded = false, listed = false;
        bool foldCase = false;  // as the disk says, when the folder is first asked about
        NameTable names;        // as listed
        NameTable changed;      // taken or not, as the steps so far leave it
        // While every change is a listed file moved in under its own name, and
        // the listing holds each name once, those files are kept as entries,
        // unhashed, and changed holds nothing: a big preview's usual folder.
        bool byEntry = false;
        std::vector<uint32_t> movedIn;  // the listing holds fewer than 2^32 entries
    };
    // The folder asked for last, again and again: the listing's, one rule's.
    struct Cache {
        std::wstring head;
        Folder* folder = nullptr;
    };
    // head: a path's folder, without the separator before the name.
    bool taken(std::wstring_view head, std::wstring_view name) {
        Folder& f = folder(head, destCache_);
        settle(f);
        NameTable::Key& k = looked_ = keyAhead(key(name, f), f);
        if (const bool* mark = f.changed.find(k)) return *mark;
        if (!f.loaded) {
            load(f, head);
            k = NameTable::Key(key(name, f));  // load() used the room
        }
        return onDisk(f, head, name, k);
    }
    // Whether the loaded folder f holds name (k, its key) on disk: as listed,
    // or asked of the disk where the folder could not be listed.
    bool onDisk(Folder& f, std::wstring_view head, std::wstring_view name, NameTable::Key& k) {
        return f.listed ? f.names.contains(k) : disk_.kind(path::join(head, name)) != Disk::Kind::Missing;
    }
    Folder& folder(std::wstring_view head, Cache& cache) {
        if (cache.folder && head == cache.head) return *cache.folder;
        cache.head.assign(head);
        const auto [it, fresh] = folders_.try_emplace(path::key(cache.head));
        if (fresh) {
            it->second.foldCase = !disk_.tellsCaseApart(cache.head);
            it->second.byEntry = !it->second.foldCase && listing_.distinctNames();
        }
        cache.folder = &it->second;
        return *cache.folder;
    }
    // The key of name, with its hash when comingUp() made it: names come in
    // the order told, so those before it were told but not asked about.
    NameTable::Key keyAhead(std::wstring_view name, const Folder& f) {
        if (f.foldCase) return NameTable::Key(name);
        for (size_t i = 0; i < ahead_.size(); ++i) {
            const Ahead a = ahead_[i];
            if (a.name != name.data() || a.size != name.size()) continue;
            ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return NameTable::Key(name, a.hash);
        }
        return NameTable::Key(name);
    }
    // name as f tells names apart: without regard to case where the folder's
    // file system folds it (on Windows, FAT, exFAT). The folded name is in
    // room that the next call uses again: a lookup's only.
    std::wstring_view key(std::wstring_view name, const Folder& f) {
        if (!f.foldCase) return name;
        room_ = lowerCase(name);
        return room_;
    }
    // A name to keep: stays itself (a view of a listed path) when given and
    // no folding is needed, else a text of the overlay's own.
    std::wstring_view kept(std::wstring_view name, const Folder& f, std::wstring_view stays) {
        if (!f.foldCase && !stays.empty()) return stays;
        own_.push_back(f.foldCase ? lowerCase(name) : std::wstring(name));
        return own_.back();
    }
    // The entries kept in changed after all: a change of another kind comes.
    void settle(Folder& f) {
        if (!f.byEntry) return;
        f.byEntry = false;
        f.changed.reserve(f.movedIn.size());
        for (const uint32_t entry : f.movedIn) f.changed.set(listing_.name(entry), true);
        f.movedIn = {};
    }
    void load(Folder& f, std::wstring_view head) {
        std::vector<std::wstring> names;
        std::wstring listed(head);
        listed += path::kSeparator;
        f.listed = disk_.names(listed, names);
        f.names.reserve(names.size());
        for (std::wstring& n : names) {
            own_.push_back(f.foldCase ? lowerCase(n) : std::move(n));
            f.names.set(own_.back(), true);
        }
        f.loaded = true;
        // The listed files all lie in the one folder that was listed.
        if (moved_.empty()) return;
        const std::wstring_view first = listing_.folder(moved_.front());  // and its separator
        if (first.empty() || &folder(first.substr(0, first.size() - 1), sourceCache_) != &f) return;
        settle(f);
        for (size_t entry : moved_) {
            const std::wstring_view name = listing_.name(entry);
            if (!f.changed.find(key(name, f))) f.changed.set(kept(name, f, name), false);
        }
    }
    // stays: the same name in a listed path, which stays where it is; empty
    // when there is none.
    void change(std::wstring_view head, std::wstring_view name, bool taken, Cache& cache, std::wstring_view stays) {
        Folder& f = folder(head, cache);
        settle(f);
        if (taken && expected_) {
            f.changed.reserve(expected_);
            expected_ = 0;
        }
        if (!f.foldCase && !stays.empty()) {  // the common case: one look at the table
            // The name the walk has just looked for, most often: its hash again.
            const std::wstring_view last = looked_.name();
            if (last.data() == stays.data() && last.size() == stays.size()) return f.changed.set(looked_, taken);
            f.changed.set(stays, taken);
            return;
        }
        if (bool* mark = f.changed.find(key(name, f)))
            *mark = taken;
        else
            f.changed.set(kept(name, f, stays), taken);
    }

    // Listed entry's file, of this name, moved into head under it.
    void changeListed(std::wstring_view head, size_t entry, std::wstring_view name) {
        Folder& f = folder(head, destCache_);
        if (!f.byEntry) return change(head, name, true, destCache_, name);
        if (expected_) {
            reserveMore(f.movedIn, f.movedIn.size() + expected_);
            expected_ = 0;
        }
        f.movedIn.push_back(static_cast<uint32_t>(entry));
    }

    Disk& disk_;
    const Listing& listing_;
    std::vector<size_t> moved_;                         // the entries moved so far
    std::unordered_map<std::wstring, Folder> folders_;  // by folder key
    std::unordered_set<std::wstring> made_;             // folders the plan makes
    std::unordered_map<std::wstring, bool> isFolder_;   // the disk's answers, by the path as asked
    Cache sourceCache_, destCache_;
    std::deque<std::wstring> own_;  // the names kept that are no listed path's, each where it stays
    std::wstring room_;             // a lookup's folded name
    // The name of the last lookup, as the folder tells names apart: a view of
    // a listed path or of room_, good only while that stays.
    NameTable::Key looked_{std::wstring_view()};
    // The names told by comingUp() and not yet asked about, with their
    // hashes; told only while the rules move many names into one folder.
    struct Ahead {
        const wchar_t* name;
        size_t size;
        uint32_t hash;
    };
    static constexpr size_t kHashesAhead = 16;
    std::deque<Ahead> ahead_;
    bool lookAhead_ = false;
    size_t expected_ = 0;  // the moves of the rule under way, before its first
};

class DiskMover : public Mover {
public:
    explicit DiskMover(Disk& disk) : disk_(disk) {}
    void move(const std::wstring& source, const std::wstring& destination) override { disk_.move(source, destination); }
    void makeFolder(const std::wstring& folder) override { disk_.makeFolders(folder); }

private:
    Disk& disk_;
};
}  // namespace

void makePlan(Plan& plan, const std::vector<rules::Organisation>& rules, const RunOptions& options, Disk* foresee,
              const InPlace& inPlace, const Follow& follow) {
    plan.steps.clear();
    std::vector<SearchText> texts;
    texts.reserve(rules.size());
    for (const rules::Organisation& rule : rules) texts.emplace_back(rule.FileContains);
    const std::vector<std::vector<size_t>> matching = findMatches(plan.listing, texts);
    // Each entry a rule matches gives one step, and each rule at most one
    // more (its folder made): room for them all at once. A follower keeps
    // them itself.
    if (!follow) {
        size_t most = 0;
        for (const std::vector<size_t>& m : matching) most += m.empty() ? 0 : m.size() + 1;
        plan.steps.reserve(most);
    }
    // The moves' destinations are made where they are needed, from their
    // rules' folders.
    plan.moveTo.assign(rules.size(), std::wstring());
    for (size_t r = 0; r < rules.size(); ++r)
        if (!matching[r].empty()) plan.moveTo[r] = rules[r].MoveTo;
    std::unique_ptr<Overlay> overlay = foresee ? std::make_unique<Overlay>(*foresee, plan.listing) : nullptr;
    Walk walk(plan.listing, options, overlay.get());
    const Walk::Act act = [&](Step&& step) {
        if (overlay) overlay->apply(step, plan.moveTo[static_cast<size_t>(step.record - 1)]);
        if (follow)
            follow(step);
        else
            plan.steps.push_back(std::move(step));
    };
    // Room in each rule's folder for all the files that rules will move
    // there, made at its first: grown rule by rule, it would be copied each
    // time into fresh memory.
    std::unordered_map<std::wstring_view, size_t> into;
    if (overlay)
        for (size_t r = 0; r < rules.size(); ++r) into[rules[r].MoveTo] += matching[r].size();
    for (size_t r = 0; r < rules.size() && !walk.stopped(); ++r) {
        if (overlay && !matching[r].empty()) {
            const auto it = into.find(rules[r].MoveTo);
            overlay->expect(it->second);
            it->second = 0;
        }
        walk.rule(matching[r], rules[r].MoveTo, act, !matching[r].empty() && inPlace && inPlace(r));
    }
}

InPlace rulesInPlace(const std::vector<rules::Organisation>& rules, const std::wstring& folder, Disk& disk) {
    FileId listed;
    if (rules.empty() || !disk.identity(folder, listed)) return {};
    // Each folder's answer once, however many rules share it.
    return [&rules, &disk, listed, answers = std::unordered_map<std::wstring, bool>()](size_t r) mutable {
        const std::wstring& to = rules[r].MoveTo;
        if (to.empty()) return false;
        const auto [it, fresh] = answers.try_emplace(to, false);
        if (fresh) it->second = disk.isFile(to, listed);
        return it->second;
    };
}

bool needsForesight(const RunOptions& options) {
    return options.onConflict == OnConflict::Rename || options.makeFolders;
}

namespace {
// Under rename, a name found taken only at the move (one the disk takes for
// another, or a file come meanwhile) gives way to the next free number, as
// the plan would have chosen; the step is reported under that name.
void moveNumbered(size_t index, const Step& step, const std::wstring& destination, const Listing& listing, Disk& disk,
                  const std::function<void(const Step&, int error)>& report, const Renaming& renaming) {
    std::wstring source;
    listing.appendPath(source, step.entry);
    std::wstring own(path::folderOf(destination));
    own += listing.name(step.entry);
    Step moved = step;
    moved.renamed = true;
    for (int n = 2;; ++n) {
        moved.destination = numberedName(own, n);
        // A name seen taken is passed without a word to the journal: each
        // name announced costs a flush.
        if (renaming && n < kMaxNumber && disk.kind(moved.destination) != Disk::Kind::Missing) continue;
        try {
            if (renaming) renaming(index, moved.destination);
            disk.move(source, moved.destination);
            report(moved, 0);
            return;
        } catch (const Error& e) {
            if (e.number() == errFileAlreadyExists && n < kMaxNumber) continue;
            report(moved, e.number());
            throw;
        }
    }
}
}  // namespace

bool skippedAtTheMove(const Step& step, int error, OnConflict onConflict) {
    return error == errFileAlreadyExists && step.kind == Step::Kind::Move && onConflict != OnConflict::Stop;
}

void executePlan(const Plan& plan, const RunOptions& options, Disk& disk,
                 const std::function<void(const Step&, int error)>& report, const Renaming& renaming) {
    DiskMover mover(disk);
    // A step's outcome, told to report; false when the run ends with error.
    auto settle = [&](size_t i, const std::wstring& destination, int error) {
        const Step& step = plan.steps[i];
        const bool skipped = skippedAtTheMove(step, error, options.onConflict);
        if (skipped && options.onConflict == OnConflict::Rename) {
            moveNumbered(i, step, destination, plan.listing, disk, report, renaming);
            return true;
        }
        report(step, error);
        return !error || skipped;
    };
    // Moves across file systems that the disk holds, to share their flushes:
    // consecutive moves into one folder, told once the disk has finished them.
    struct Held {
        size_t step;
        std::wstring destination;
    };
    std::vector<Held> held;
    auto commit = [&] {
        if (held.empty()) return;
        int ending = 0;
        disk.commit([&](size_t k, int error) {
            if (settle(held[k].step, held[k].destination, error)) return true;
            ending = error;
            return false;
        });
        held.clear();
        if (ending) throw Error(ending);
    };
    std::wstring room;    // a destination the step leaves to the plan
    std::wstring source;  // each move's, in the same room
    try {
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            const Step& step = plan.steps[i];
            // Fetched while this step's move waits on the disk.
            plan.fetch(i + 1);
            const std::wstring& destination = plan.destination(step, room);
            if (!held.empty() && (step.kind != Step::Kind::Move ||
                                  path::folderOf(destination) != path::folderOf(held.back().destination)))
                commit();
            int error = 0;
            std::exception_ptr failure;  // thrown again as it came, should the run end with it
            bool isHeld = false;
            try {
                if (step.kind == Step::Kind::Move)
                    isHeld = disk.moveHeld(plan.listing.path(step.entry, source), destination);
                else
                    perform(step, plan.listing, destination, mover);
            } catch (const Error& e) {
                error = e.number();
                failure = std::current_exception();
            }
            if (isHeld) {
                held.push_back({i, destination});
                if (disk.commitDue()) commit();
                continue;
            }
            // Done at once, or failed, while others wait: theirs are told first.
            if (!held.empty()) {
                try {
                    commit();
                } catch (const Error&) {
                    if (!error) report(step, 0);  // its file moved all the same
                    throw;
                }
            }
            if (!settle(i, destination, error)) std::rethrow_exception(failure);
        }
        commit();
    } catch (...) {
        disk.giveUp();
        throw;
    }
}

}  // namespace sortivo::organise
