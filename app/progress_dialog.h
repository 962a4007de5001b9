// The progress dialog's procedure: initialisation (install directory, cancel event, worker) and
// the close path shared by the user's close and the worker's close request.
#pragma once

#include <windows.h>

namespace se {

constexpr int kClosedExitCode = 18;
constexpr DWORD kGracePeriodMs = 500;

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The worker thread the dialog started; null when none was started.
[[nodiscard]] HANDLE ProgressWorkerThread();

}  // namespace se
