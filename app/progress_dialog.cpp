#include "app/progress_dialog.h"

#include "app/dialog_view.h"
#include "base/game_files.h"
#include "base/resource_ids.h"
#include "game/game.h"

namespace se {
namespace {

ProgressDialogState* StateOf(HWND window) {
    return reinterpret_cast<ProgressDialogState*>(GetWindowLongPtrA(window, DWLP_USER));
}

// The worker thread's start routine; the parameter is the dialog's state.
DWORD WINAPI UpdateWorker(LPVOID parameter) {
    ProgressDialogState& state = *static_cast<ProgressDialogState*>(parameter);
    DialogView view(state.dialog, *state.session);
    return RunUpdate(view, state.dialog, *state.session, state.place, *state.hooks);
}

bool WorkerRunning(const ProgressDialogState& s) {
    DWORD code = 0;
    return s.workerThread != nullptr && GetExitCodeThread(s.workerThread, &code) &&
           code == STILL_ACTIVE;
}

void OnInitDialog(HWND dialog, ProgressDialogState& s) {
    s.dialog = dialog;
    SetWindowTextA(dialog, s.session->profile->Value(kFieldTitle));
    // The status line until the work begins, and for as long as there is no game to work on.
    SetDlgItemTextA(dialog, SE_IDC_STATUS_TEXT, s.session->profile->Value(kTextStarting));
    s.icon = LoadIconA(s.session->instance, MAKEINTRESOURCEA(SE_IDI_SETUP));
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(s.icon));
    s.place = ResolveInstallDirectory(*s.session->profile);
    if (s.place.installDirectory[0] != '\0') {
        s.session->cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        s.workerThread = CreateThread(nullptr, 0, &UpdateWorker, &s, 0, nullptr);
    }
}

// WM_CLOSE from the user, or the worker's posted WM_DESTROY; safe to run more than once.
void OnClose(ProgressDialogState& s) {
    if (s.icon != nullptr) DestroyIcon(s.icon);
    s.icon = nullptr;

    if (WorkerRunning(s)) {
        SetEvent(s.session->cancelEvent);
        // The grace period: the worker sees the event at its next checkpoint. The main thread
        // neither sleeps nor handles messages meanwhile; unsigned differences stay right across
        // the tick counter's wrap.
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < kGracePeriodMs) {
        }
    }
    // A worker still running keeps waiting on the event at its checkpoints, so the handle
    // stays open (and signalled) until it has ended.
    if (s.session->cancelEvent != nullptr && !WorkerRunning(s)) {
        CloseHandle(s.session->cancelEvent);
        s.session->cancelEvent = nullptr;
    }
    PostQuitMessage(kClosedExitCode);
}

}  // namespace

HWND CreateProgressDialog(ProgressDialogState& state) {
    return CreateDialogParamA(state.session->instance, MAKEINTRESOURCEA(SE_IDD_PROGRESS), nullptr,
                              &ProgressDialogProc, reinterpret_cast<LPARAM>(&state));
}

void FinishAfterClose(ProgressDialogState& state) {
    if (state.dialog != nullptr) ShowWindow(state.dialog, SW_HIDE);
    InterlockedExchange(&state.session->windowClosed, 1);
    if (state.workerThread == nullptr) return;
    HANDLE worker = state.workerThread;
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;  // the loop has ended already
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

INT_PTR CALLBACK ProgressDialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        OnInitDialog(window, *reinterpret_cast<ProgressDialogState*>(lParam));
        return TRUE;
    }
    ProgressDialogState* state = StateOf(window);
    if (state == nullptr) return FALSE;  // before WM_INITDIALOG
    switch (message) {
        case WM_CLOSE:
        case WM_DESTROY:
            OnClose(*state);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace se
