// The program's entry and its only window, the progress dialog.
#include <windows.h>
#include <commctrl.h>

#include "app/dialog_view.h"
#include "app/system_libraries.h"
#include "base/process_state.h"
#include "target/install_directory.h"

namespace se {
namespace {

constexpr int kIconId = 1000;
constexpr int kClosedExitCode = 18;
constexpr DWORD kGracePeriodMs = 500;

HWND g_dialog = nullptr;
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
        // The grace period: the worker sees the event at its next checkpoint. Unsigned
        // differences stay right across the tick counter's wrap.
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

}  // namespace
}  // namespace se

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    using namespace se;
    RestrictLibrarySearch();
    g_instance = instance;

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsFromSystem(&controls);

    g_dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(kProgressDialogId), nullptr,
                                  &ProgressDialogProc, 0);
    if (g_dialog == nullptr) {
        MessageBoxA(nullptr, "Fail to start self-extract program!", kCaption,
                    MB_OK | MB_ICONWARNING);
        return 0;
    }
    ShowWindow(g_dialog, showCommand);

    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageA(g_dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // A worker copying a file into the game's folder finishes that file before the process
    // ends; the lock is never given back, so it starts no further copy.
    g_installLock.Enter();
    return static_cast<int>(msg.wParam);
}
