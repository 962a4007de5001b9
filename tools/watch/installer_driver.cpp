#include "tools/watch/installer_driver.h"

#include <psapi.h>

#include <algorithm>

#include "base/resource_ids.h"
#include "payload/file_record.h"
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

namespace {

// One run of the installer, followed poll by poll: its memory, its progress dialog and its boxes.
class Watch {
  public:
    explicit Watch(const RunOptions& options) : options_(options) {}

    InstallerRun Run() {
        if (!Start()) return run_;
        const DWORD start = GetTickCount();
        for (;;) {
            const bool ended =
                WaitForSingleObject(process_.hProcess, options_.pollMs) == WAIT_OBJECT_0;
            if (!ended) SampleMemory();
            Poll poll{process_.dwProcessId, {}};
            EnumWindows(&Collect, reinterpret_cast<LPARAM>(&poll));
            for (HWND window : poll.windows) {
                if (ClassOf(window) != "#32770") continue;
                if (GetDlgItem(window, SE_IDC_PROGRESS_BAR) != nullptr) {
                    FollowDialog(window);
                } else {
                    NoteBox(window);
                }
            }
            AnswerBoxes();
            if (!ended && options_.killWhen && options_.killWhen()) {
                // A run that ended on its own just before is not one the driver killed.
                run_.killedByDriver = TerminateProcess(process_.hProcess, 1) != FALSE;
                WaitForSingleObject(process_.hProcess, INFINITE);
                break;
            }
            if (ended) break;
            if (GetTickCount() - start > options_.timeoutMs) {
                TerminateProcess(process_.hProcess, 99);
                WaitForSingleObject(process_.hProcess, 5000);
                Close();
                return run_;
            }
        }
        run_.finished = true;
        run_.elapsedMs = GetTickCount() - start;
        GetExitCodeProcess(process_.hProcess, &run_.exitCode);
        Close();
        return run_;
    }

  private:
    bool Start() {
        const std::wstring exe = !options_.exeWide.empty() ? options_.exeWide : Widen(options_.exe);
        const std::wstring directory =
            !options_.directoryWide.empty() ? options_.directoryWide : Widen(options_.directory);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // A start the system refuses is tried twice more (a Wine on a busy machine has been seen
        // to refuse one for no reason it gave): what is watched is the installer, not its start.
        for (int attempt = 0; attempt < 3 && !run_.started; ++attempt) {
            std::wstring commandLine = L"\"" + exe + L"\"";
            run_.started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                          nullptr, directory.c_str(), &startup, &process_) != FALSE;
            if (!run_.started) run_.startError = GetLastError();
        }
        return run_.started;
    }

    void Close() {
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }

    // Sampled while the process lives: Wine reads the counters of a live process only.
    void SampleMemory() {
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(process_.hProcess, &memory, sizeof memory)) {
            run_.peakWorkingSet = std::max(run_.peakWorkingSet, memory.PeakWorkingSetSize);
            run_.peakPrivateBytes = std::max(run_.peakPrivateBytes, memory.PeakPagefileUsage);
        }
    }

    // The progress dialog: its texts, the keys and the close the options ask for.
    void FollowDialog(HWND window) {
        const bool firstLook = !run_.sawDialog;
        run_.sawDialog = true;
        if (run_.closedByDriver && !run_.sawCloseTaken && !IsWindowVisible(window)) {
            run_.sawCloseTaken = true;
            if (options_.afterClose) options_.afterClose();
        }
        if (!options_.readTexts) return;
        char status[512] = {}, percent[64] = {};
        GetDlgItemTextA(window, SE_IDC_STATUS_TEXT, status, sizeof status);
        GetDlgItemTextA(window, SE_IDC_PERCENT_TEXT, percent, sizeof percent);
        if (firstLook) {
            run_.firstStatus = status;
            run_.firstPercent = percent;
            if (options_.pressEscapeAndEnter) {
                for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
                    PostMessageA(window, WM_KEYDOWN, key, 1);
                    PostMessageA(window, WM_KEYUP, key, 0xC0000001);
                }
            }
        }
        if (run_.statuses.empty() || run_.statuses.back() != status) {
            run_.statuses.push_back(status);
        }
        if (!run_.closedByDriver && options_.closeWhen && options_.closeWhen(status, percent)) {
            run_.closedByDriver = true;
            PostMessageA(window, WM_CLOSE, 0, 0);
        }
    }

    // A message box seen for the first time: recorded, and answered after the options' delay.
    void NoteBox(HWND window) {
        if (!IsWindowVisible(window)) return;
        if (std::find(answered_.begin(), answered_.end(), window) != answered_.end()) return;
        HWND textControl = GetDlgItem(window, kMessageBoxTextId);
        if (textControl == nullptr) return;
        SeenBox box;
        box.caption = TextOf(window);
        char text[1024] = {};
        GetDlgItemTextA(window, kMessageBoxTextId, text, sizeof text);
        box.text = text;
        box.owned = GetWindow(window, GW_OWNER) != nullptr;
        run_.boxes.push_back(box);
        answered_.push_back(window);
        pending_.emplace_back(window, GetTickCount());
    }

    void AnswerBoxes() {
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (GetTickCount() - it->second >= options_.boxAnswerDelayMs) {
                PostMessageA(it->first, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const RunOptions& options_;
    InstallerRun run_;
    PROCESS_INFORMATION process_{};
    std::vector<HWND> answered_;
    std::vector<std::pair<HWND, DWORD>> pending_;  // boxes seen, with the time they were seen
};

}  // namespace

InstallerRun RunInstaller(const RunOptions& options) { return Watch(options).Run(); }

namespace {

// The record mkpayload build writes saying the file is `length` bytes long and carries its
// payload in the image.
std::string FileRecordFor(uint64_t length) {
    se::FileRecord record;
    record.length = length;
    std::string bytes(se::kFileRecordSize, '\0');
    se::WriteFileRecord(record, reinterpret_cast<uint8_t*>(&bytes[0]));
    return bytes;
}

uint64_t FileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

bool Update(const std::string& module, bool replaceAll, uint16_t id, const std::string& data,
            const char* type = SE_PAYLOAD_TYPE_NAME) {
    HANDLE update = BeginUpdateResourceA(module.c_str(), replaceAll ? TRUE : FALSE);
    if (update == nullptr) return false;
    const bool added =
        UpdateResourceA(update, type, MAKEINTRESOURCEA(id),
                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                        const_cast<char*>(data.data()), static_cast<DWORD>(data.size())) != FALSE;
    return EndUpdateResourceA(update, added ? FALSE : TRUE) != FALSE && added;
}

// Whether the module carries the file's record (an installer mkpayload build wrote does).
bool HasFileRecord(const std::string& module) {
    HMODULE data = LoadLibraryExA(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (data == nullptr) return false;
    const bool has = FindResourceA(data, MAKEINTRESOURCEA(se::kFileRecordResourceId),
                                   SE_PAYLOAD_TYPE_NAME) != nullptr;
    FreeLibrary(data);
    return has;
}

}  // namespace

bool EmbedPayload(const std::string& module, const std::string& payload, bool replaceAll) {
    return ReplaceResource(module, SE_PAYLOAD_TYPE_NAME, SE_ID_PAYLOAD, payload, replaceAll);
}

bool ReplaceResource(const std::string& module, const char* type, uint16_t id,
                     const std::string& data, bool replaceAll) {
    const bool recorded = HasFileRecord(module);
    if (!Update(module, replaceAll, id, data, type)) return false;
    // The file's record, when the installer had one, says the new length: a record of the same
    // size leaves the length as it is.
    for (int pass = 0; recorded && pass < 3; ++pass) {
        const uint64_t length = FileLength(module);
        if (!Update(module, false, se::kFileRecordResourceId, FileRecordFor(length))) return false;
        if (FileLength(module) == length) return true;
    }
    return !recorded;
}

}  // namespace e2e
