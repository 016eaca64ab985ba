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
#include "platform/win32/ui/gdi.h"
#include "platform/win32/ui/toolkit.h"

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
    // is read while the rest of its window is built. The worker touches no
    // window and no COM object; the destructor waits for it. One at a time in
    // the process: another made meanwhile, on any thread, reads nothing ahead.
    class ReadAhead {
    public:
        ReadAhead();
        ~ReadAhead();
        ReadAhead(const ReadAhead&) = delete;
        ReadAhead& operator=(const ReadAhead&) = delete;

    private:
        friend class DirList;
        struct Work;
        static DWORD WINAPI run(void* work);
        // This thread's read-ahead of folder, waited for, into path and rows;
        // throws what reading it threw. False, with nothing read, when there
        // is none on this thread or it read another folder.
        static bool take(const std::wstring& folder, std::wstring& path, std::vector<Row>& rows);

        std::unique_ptr<Work> work_;
        DWORD owner_;  // the thread whose folder list may take it
        win32::UniqueHandle thread_;
    };

    bool parentMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);

private:
    void show(std::wstring path, std::vector<Row> rows);
    void open(int row);

    HWND list_;
    std::wstring path_;
    std::vector<Row> rows_;
    int indent_;
    UniqueIcon folder_, folderOpen_;
};

}  // namespace sortivo::ui
