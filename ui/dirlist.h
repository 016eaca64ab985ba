// The folder list: a LISTBOX that shows the current folder's ancestors from the
// drive's root down (open folders, each one step further in) and then the
// current folder's subfolders (closed folders, one step further in again). A
// double-click on a row makes that folder the current one.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/handles.h"
#include "ui/gdi.h"
#include "ui/toolkit.h"

namespace sortivo::ui {

namespace kinds {
extern const KindDef DirList;
}  // namespace kinds

class DirList final : public ControlState {
public:
    // The folder list with that ID on a loaded form; null when there is none.
    static DirList* of(Form& form, int id);

    // Starts at the process's current folder.
    DirList(HWND list, HFONT font);
    ~DirList() override;
    DirList(const DirList&) = delete;
    DirList& operator=(const DirList&) = delete;

    HWND hwnd() const { return list_; }
    // The current folder: a full path, without a trailing backslash except at a root ("C:\").
    const std::wstring& path() const { return path_; }
    // Makes folder the current one (relative to the process's current folder
    // when not full). Fails with the run-time error when it cannot be read:
    // 68 when its drive is unavailable (no medium, no such drive), otherwise
    // the error of the folder itself (76 for a missing one). The list is then
    // left as it was.
    void setPath(std::wstring_view folder);

    // The rows as shown, for the rows' text and the folder each one stands for.
    struct Row {
        std::wstring path;
        std::wstring text;
        int level;  // 0 for the root
        bool open;  // an ancestor or the current folder
    };
    const std::vector<Row>& rows() const { return rows_; }

    // While it lives, a worker thread lists the process's current folder as it
    // was when it began, and the first folder list made on this thread then
    // takes its rows from there when it starts in that folder: a large folder
    // is read while the rest of its window is built and shown. A list made
    // before the reading has ended shows the folder's ancestors meanwhile and
    // its subfolders once they come (unless another folder was opened first).
    // The worker touches no window and no COM object; the destructor waits for
    // it. One at a time in the process: another made meanwhile, on any thread,
    // reads nothing ahead.
    class ReadAhead {
    public:
        // With holdBack, the worker waits for that event before it reads: it
        // lets a caller hold the reading back, and must be set before the
        // destructor runs.
        explicit ReadAhead(HANDLE holdBack = nullptr);
        ~ReadAhead();
        ReadAhead(const ReadAhead&) = delete;
        ReadAhead& operator=(const ReadAhead&) = delete;

        // Waits, from any thread, until the reading has ended and its list (if
        // one is waiting for it) has been told.
        void wait() const;

    private:
        friend class DirList;
        struct Work;
        static DWORD WINAPI run(void* work);
        // This thread's read-ahead when it reads folder, no longer to be taken
        // by another list; null when there is none on this thread or it reads
        // another folder.
        static std::shared_ptr<Work> take(const std::wstring& folder);

        std::shared_ptr<Work> work_;  // shared with the list that took it
        DWORD owner_;                 // the thread whose folder list may take it
        win32::UniqueHandle thread_;
    };

    bool parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

private:
    void show(std::wstring path, std::vector<Row> rows);
    void showAncestors(const std::wstring& folder);
    void open(int row);
    // The subfolders read ahead, come while the ancestors show.
    void arrive();
    void stopWaiting();

    HWND list_;
    std::wstring path_;
    std::vector<Row> rows_;
    int indent_;
    UniqueIcon folder_, folderOpen_;
    std::shared_ptr<ReadAhead::Work> coming_;  // the read-ahead still to come, while the ancestors show
};

}  // namespace sortivo::ui
