// The self-removal script: DelExe.bat deletes the installer once it has ended, then itself.
//
// The script runs in the player's download folder, where anyone may have left files: it runs no
// program found through its current folder or PATH (cmd.exe and ping.exe are named by their full
// system paths), and it names the installer by bytes that mean exactly that file to cmd.exe,
// never a '?' standing for a character the code page lacks (del would take it as a wildcard).
#include <cstring>
#include <cwchar>

#include "base/bounded_format.h"
#include "base/game_profile.h"
#include "base/handles.h"
#include "handoff/handoff.h"

namespace se {
namespace {

constexpr size_t kWidePath = 1024;

// Copies text for a line of the script: '%' doubled, since cmd.exe expands %NAME% even inside
// quotes (a folder called "50% off"). False for a character no path holds.
bool EscapeForScript(const char* text, char* out, size_t capacity) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == '?' || *p == '*' || *p == '"') return false;
        if (n + 3 > capacity) return false;
        if (*p == '%') out[n++] = '%';
        out[n++] = static_cast<char>(*p);
    }
    out[n] = '\0';
    return true;
}

// The path in the OEM code page, only when every character has its own form there.
bool ExactOem(const wchar_t* path, char* out, size_t capacity) {
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, path, -1, out,
                                      static_cast<int>(capacity), nullptr, &usedDefault);
    return n > 0 && !usedDefault && std::strpbrk(out, "?*") == nullptr;
}

// Starts cmd hidden and suspended at idle priority, raises the installer's own priorities, then
// lets cmd run: it gets to the installer only once the installer has ended. When cmd cannot be
// started, the script it would have run (if any) is deleted.
void StartHidden(const wchar_t* interpreter, wchar_t* commandLine, const char* script) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(interpreter, commandLine, nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | IDLE_PRIORITY_CLASS, nullptr, nullptr, &startup,
                        &process)) {
        if (script != nullptr) DeleteFileA(script);  // a script that will never run is not left
        return;
    }
    UniqueHandle scriptProcess(process.hProcess);
    UniqueHandle scriptThread(process.hThread);
    SetThreadPriority(scriptThread.get(), THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    scriptProcess.reset();
    ResumeThread(scriptThread.get());
}

}  // namespace

bool ScriptPath(const wchar_t* path, char* out, size_t capacity) {
    if (ExactOem(path, out, capacity)) return true;
    wchar_t shortPath[kWidePath];
    const DWORD n = GetShortPathNameW(path, shortPath, kWidePath);
    return n > 0 && n < kWidePath && ExactOem(shortPath, out, capacity);
}

bool FormatSelfRemovalCommand(const wchar_t* interpreter, const wchar_t* executable,
                              const wchar_t* ping, unsigned attempts, wchar_t* out,
                              size_t capacity) {
    for (const wchar_t* path : {interpreter, executable, ping}) {
        for (const wchar_t* p = path; *p != L'\0'; ++p) {
            if (*p < 0x20 || *p == L'%' || *p == L'"' || *p == L'?' || *p == L'*') return false;
        }
    }
    // /d: no AutoRun commands; /v:off: a '!' stays a '!'. cmd strips the outer pair of quotes
    // after /c and runs the rest: the tries, a second apart, while the installer is still there
    // ("if" and "for" take the rest of the line, '&' included; no parentheses, which Wine's cmd
    // reads wrongly around quoted paths).
    const int n = _snwprintf(out, capacity,
                             L"\"%ls\" /d /v:off /c \"for /l %%i in (1,1,%u) do @if exist \"%ls\" "
                             L"del \"%ls\" >nul 2>&1 & if exist \"%ls\" \"%ls\" -n 2 127.0.0.1 "
                             L">nul\"",
                             interpreter, attempts, executable, executable, executable, ping);
    return n > 0 && static_cast<size_t>(n) < capacity;
}

bool FormatSelfRemovalScript(const char* executable, const char* ping, unsigned attempts, char* out,
                             size_t capacity) {
    char exe[2 * kWidePath], pinger[2 * kWidePath];
    if (!EscapeForScript(executable, exe, sizeof exe) ||
        !EscapeForScript(ping, pinger, sizeof pinger)) {
        return false;
    }
    // Retries are bounded and spaced out: an executable that cannot be deleted (read-only, on a
    // read-only medium) must not keep a hidden script busy forever. Delayed expansion is turned
    // off in case the player's cmd has it on, so a '!' in a path stays a '!'.
    return FormatBounded(out, capacity,
                         "@echo off\r\n"
                         "setlocal DisableDelayedExpansion\r\n"
                         "set tries=0\r\n"
                         ":Repeat\r\n"
                         "del \"%s\"\r\n"
                         "if not exist \"%s\" goto Done\r\n"
                         "set /a tries+=1\r\n"
                         "if %%tries%% lss %u (\"%s\" -n 2 127.0.0.1 >nul & goto Repeat)\r\n"
                         ":Done\r\n"
                         "del \"%s\"\r\n",
                         exe, exe, attempts, pinger, kScriptName);
}

void StartSelfRemoval(const GameProfile& profile) {
    wchar_t module[kWidePath];
    const DWORD length = GetModuleFileNameW(nullptr, module, kWidePath);
    wchar_t system[kWidePath];
    const UINT systemLength = GetSystemDirectoryW(system, kWidePath);
    // A cut-off path would name some other file: then no script at all.
    if (length == 0 || length >= kWidePath || systemLength == 0 || systemLength + 10 >= kWidePath) {
        return;
    }
    wchar_t ping[kWidePath], interpreter[kWidePath];
    std::wcscpy(ping, system);
    std::wcscat(ping, L"\\ping.exe");
    std::wcscpy(interpreter, system);
    std::wcscat(interpreter, L"\\cmd.exe");

    if (profile.options().runsElevated) {
        wchar_t commandLine[4 * kWidePath];
        if (!FormatSelfRemovalCommand(interpreter, module, ping, kScriptAttempts, commandLine,
                                      sizeof commandLine / sizeof commandLine[0])) {
            return;
        }
        StartHidden(interpreter, commandLine, nullptr);
        return;
    }

    char exePath[2 * kWidePath], pingPath[2 * kWidePath];
    char text[kScriptCapacity];
    if (!ScriptPath(module, exePath, sizeof exePath) ||
        !ScriptPath(ping, pingPath, sizeof pingPath) ||
        !FormatSelfRemovalScript(exePath, pingPath, kScriptAttempts, text, sizeof text)) {
        return;
    }

    UniqueFile script(CreateFileA(kScriptName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!script) return;
    DWORD written = 0;
    WriteFile(script.get(), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    script.reset();

    // The script by its path in the current folder, where it was just written; /d keeps the
    // player's AutoRun commands out.
    wchar_t commandLine[] = L"cmd.exe /d /c .\\DelExe.bat";
    StartHidden(interpreter, commandLine, kScriptName);
}

}  // namespace se
