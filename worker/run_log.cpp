#include "worker/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"

namespace se {

bool RunLog::Open(const char* path) {
    char interrupted[kPathCapacity];
    const size_t length = std::strlen(path);
    if (length < 4 || std::strcmp(path + length - 4, ".log") != 0) return false;
    if (!SE_FORMAT(path_, "%s", path) || !SE_FORMAT(partial_, "%s.partial", path) ||
        !SE_FORMAT(interrupted, "%.*s.interrupted.log", static_cast<int>(std::strlen(path) - 4),
                   path)) {
        return false;
    }
    // A partial log is a killed run's: kept for the player to send.
    if (GetFileAttributesA(partial_) != INVALID_FILE_ATTRIBUTES) {
        MoveFileExA(partial_, interrupted, MOVEFILE_REPLACE_EXISTING);
    }
    file_.reset(CreateFileA(partial_, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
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
    MoveFileExA(partial_, path_, MOVEFILE_REPLACE_EXISTING);
}

}  // namespace se
