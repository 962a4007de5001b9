// Self-removal, the hand-over to the game's updater, and the completion report.
#include <process.h>

#include <cstring>

#include "base/bounded_format.h"
#include "base/game_files.h"
#include "base/handles.h"
#include "handoff/handoff.h"

namespace se {

bool FormatSelfRemovalScript(const char* modulePath, unsigned attempts, char* out,
                             size_t capacity) {
    // cmd.exe expands %NAME% even inside quotes: a folder called "50% off" must stay literal.
    char escaped[2 * kPathCapacity];
    size_t n = 0;
    for (const char* p = modulePath; *p != '\0'; ++p) {
        if (n + 3 > sizeof escaped) return false;
        if (*p == '%') escaped[n++] = '%';
        escaped[n++] = *p;
    }
    escaped[n] = '\0';
    // Retries are bounded and spaced out: an executable that cannot be deleted (read-only, on
    // a read-only medium) must not keep a hidden script busy forever.
    return FormatBounded(out, capacity,
                         "set tries=0\r\n"
                         ":Repeat\r\n"
                         "del \"%s\"\r\n"
                         "if not exist \"%s\" goto Done\r\n"
                         "set /a tries+=1\r\n"
                         "if %%tries%% lss %u (ping -n 2 127.0.0.1 >nul & goto Repeat)\r\n"
                         ":Done\r\n"
                         "del \"%s\"\r\n",
                         escaped, escaped, attempts, kScriptName);
}

void StartSelfRemoval() {
    char scriptName[16];
    std::strcpy(scriptName, kScriptName);  // also the command line, which must be writable
    UniqueFile script(CreateFileA(scriptName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!script) return;

    // A cut-off module path would name some other file: then no script at all.
    char modulePath[kPathCapacity] = {};
    const DWORD length = GetModuleFileNameA(nullptr, modulePath, kPathCapacity);
    char text[kScriptCapacity];
    if (length == 0 || length >= kPathCapacity ||
        !FormatSelfRemovalScript(modulePath, kScriptAttempts, text, sizeof text)) {
        script.reset();
        DeleteFileA(scriptName);
        return;
    }
    DWORD written = 0;
    WriteFile(script.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    script.reset();

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, scriptName, nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup,
                        &process)) {
        return;
    }
    UniqueHandle scriptProcess(process.hProcess);
    UniqueHandle scriptThread(process.hThread);
    // The script runs only once the installer has raised its own priorities.
    SetThreadPriority(scriptThread.get(), THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    scriptProcess.reset();
    ResumeThread(scriptThread.get());
}

void MakeDirectoryArgument(const char* installDirectory, char (&out)[MAX_PATH]) {
    std::strncpy(out, installDirectory, MAX_PATH);
    out[MAX_PATH - 1] = '\0';
    const size_t length = std::strlen(out);
    if (length > 0) out[length - 1] = '\0';
}

void LaunchUpdater(const InstallPlace& place) {
    char directory[MAX_PATH];
    MakeDirectoryArgument(place.installDirectory, directory);
    SetCurrentDirectoryA(directory);

    const char* arguments[4] = {nullptr, nullptr, nullptr, nullptr};
    char updater[kPathCapacity];
    if (!JoinPath(updater, place.installDirectory, kUpdaterName)) return;
    // On success the process is replaced and this never returns.
    (void)_execv(updater, arguments);
}

void ReportCompletion(WorkerView& view, HWND dialog) {
    ShowProgress(view, 100, "100%", "Update completed.");
    view.ShowMessage(dialog, kCompletionText, kCaption, MB_ICONINFORMATION);
}

}  // namespace se
