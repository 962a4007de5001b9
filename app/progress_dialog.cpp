#include "app/progress_dialog.h"

#include "app/dialog_view.h"
#include "base/process_state.h"
#include "install_dir/install_directory.h"

namespace se {
namespace {

constexpr int kIconId = 1000;

HICON g_icon = nullptr;
HANDLE g_workerThread = nullptr;  // never closed: it ends with the process

bool WorkerRunning() {
    DWORD code = 0;
    return g_workerThread != nullptr && GetExitCodeThread(g_workerThread, &code) &&
           code == STILL_ACTIVE;
}

void OnInitDialog(HWND dialog) {
    SetWindowTextA(dialog, kCaption);
    g_icon = LoadIconA(g_instance, MAKEINTRESOURCEA(kIconId));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_icon));
    if (ResolveInstallDirectory() > 0) {
        g_cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        g_workerThread = CreateThread(nullptr, 0, &UpdateWorker, dialog, 0, nullptr);
    }
}

// WM_CLOSE from the user, or the worker's posted WM_DESTROY; safe to run more than once.
void OnClose() {
    if (g_icon != nullptr) DestroyIcon(g_icon);
    g_icon = nullptr;

    if (WorkerRunning()) {
        SetEvent(g_cancelEvent);
        // The grace period: the worker sees the event at its next checkpoint. The main thread
        // neither sleeps nor handles messages meanwhile; unsigned differences stay right across
        // the tick counter's wrap.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kGracePeriodMs) {
        }
    }
    // A worker still running keeps waiting on the event at its checkpoints, so the handle
    // stays open (and signalled) until the process ends.
    if (g_cancelEvent != nullptr && !WorkerRunning()) {
        CloseHandle(g_cancelEvent);
        g_cancelEvent = nullptr;
    }
    PostQuitMessage(kClosedExitCode);
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog(window);
            return TRUE;
        case WM_CLOSE:
        case WM_DESTROY:
            OnClose();
            return TRUE;
        default:
            return FALSE;
    }
}

HANDLE ProgressWorkerThread() { return g_workerThread; }

}  // namespace se
