// The progress dialog's procedure: initialisation (install directory, cancel event, worker) and
// the close path shared by the user's close and the worker's close request.
#pragma once

#include <windows.h>

#include "base/exit_codes.h"
#include "base/install_place.h"
#include "base/session.h"
#include "worker/worker.h"

namespace se {

constexpr DWORD kGracePeriodMs = 500;

// What the dialog keeps for one run. The owner (WinMain, or a test) keeps it alive for as long
// as the dialog and its worker can run, and hands it to CreateProgressDialog.
struct ProgressDialogState {
    Session* session = nullptr;
    const WorkerHooks* hooks = nullptr;  // the worker's; RealWorkerHooks() in the program
    HWND dialog = nullptr;
    HICON icon = nullptr;
    HANDLE workerThread = nullptr;  // null when none was started; never closed
    InstallPlace place{};           // the resolution's result, handed to the worker
};

// CreateDialogParamA with template 1100 from the session's module, no owner, and the state as the
// initialisation value. Null when the dialog could not be created.
HWND CreateProgressDialog(ProgressDialogState& state);

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// After the message loop has ended: hides the dialog, tells the worker's display that the window
// is gone, and waits for a worker that is still running to finish its rollback and cleanup. It
// keeps handling the thread's messages meanwhile, so a display call already on its way completes.
void FinishAfterClose(ProgressDialogState& state);

}  // namespace se
