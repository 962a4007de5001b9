#include "tools/watch/installer_driver.h"

#include <psapi.h>

#include <algorithm>

#include "base/resource_ids.h"
#include "payload/limits.h"

namespace e2e {
namespace {

constexpr int kMessageBoxTextId = 0xFFFF;

struct Poll {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
    auto* poll = reinterpret_cast<Poll*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == poll->pid) poll->windows.push_back(window);
    return TRUE;
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

}  // namespace

std::wstring Widen(const std::string& text) {
    wchar_t wide[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide, MAX_PATH * 2);
    return wide;
}

InstallerRun RunInstaller(const RunOptions& options) {
    InstallerRun run;
    const std::wstring exe = !options.exeWide.empty() ? options.exeWide : Widen(options.exe);
    const std::wstring directory =
        !options.directoryWide.empty() ? options.directoryWide : Widen(options.directory);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &process)) {
        return run;
    }
    run.started = true;
    std::vector<HWND> answered;
    std::vector<std::pair<HWND, DWORD>> pending;  // boxes seen, with the time they were seen
    const DWORD start = GetTickCount();
    for (;;) {
        const bool ended = WaitForSingleObject(process.hProcess, options.pollMs) == WAIT_OBJECT_0;
        // Sampled while the process lives: Wine reads the counters of a live process only.
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (!ended && GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
            run.peakWorkingSet = std::max(run.peakWorkingSet, memory.PeakWorkingSetSize);
            run.peakPrivateBytes = std::max(run.peakPrivateBytes, memory.PeakPagefileUsage);
        }
        Poll poll{process.dwProcessId, {}};
        EnumWindows(&Collect, reinterpret_cast<LPARAM>(&poll));
        for (HWND window : poll.windows) {
            if (ClassOf(window) != "#32770") continue;
            if (GetDlgItem(window, SE_IDC_PROGRESS_BAR) != nullptr) {  // the progress dialog
                const bool firstLook = !run.sawDialog;
                run.sawDialog = true;
                if (run.closedByDriver && !run.sawCloseTaken && !IsWindowVisible(window)) {
                    run.sawCloseTaken = true;
                    if (options.afterClose) options.afterClose();
                }
                if (!options.readTexts) continue;
                char status[512] = {}, percent[64] = {};
                GetDlgItemTextA(window, SE_IDC_STATUS_TEXT, status, sizeof status);
                GetDlgItemTextA(window, SE_IDC_PERCENT_TEXT, percent, sizeof percent);
                if (firstLook) {
                    run.firstStatus = status;
                    run.firstPercent = percent;
                    if (options.pressEscapeAndEnter) {
                        for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
                            PostMessageA(window, WM_KEYDOWN, key, 1);
                            PostMessageA(window, WM_KEYUP, key, 0xC0000001);
                        }
                    }
                }
                if (run.statuses.empty() || run.statuses.back() != status)
                    run.statuses.push_back(status);
                if (!run.closedByDriver && options.closeWhen &&
                    options.closeWhen(status, percent)) {
                    run.closedByDriver = true;
                    PostMessageA(window, WM_CLOSE, 0, 0);
                }
                continue;
            }
            if (!IsWindowVisible(window)) continue;
            bool seen = false;
            for (HWND a : answered) seen = seen || a == window;
            if (seen) continue;
            HWND textControl = GetDlgItem(window, kMessageBoxTextId);
            if (textControl == nullptr) continue;
            SeenBox box;
            box.caption = TextOf(window);
            char text[1024] = {};
            GetDlgItemTextA(window, kMessageBoxTextId, text, sizeof text);
            box.text = text;
            box.owned = GetWindow(window, GW_OWNER) != nullptr;
            run.boxes.push_back(box);
            answered.push_back(window);
            pending.emplace_back(window, GetTickCount());
        }
        for (auto it = pending.begin(); it != pending.end();) {
            if (GetTickCount() - it->second >= options.boxAnswerDelayMs) {
                PostMessageA(it->first, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (!ended && options.killWhen && options.killWhen()) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            run.killedByDriver = true;
            break;
        }
        if (ended) break;
        if (GetTickCount() - start > options.timeoutMs) {
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, 5000);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
            return run;
        }
    }
    run.finished = true;
    run.elapsedMs = GetTickCount() - start;
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

bool EmbedPayload(const std::string& module, const std::string& payload, bool replaceAll) {
    HANDLE update = BeginUpdateResourceA(module.c_str(), replaceAll ? TRUE : FALSE);
    if (update == nullptr) return false;
    const bool added =
        UpdateResourceA(update, SE_PAYLOAD_TYPE_NAME, MAKEINTRESOURCEA(SE_ID_PAYLOAD),
                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                        const_cast<char*>(payload.data()),
                        static_cast<DWORD>(payload.size())) != FALSE;
    return EndUpdateResourceA(update, added ? FALSE : TRUE) != FALSE && added;
}

}  // namespace e2e
