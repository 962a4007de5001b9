#include "worker/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "base/paths.h"
#include "worker/links.h"

namespace se {

namespace {

// The log's folder (ending in a backslash), held so that it cannot be renamed, removed or
// replaced while the log is written; none when it is not a plain folder. It is looked at without
// its backslash: with one, the system looks through a link at what it points to.
UniqueFile HoldFolder(const char* folderPath) {
    char folder[kPathCapacity];
    const size_t length = std::strlen(folderPath);
    if (length < 2 || !SE_FORMAT(folder, "%.*s", static_cast<int>(length - 1), folderPath)) {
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
bool IsPlainOrFree(const char* folder, const char* resolvedFolder, const char* name) {
    char path[kPathCapacity];
    if (!JoinPath(path, folder, name)) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           StaysInFolder(folder, resolvedFolder, name);
}

}  // namespace

bool RunLog::Open(const char* path) {
    char interrupted[kPathCapacity];
    const size_t length = std::strlen(path);
    if (length < 4 || std::strcmp(path + length - 4, ".log") != 0) return false;
    if (!SE_FORMAT(path_, "%s", path) || !SE_FORMAT(partial_, "%s.partial", path) ||
        !SE_FORMAT(interrupted, "%.*s.interrupted.log", static_cast<int>(length - 4), path)) {
        return false;
    }
    // The folder, held, and the three names the log takes in it, each no link.
    const char* name = std::strrchr(path_, '\\');
    if (name == nullptr || !SE_FORMAT(folder_, "%.*s", static_cast<int>(name - path_ + 1), path_)) {
        return false;
    }
    heldFolder_ = HoldFolder(folder_);
    ResolveFolder(folder_, resolvedFolder_, sizeof resolvedFolder_);
    const size_t at = std::strlen(folder_);
    if (!heldFolder_ || !IsPlainOrFree(folder_, resolvedFolder_, path_ + at) ||
        !IsPlainOrFree(folder_, resolvedFolder_, partial_ + at) ||
        !IsPlainOrFree(folder_, resolvedFolder_, interrupted + at)) {
        heldFolder_.reset();
        return false;
    }
    // A partial log is a killed run's: kept for the player to send.
    if (GetFileAttributesA(partial_) != INVALID_FILE_ATTRIBUTES) {
        MoveFileExA(partial_, interrupted, MOVEFILE_REPLACE_EXISTING);
    }
    // Made new: whatever took the name since is left alone, and there is no log.
    file_.reset(CreateFileA(partial_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file_) heldFolder_.reset();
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
    // Names and texts are in the system's code page; the log is UTF-8 whatever it is, so that
    // support reads it anywhere. A line that does not convert is written as it is.
    wchar_t wide[sizeof line];
    char utf8[3 * sizeof line];
    const int wideLength =
        MultiByteToWideChar(CP_ACP, 0, line, static_cast<int>(length), wide, sizeof line);
    const int converted =
        wideLength > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8,
                                             static_cast<int>(sizeof utf8 - 2), nullptr, nullptr)
                       : 0;
    char* out = converted > 0 ? utf8 : line;
    if (converted > 0) length = static_cast<size_t>(converted);
    out[length++] = '\r';
    out[length++] = '\n';
    if (written_ + length > kRunLogLimit) {
        static const char kFull[] = "the log is full; the rest of the run is not logged\r\n";
        DWORD done = 0;
        WriteFile(file_.get(), kFull, sizeof kFull - 1, &done, nullptr);
        full_ = true;
        return;
    }
    DWORD done = 0;
    if (WriteFile(file_.get(), out, static_cast<DWORD>(length), &done, nullptr)) written_ += done;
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
    if (IsPlainOrFree(folder_, resolvedFolder_, path_ + std::strlen(folder_))) {
        MoveFileExA(partial_, path_, MOVEFILE_REPLACE_EXISTING);
    }
    heldFolder_.reset();
}

}  // namespace se
