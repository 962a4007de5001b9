#include "worker/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "worker/links.h"

namespace se {

namespace {

// The log's folder, held so that it cannot be renamed, removed or replaced while the log is
// written; none when it is not a plain folder.
UniqueFile HoldFolder(const char* path) {
    const char* end = std::strrchr(path, '\\');
    char folder[kPathCapacity];
    if (end == nullptr || !SE_FORMAT(folder, "%.*s", static_cast<int>(end - path), path)) {
        return UniqueFile();
    }
    const DWORD attributes = GetFileAttributesA(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        IsLink(attributes)) {
        return UniqueFile();
    }
    UniqueFile held(CreateFileA(
        folder, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!held || !GetFileInformationByHandle(held.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || IsLink(info.dwFileAttributes)) {
        return UniqueFile();
    }
    return held;
}

// A name of the log that is free or a plain file of its folder: never a folder, and never a link
// (by its attributes, or by where it resolves to: some systems show a link to a file as the file).
bool IsPlainOrFree(const char* path) {
    const char* name = std::strrchr(path, '\\');
    char folder[kPathCapacity], resolved[2 * kPathCapacity];
    if (name == nullptr || !SE_FORMAT(folder, "%.*s", static_cast<int>(name - path + 1), path)) {
        return false;
    }
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return false;
    ResolveFolder(folder, resolved, sizeof resolved);
    return StaysInFolder(folder, resolved, name + 1);
}

}  // namespace

bool RunLog::Open(const char* path) {
    char interrupted[kPathCapacity];
    const size_t length = std::strlen(path);
    if (length < 4 || std::strcmp(path + length - 4, ".log") != 0) return false;
    if (!SE_FORMAT(path_, "%s", path) || !SE_FORMAT(partial_, "%s.partial", path) ||
        !SE_FORMAT(interrupted, "%.*s.interrupted.log", static_cast<int>(std::strlen(path) - 4),
                   path)) {
        return false;
    }
    folder_ = HoldFolder(path);
    if (!folder_ || !IsPlainOrFree(path_) || !IsPlainOrFree(partial_) ||
        !IsPlainOrFree(interrupted)) {
        folder_.reset();
        return false;
    }
    // A partial log is a killed run's: kept for the player to send.
    if (GetFileAttributesA(partial_) != INVALID_FILE_ATTRIBUTES) {
        MoveFileExA(partial_, interrupted, MOVEFILE_REPLACE_EXISTING);
    }
    // Made new: whatever took the name since is left alone, and there is no log.
    file_.reset(CreateFileA(partial_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file_) folder_.reset();
    start_ = GetTickCount();
    written_ = 0;
    full_ = false;
    return IsOpen();
}

void RunLog::Line(const char* format, ...) {
    if (!IsOpen() || full_) return;
    char line[4 * kPathCapacity];
    const int prefix = std::snprintf(line, sizeof line, "%8lu ",
                                     static_cast<unsigned long>(GetTickCount() - start_));
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + prefix, sizeof line - prefix - 2, format, args);
    va_end(args);
    size_t length = prefix + (n < 0 ? 0 : static_cast<size_t>(n));
    if (length > sizeof line - 3) length = sizeof line - 3;  // cut, never overrun
    line[length++] = '\r';
    line[length++] = '\n';
    if (written_ + length > kRunLogLimit) {
        static const char kFull[] = "the log is full; the rest of the run is not logged\r\n";
        DWORD done = 0;
        WriteFile(file_.get(), kFull, sizeof kFull - 1, &done, nullptr);
        full_ = true;
        return;
    }
    DWORD done = 0;
    if (WriteFile(file_.get(), line, static_cast<DWORD>(length), &done, nullptr)) written_ += done;
}

int LoggingView::ShowMessage(HWND owner, const char* text, const char* caption, UINT style) {
    // The error of the step that failed, before the box's own calls change it.
    const DWORD error = GetLastError();
    log_.Line("box \"%s\": %s (last system error %lu)", caption, text,
              static_cast<unsigned long>(error));
    SetLastError(error);
    return view_.ShowMessage(owner, text, caption, style);
}

void RunLog::Close() {
    if (!IsOpen()) return;
    file_.reset();
    if (IsPlainOrFree(path_)) MoveFileExA(partial_, path_, MOVEFILE_REPLACE_EXISTING);
    folder_.reset();
}

}  // namespace se
