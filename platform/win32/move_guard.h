// Keeps a file from being written by other programs while it is moved.
#pragma once
#include <string>

#include "platform/win32/handles.h"

namespace sortivo::win32 {

// Fails with error 70 when another program holds the file open (a download
// still being written, say): a move to another drive copies and then deletes,
// and would cut such a file short even when its writer shares deletion. While
// the guard lives, nobody else can open the file for writing; the move itself
// (reading, renaming, deleting) is not hindered. A file that cannot be opened
// at all gets no guard, and the move reports its own failure.
class MoveGuard {
public:
    explicit MoveGuard(const std::wstring& path);

private:
    UniqueHandle held_;
};

}  // namespace sortivo::win32
