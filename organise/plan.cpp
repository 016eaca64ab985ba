#include "organise/plan.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "organise/run.h"
#include "platform/error.h"
#include "platform/system.h"

namespace sortivo::organise {

namespace {
std::wstring pathKey(const std::wstring& path);
}  // namespace

Listing ListFiles(FileSystemObject& fso, const std::wstring& folder, bool all, const std::vector<std::wstring>& passOver) {
    std::unordered_set<std::wstring> over;
    for (const std::wstring& p : passOver) over.insert(pathKey(p));
    const std::unique_ptr<FolderFiles> files = fso.files(folder);
    Listing listing;
    std::wstring path;
    while (files->next(path)) {
        if (!over.empty() && over.count(pathKey(path))) continue;
        if (!all && listing.paths.size() == kMaxListed) throw Error(errSubscript);
        listing.paths.push_back(std::move(path));
    }
    // Each path is lower-cased once for the whole run rather than once per
    // rule: the text compared is the same either way.
    listing.lowered.reserve(listing.paths.size());
    for (const std::wstring& p : listing.paths) listing.lowered.emplace_back(p);
    return listing;
}

Walk::Walk(const Listing& listing, const RunOptions& options, DiskView* disk)
    : listing_(listing), options_(options), disk_(disk), taken_(listing.paths.size(), 0) {}

void Walk::rule(const std::wstring& fileContains, const std::wstring& moveTo, const std::function<void()>& beforeTest,
                const Act& act) {
    const int64_t record = ++record_;
    if (stopped_) return;
    const SearchText search(fileContains);
    bool folderChecked = false;
    auto stop = [&](size_t i, std::wstring destination, int error) {
        stopped_ = true;
        act(Step{Step::Kind::Stop, record, i, std::move(destination), false, error});
    };
    for (size_t i = 0; i < listing_.paths.size(); ++i) {
        if (beforeTest) beforeTest();
        if (!listing_.lowered[i].contains(search)) continue;
        // A file that an earlier rule moved is no longer at its listed path, so
        // later rules pass its entry over instead of failing on it.
        if (taken_[i]) {
            act(Step{Step::Kind::PassOver, record, i, {}});
            continue;
        }
        std::wstring destination = moveTo + L"\\" + GetFilesNam(listing_.paths[i]);
        bool renamed = false;
        if (disk_) {
            if (!folderChecked) {
                folderChecked = true;
                if (!disk_->isFolder(moveTo + L"\\")) {
                    if (!options_.makeFolders) return stop(i, std::move(destination), errPathNotFound);
                    act(Step{Step::Kind::MakeFolder, record, i, moveTo});
                }
            }
            if (disk_->taken(destination)) {
                switch (options_.onConflict) {
                case OnConflict::Stop: return stop(i, std::move(destination), errFileAlreadyExists);
                case OnConflict::Skip:
                    taken_[i] = 1;
                    act(Step{Step::Kind::Skip, record, i, std::move(destination)});
                    continue;
                case OnConflict::Rename: {
                    // Explorer's own numbering; a folder holding every number
                    // up to the cap is a conflict like any other.
                    constexpr int kMaxNumber = 1000000;
                    int n = 2;
                    while (n <= kMaxNumber && disk_->taken(NumberedName(destination, n))) ++n;
                    if (n > kMaxNumber) return stop(i, std::move(destination), errFileAlreadyExists);
                    destination = NumberedName(destination, n);
                    renamed = true;
                    break;
                }
                }
            }
        }
        taken_[i] = 1;
        act(Step{Step::Kind::Move, record, i, std::move(destination), renamed});
    }
}

void Perform(const Step& step, const Listing& listing, Mover& mover) {
    switch (step.kind) {
    case Step::Kind::Move:
    case Step::Kind::Stop: mover.move(listing.paths[step.entry], step.destination); break;
    case Step::Kind::MakeFolder: mover.makeFolder(step.destination); break;
    case Step::Kind::PassOver:
    case Step::Kind::Skip: break;
    }
}

std::wstring NumberedName(const std::wstring& destination, int n) {
    const size_t slash = destination.find_last_of(L"\\/");
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    size_t dot = destination.rfind(L'.');
    // A name's leading dot starts no extension (".profile" becomes ".profile (2)").
    if (dot == std::wstring::npos || dot <= nameStart) dot = destination.size();
    return destination.substr(0, dot) + L" (" + std::to_wstring(n) + L")" + destination.substr(dot);
}

}  // namespace sortivo::organise

namespace sortivo::organise {

namespace {
// A name as the disk tells names apart: on Windows without regard to case.
std::wstring nameKey(std::wstring name) {
#ifdef _WIN32
    return lowerCase(name);
#else
    return name;
#endif
}

// A path as the disk tells paths apart: either separator, runs of them as
// one, no trailing one; and on Windows without regard to case.
std::wstring pathKey(const std::wstring& path) {
    std::wstring key;
    key.reserve(path.size());
    for (wchar_t c : path) {
        if (c == L'/') c = L'\\';
        if (c == L'\\' && !key.empty() && key.back() == L'\\') continue;
        key += c;
    }
    while (key.size() > 1 && key.back() == L'\\') key.pop_back();
    return nameKey(std::move(key));
}

// The disk as the steps decided so far would leave it. A folder that the
// walk asks about is listed once, rather than a look at the disk per file;
// the moves decided so far are kept per folder as names added and removed.
class Overlay : public DiskView {
public:
    Overlay(Disk& disk, const Listing& listing) : disk_(disk), listing_(listing) {}
    bool taken(const std::wstring& path) override {
        const size_t slash = path.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return disk_.kind(path) != Disk::Kind::Missing;
        Folder& f = folder(path, slash, destCache_);
        const std::wstring name = nameKey(path.substr(slash + 1));
        if (f.added.count(name)) return true;
        if (f.removed.count(name)) return false;
        if (!f.loaded) load(f, path, slash);
        return f.listed ? f.names.count(name) != 0 : disk_.kind(path) != Disk::Kind::Missing;
    }
    bool isFolder(const std::wstring& path) override {
        return made_.count(pathKey(path)) || disk_.kind(path) == Disk::Kind::Folder;
    }
    void apply(const Step& step) {
        if (step.kind == Step::Kind::Move) {
            // A listed file's move away counts only once its folder is looked
            // at, which is seldom: load() catches up then.
            moved_.push_back(step.entry);
            const std::wstring& source = listing_.paths[step.entry];
            const size_t slash = source.find_last_of(L"\\/");
            if (slash != std::wstring::npos && folder(source, slash, sourceCache_).loaded)
                change(source, false, sourceCache_);
            change(step.destination, true, destCache_);
        } else if (step.kind == Step::Kind::MakeFolder) {
            made_.insert(pathKey(step.destination));
        }
    }

private:
    struct Folder {
        bool loaded = false, listed = false;
        std::unordered_set<std::wstring> names, added, removed;
    };
    // The folder asked for last, again and again: the listing's, one rule's.
    struct Cache {
        std::wstring head;
        Folder* folder = nullptr;
    };
    Folder& folder(const std::wstring& path, size_t slash, Cache& cache) {
        const std::wstring_view head(path.data(), slash);
        if (cache.folder && head == cache.head) return *cache.folder;
        cache.head.assign(head);
        cache.folder = &folders_[pathKey(cache.head)];
        return *cache.folder;
    }
    void load(Folder& f, const std::wstring& path, size_t slash) {
        std::vector<std::wstring> names;
        f.listed = disk_.names(path.substr(0, slash + 1), names);
        for (std::wstring& n : names) f.names.insert(nameKey(std::move(n)));
        f.loaded = true;
        // The listed files all lie in the one folder that was listed.
        if (moved_.empty()) return;
        const std::wstring& first = listing_.paths[moved_.front()];
        const size_t s = first.find_last_of(L"\\/");
        if (s == std::wstring::npos || &folder(first, s, sourceCache_) != &f) return;
        for (size_t entry : moved_) {
            std::wstring name = nameKey(listing_.paths[entry].substr(s + 1));
            if (!f.added.count(name)) f.removed.insert(std::move(name));
        }
    }
    void change(const std::wstring& path, bool taken, Cache& cache) {
        const size_t slash = path.find_last_of(L"\\/");
        if (slash == std::wstring::npos) return;
        Folder& f = folder(path, slash, cache);
        std::wstring name = nameKey(path.substr(slash + 1));
        (taken ? f.removed : f.added).erase(name);
        (taken ? f.added : f.removed).insert(std::move(name));
    }

    Disk& disk_;
    const Listing& listing_;
    std::vector<size_t> moved_;  // the entries moved so far
    std::unordered_map<std::wstring, Folder> folders_;  // by folder key
    std::unordered_set<std::wstring> made_;            // folders the plan makes
    Cache sourceCache_, destCache_;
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

Plan MakePlan(Listing listing, const std::vector<rules::Organisation>& rules, const RunOptions& options, Disk* foresee) {
    Plan plan{std::move(listing), {}};
    std::unique_ptr<Overlay> overlay = foresee ? std::make_unique<Overlay>(*foresee, plan.listing) : nullptr;
    Walk walk(plan.listing, options, overlay.get());
    const Walk::Act act = [&](const Step& step) {
        if (overlay) overlay->apply(step);
        plan.steps.push_back(step);
    };
    for (const rules::Organisation& rule : rules) {
        if (walk.stopped()) break;
        walk.rule(rule.FileContains, rule.MoveTo, {}, act);
    }
    return plan;
}

bool NeedsForesight(const RunOptions& options) {
    return options.onConflict == OnConflict::Rename || options.makeFolders;
}

void ExecutePlan(const Plan& plan, const RunOptions& options, Disk& disk,
                 const std::function<void(const Step&, int error)>& report) {
    DiskMover mover(disk);
    for (const Step& step : plan.steps) {
        try {
            Perform(step, plan.listing, mover);
        } catch (const Error& e) {
            report(step, e.number());
            const bool conflict = e.number() == errFileAlreadyExists && step.kind == Step::Kind::Move;
            if (conflict && options.onConflict != OnConflict::Stop) continue;
            throw;
        }
        report(step, 0);
    }
}

}  // namespace sortivo::organise
