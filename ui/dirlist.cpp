#include "ui/dirlist.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <exception>
#include <iterator>
#include <new>
#include <numeric>
#include <utility>

#include "errors/error.h"
#include "platform/lock.h"
#include "platform/path.h"
#include "platform/win32/win32_error.h"
#include "ui/controls.h"
#include "ui/shellitems.h"

namespace sortivo::ui {

namespace {

using FindHandle = win32::UniqueFind;

bool isDriveRoot(const std::wstring& root) { return root.size() == 3 && root[1] == L':' && root[2] == L'\\'; }

// The root of a full path ("C:\", its letter upper-cased, or "\\server\share").
std::wstring rootOf(std::wstring_view full) {
    std::wstring root(path::partsOf(full).root);
    if (isDriveRoot(root)) root[0] = static_cast<wchar_t>(std::towupper(root[0]));
    return root;
}

std::wstring fullPathOf(std::wstring_view folder) {
    const std::wstring in(folder);
    std::wstring out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
        if (n == 0) throw win32::errorFromWin32(::GetLastError());
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.assign(n, L'\0');
    }
}

// The drive of a path is unavailable when it does not exist or its root cannot
// be read (a drive without a medium): the run-time reports both as 68, whatever
// the system's own reason.
void checkDrive(const std::wstring& root) {
    if (!isDriveRoot(root)) return;
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN ||
        ::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw Error(errDeviceUnavailable);
}

struct Listing {
    std::wstring path;
    std::vector<DirList::Row> rows;
};

// The root and the open folders down to full, each named as the file system
// spells it (long names, their own case) where it can be read.
Listing ancestors(const std::wstring& full) {
    const std::wstring root = rootOf(full);
    Listing l;
    std::wstring shown = root;
    if (isDriveRoot(root)) shown[0] = static_cast<wchar_t>(std::towlower(shown[0]));
    l.path = root;
    l.rows.push_back({root, shown, 0, true});
    int level = 0;
    for (const std::wstring_view name : path::partsOf(full).names) {
        std::wstring real(name);
        WIN32_FIND_DATAW fd = {};
        FindHandle h(::FindFirstFileExW(path::entry(l.path, name).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                        nullptr, 0));
        if (h.valid()) real = fd.cFileName;
        l.path = path::entry(l.path, real);
        l.rows.push_back({l.path, real, ++level, true});
    }
    return l;
}

// The key under which a name sorts as lstrcmpiW orders it (the user's locale,
// case ignored): comparing two keys bytewise gives the order of comparing the
// names, at a fraction of the cost of a locale comparison for every pair.
std::string sortKey(const std::wstring& name) {
    constexpr DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
    const int n = ::LCMapStringW(LOCALE_USER_DEFAULT, flags, name.c_str(), -1, nullptr, 0);
    std::string key(static_cast<size_t>(std::max(n, 0)), '\0');
    if (n > 0) ::LCMapStringW(LOCALE_USER_DEFAULT, flags, name.c_str(), -1, reinterpret_cast<LPWSTR>(key.data()), n);
    return key;
}

// A subfolder's row and the key it sorts under.
struct Subfolder {
    std::string key;
    DirList::Row row;
};

// The subfolders' rows and sort keys made on a helper thread while the folder
// is still being listed: the names go to it in batches and come back made, in
// the order given. A folder of fewer names than a batch starts no thread.
class RowMaker {
public:
    RowMaker(const std::wstring& folder, int level) : folder_(folder), level_(level) {}
    ~RowMaker() { stop(); }
    RowMaker(const RowMaker&) = delete;
    RowMaker& operator=(const RowMaker&) = delete;

    void add(std::wstring name) {
        batch_.push_back({std::string(), {std::wstring(), std::move(name), level_, false}});
        if (batch_.size() < kBatch) return;
        if (!started_) {
            started_ = true;
            ready_.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
            if (ready_.valid()) thread_.reset(::CreateThread(nullptr, 0, run, this, 0, nullptr));
        }
        if (!thread_.valid()) return;  // the rows are made at the end, on this thread
        {
            const HeldLock held(lock_);
            queue_.push_back(std::move(batch_));
        }
        batch_ = {};
        batch_.reserve(kBatch);
        ::SetEvent(ready_.get());
    }

    // Every subfolder given, made, in the order given.
    std::vector<Subfolder> finish() {
        stop();
        if (failed_) throw std::bad_alloc();
        for (Subfolder& s : batch_) make(s);
        if (made_.empty()) return std::move(batch_);
        made_.reserve(made_.size() + batch_.size());
        std::move(batch_.begin(), batch_.end(), std::back_inserter(made_));
        return std::move(made_);
    }

private:
    static constexpr size_t kBatch = 512;

    void make(Subfolder& s) const {
        s.key = sortKey(s.row.text);
        s.row.path = path::entry(folder_, s.row.text);
    }

    // Lets the helper make what it was given and waits for it to end.
    void stop() {
        if (!thread_.valid()) return;
        {
            const HeldLock held(lock_);
            done_ = true;
        }
        ::SetEvent(ready_.get());
        ::WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }

    static DWORD WINAPI run(void* self) {
        auto& m = *static_cast<RowMaker*>(self);
        try {
            for (;;) {
                ::WaitForSingleObject(m.ready_.get(), INFINITE);
                std::vector<std::vector<Subfolder>> work;
                bool done = false;
                {
                    const HeldLock held(m.lock_);
                    work.swap(m.queue_);
                    done = m.done_;
                }
                for (std::vector<Subfolder>& batch : work)
                    for (Subfolder& s : batch) {
                        m.make(s);
                        m.made_.push_back(std::move(s));
                    }
                if (done) return 0;
            }
        } catch (const std::bad_alloc&) {
            m.failed_ = true;  // finish() reports it, once the helper has ended
        }
        return 0;
    }

    const std::wstring& folder_;
    const int level_;
    std::vector<Subfolder> batch_;  // the lister's, not yet handed over
    bool started_ = false;
    ThreadLock lock_;
    win32::UniqueHandle ready_;                  // set when there is more to make, or no more
    std::vector<std::vector<Subfolder>> queue_;  // handed over, not yet made; under lock_
    bool done_ = false;                          // no more batches; under lock_
    std::vector<Subfolder> made_;                // the helper's, until it has ended
    bool failed_ = false;
    win32::UniqueHandle thread_;
};

// The visible subfolders of the listing's folder, sorted as the user's locale sorts names.
void addSubfolders(Listing& l) {
    WIN32_FIND_DATAW fd = {};
    // Files come too (the directories-only search is a hint the system may
    // ignore); they are passed over below.
    FindHandle h(::FindFirstFileExW(path::entry(l.path, L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                    nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!h.valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return;  // an empty root
        throw win32::errorFromWin32(code);
    }
    RowMaker made(l.path, l.rows.back().level + 1);
    do {
        std::wstring name = fd.cFileName;
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) &&
            name != L"." && name != L"..")
            made.add(std::move(name));
    } while (::FindNextFileW(h.get(), &fd));
    if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) throw win32::errorFromWin32(code);
    std::vector<Subfolder> found = made.finish();
    // Sorted by place, the rows are moved only once.
    std::vector<uint32_t> order(found.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return found[a].key < found[b].key; });
    l.rows.reserve(l.rows.size() + found.size());
    for (uint32_t i : order) l.rows.push_back(std::move(found[i].row));
}

Listing read(std::wstring_view folder) {
    shellitems::QuietDriveErrors quiet;
    const std::wstring full(path::trimmed(fullPathOf(folder)));
    checkDrive(rootOf(full));
    const DWORD attrs = ::GetFileAttributesW(full.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) throw win32::errorFromWin32(::GetLastError());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) throw win32::errorFromWin32(ERROR_DIRECTORY);
    Listing l = ancestors(full);
    addSubfolders(l);
    return l;
}

std::wstring currentFolder() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (n < dir.size()) {
            dir.resize(n);
            return dir;
        }
        dir.assign(n, L'\0');
    }
}

HWND createDirList(const CreateArgs& a, std::unique_ptr<ControlState>* state) {
    HWND h =
        createChild(a, L"LISTBOX", LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL,
                    WS_EX_CLIENTEDGE);
    if (!h) return nullptr;
    *state = std::make_unique<DirList>(h, a.font);
    return h;
}

// The read-ahead that a folder list may take, and the lock held while it is
// put there, looked at or taken away.
ThreadLock pendingLock;
DirList::ReadAhead* pending = nullptr;

}  // namespace

struct DirList::ReadAhead::Work {
    std::wstring folder;  // full, as the current folder was
    HANDLE holdBack = nullptr;
    ThreadLock lock;
    bool done = false;      // under lock: the listing or the failure is there
    HWND notify = nullptr;  // under lock: the form of the list waiting for it
    int id = 0;             // that list's control ID
    Listing listing;
    std::exception_ptr failure;

    // Unless the reading has ended, the list's form is told when it does (the
    // toolkit's control message) and true.
    bool notifyWhenDone(HWND list) {
        const HeldLock held(lock);
        if (done) return false;
        notify = ::GetParent(list);
        id = ::GetDlgCtrlID(list);
        return true;
    }
    void stopNotifying() {
        const HeldLock held(lock);
        notify = nullptr;
    }
    // Once done: what was read, or what reading it threw.
    Listing result() {
        const HeldLock held(lock);
        if (failure) std::rethrow_exception(failure);
        return std::move(listing);
    }
};

DirList::ReadAhead::ReadAhead(HANDLE holdBack) : work_(std::make_shared<Work>()), owner_(::GetCurrentThreadId()) {
    work_->folder = currentFolder();
    work_->holdBack = holdBack;
    thread_.reset(::CreateThread(nullptr, 0, run, work_.get(), 0, nullptr));
    if (!thread_.valid()) return;  // the folder list reads the folder itself
    const HeldLock held(pendingLock);
    if (!pending) pending = this;
}

DirList::ReadAhead::~ReadAhead() {
    {
        const HeldLock held(pendingLock);
        if (pending == this) pending = nullptr;
    }
    wait();
}

void DirList::ReadAhead::wait() const {
    if (thread_.valid()) ::WaitForSingleObject(thread_.get(), INFINITE);
}

DWORD WINAPI DirList::ReadAhead::run(void* work) {
    // Lives until the destructor has waited for this thread.
    Work& w = *static_cast<Work*>(work);
    if (w.holdBack) ::WaitForSingleObject(w.holdBack, INFINITE);
    try {
        w.listing = read(w.folder);
    } catch (...) {
        w.failure = std::current_exception();
    }
    const HeldLock held(w.lock);
    w.done = true;
    if (w.notify) ::PostMessageW(w.notify, controlMessage(), static_cast<WPARAM>(w.id), 0);
    return 0;
}

std::shared_ptr<DirList::ReadAhead::Work> DirList::ReadAhead::take(const std::wstring& folder) {
    const HeldLock held(pendingLock);
    if (!pending || pending->owner_ != ::GetCurrentThreadId()) return nullptr;
    ReadAhead* ahead = std::exchange(pending, nullptr);
    // The folder is fixed when the worker starts: comparing it needs no wait.
    return ahead->work_->folder == folder ? ahead->work_ : nullptr;
}

namespace kinds {
const KindDef DirList = {L"DirList", createDirList, true, stateMessage<ui::DirList>};
}  // namespace kinds

DirList* DirList::of(Form& form, int id) { return stateOf<DirList>(form, id, kinds::DirList); }

DirList::DirList(HWND list, HFONT font)
    : list_(list),
      indent_(::GetSystemMetrics(SM_CXSMICON) / 2 + 2),
      folder_(shellitems::smallIcon(shellitems::ShellIcon::Folder)),
      folderOpen_(shellitems::smallIcon(shellitems::ShellIcon::FolderOpen)) {
    setFont(list_, font);
    ListBox(list_).setRowHeight(shellitems::rowHeight(font));
    const std::wstring start = currentFolder();
    std::shared_ptr<ReadAhead::Work> ahead = ReadAhead::take(start);
    try {
        if (ahead && ahead->notifyWhenDone(list_)) {
            coming_ = std::move(ahead);
            showAncestors(start);
            return;
        }
        Listing l = ahead ? ahead->result() : read(start);
        show(std::move(l.path), std::move(l.rows));
    } catch (const Error&) {
        // A current folder that cannot be listed still shows where it is.
        showAncestors(start);
    }
}

DirList::~DirList() { stopWaiting(); }

void DirList::stopWaiting() {
    if (coming_) std::exchange(coming_, nullptr)->stopNotifying();
}

void DirList::arrive() {
    if (!coming_) return;  // another folder was opened first
    const std::shared_ptr<ReadAhead::Work> work = std::exchange(coming_, nullptr);
    Listing l;
    try {
        l = work->result();
    } catch (const Error&) {
        return;  // as for a folder that cannot be listed: the ancestors stay
    }
    // A row the user chose among the ancestors meanwhile stays chosen.
    const ListBox list(list_);
    const int chosen = list.selection();
    const size_t ancestors = rows_.size();
    show(std::move(l.path), std::move(l.rows));
    // The listing begins with the same ancestors.
    if (chosen >= 0 && static_cast<size_t>(chosen) < ancestors) list.select(chosen);
}

void DirList::setPath(std::wstring_view folder) {
    Listing l = read(folder);
    stopWaiting();
    show(std::move(l.path), std::move(l.rows));
}

void DirList::showAncestors(const std::wstring& folder) {
    shellitems::QuietDriveErrors quiet;
    Listing l = ancestors(folder);
    show(std::move(l.path), std::move(l.rows));
}

void DirList::show(std::wstring path, std::vector<Row> rows) {
    setRedraw(list_, false);
    const ListBox list(list_);
    list.clear();
    path_ = std::move(path);
    rows_ = std::move(rows);
    int current = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        list.add(rows_[i].text);
        if (rows_[i].open) current = static_cast<int>(i);
    }
    list.select(current);
    setRedraw(list_, true);
}

void DirList::open(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    try {
        setPath(rows_[static_cast<size_t>(row)].path);
    } catch (const Error&) {
        // The list stays where it was; the folder could not be opened.
        ::MessageBeep(MB_ICONWARNING);
    }
}

bool DirList::parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
    if (msg == controlMessage()) {
        arrive();
        *result = 0;
        return true;
    }
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) != LBN_DBLCLK) return false;
        open(ListBox(list_).selection());
        *result = 0;
        return true;
    case WM_DRAWITEM: {
        const auto& d = *reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (d.itemID < rows_.size()) {
            const Row& r = rows_[d.itemID];
            shellitems::drawRow(d, r.open ? folderOpen_.get() : folder_.get(), r.level * indent_, r.text);
        } else {
            shellitems::drawRow(d, nullptr, 0, L"");
        }
        *result = TRUE;
        return true;
    }
    default: return false;
    }
}

}  // namespace sortivo::ui
