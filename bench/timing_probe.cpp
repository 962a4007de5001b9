#include <windows.h>

#include "bench/timing_probe.h"

#include <psapi.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace se::probe {
namespace {

struct Totals {
    LARGE_INTEGER frequency{}, start{}, waitStart{}, callStart{};
    std::vector<std::pair<std::string, double>> stages;  // name, ms from the worker's start
    unsigned waits = 0, calls = 0;
    double waitMs = 0, callMs = 0, longestWaitMs = 0;
    bool reported = false;
    WorkerHooks real;
};

Totals& T() {
    static Totals totals;
    return totals;
}

double Ms(const LARGE_INTEGER& from) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart - from.QuadPart) /
           static_cast<double>(T().frequency.QuadPart);
}

struct Call {
    Call() { QueryPerformanceCounter(&T().callStart); }
    ~Call() {
        T().callMs += Ms(T().callStart);
        ++T().calls;
    }
};

// A file of this process's own /proc entry under Wine, as a Windows path (Z:\proc\PID\NAME);
// false outside Wine or where the entry cannot be told. Wine opens files in its server, so
// Z:\proc\self is the server's: the entry is the one whose command line starts with this exe's
// path, as Wine started it: its Unix path (which Wine's kernel32 gives) or, started by another
// Windows program, its Windows path.
bool UnixProcessFile(const char* name, char (&path)[MAX_PATH]) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    wchar_t self[MAX_PATH];
    char windowsSelf[MAX_PATH];
    if (unixName == nullptr || GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 ||
        GetModuleFileNameA(nullptr, windowsSelf, MAX_PATH) == 0) {
        return false;
    }
    char* unixSelf = unixName(self);
    if (unixSelf == nullptr) return false;
    const std::string wanted = unixSelf;
    HeapFree(GetProcessHeap(), 0, unixSelf);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        if (entry.cFileName[0] < '0' || entry.cFileName[0] > '9') continue;
        char cmdline[MAX_PATH];
        std::snprintf(cmdline, sizeof cmdline, "Z:\\proc\\%s\\cmdline", entry.cFileName);
        std::FILE* file = std::fopen(cmdline, "rb");
        if (file == nullptr) continue;
        char first[MAX_PATH + 1] = {};
        (void)std::fread(first, 1, MAX_PATH, file);
        std::fclose(file);
        if (wanted == first || lstrcmpiA(windowsSelf, first) == 0) {
            std::snprintf(path, sizeof path, "Z:\\proc\\%s\\%s", entry.cFileName, name);
            found = true;
        }
    } while (!found && FindNextFileA(find, &entry));
    FindClose(find);
    return found;
}

void Report() {
    Totals& t = T();
    char path[MAX_PATH] = {};
    if (t.reported || GetEnvironmentVariableA("SE_PROBE_REPORT", path, MAX_PATH) == 0) return;
    t.reported = true;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return;
    for (const auto& [name, at] : t.stages) std::fprintf(f, "stage %s %.3f\n", name.c_str(), at);
    std::fprintf(f, "worker_ms %.3f\n", Ms(t.start));
    std::fprintf(f, "waits %u %.3f %.3f\n", t.waits, t.waitMs, t.longestWaitMs);
    std::fprintf(f, "display_calls %u %.3f\n", t.calls, t.callMs);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
        std::fprintf(f, "peak_working_set %zu\npeak_private_bytes %zu\n",
                     static_cast<size_t>(memory.PeakWorkingSetSize),
                     static_cast<size_t>(memory.PeakPagefileUsage));
    }
    // The bytes this process gave the disk to write (Linux's accounting), and of those the ones it
    // deleted or cut off before they reached the disk.
    char io[MAX_PATH];
    if (UnixProcessFile("io", io)) {
        if (std::FILE* counts = std::fopen(io, "r")) {
            char line[128];
            unsigned long long value = 0;
            while (std::fgets(line, sizeof line, counts) != nullptr) {
                if (std::sscanf(line, "write_bytes: %llu", &value) == 1) {
                    std::fprintf(f, "disk_write_bytes %llu\n", value);
                } else if (std::sscanf(line, "cancelled_write_bytes: %llu", &value) == 1) {
                    std::fprintf(f, "disk_cancelled_write_bytes %llu\n", value);
                }
            }
            std::fclose(counts);
        }
    }
    std::fclose(f);
}

// Times every call to the view it wraps.
class TimedView final : public WorkerView {
  public:
    explicit TimedView(WorkerView& inner) : inner_(inner) {}
    void SetBarRange(WORD minimum, WORD maximum) override {
        Call c;
        inner_.SetBarRange(minimum, maximum);
    }
    void SetBarPosition(int position) override {
        Call c;
        inner_.SetBarPosition(position);
    }
    void SetItemText(int controlId, const char* text) override {
        Call c;
        inner_.SetItemText(controlId, text);
    }
    void RepaintItem(int controlId) override {
        Call c;
        inner_.RepaintItem(controlId);
    }
    void RepaintDialog() override {
        Call c;
        inner_.RepaintDialog();
    }
    int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) override {
        return inner_.ShowMessage(owner, text, caption, style);  // a box waits for the player
    }
    void RequestClose() override {
        Call c;
        inner_.RequestClose();
    }
    void SetTitle(const char* text) override {
        Call c;
        inner_.SetTitle(text);
    }

  private:
    WorkerView& inner_;
};

WorkerView& WrapView(void*, WorkerView& dialogView) {
    static TimedView timed(dialogView);
    return timed;
}

void StageBegins(void*, Stage stage) {
    Totals& t = T();
    if (t.frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&t.frequency);
        QueryPerformanceCounter(&t.start);
    }
    t.stages.emplace_back(StageName(stage), Ms(t.start));
    // Past the cleanup nothing of the worker's is left to time.
    if (stage == Stage::kEnd) Report();
}

void WaitBegins(void*, Checkpoint) { QueryPerformanceCounter(&T().waitStart); }

void WaitEnds(void*, Checkpoint) {
    const double ms = Ms(T().waitStart);
    T().waitMs += ms;
    if (ms > T().longestWaitMs) T().longestWaitMs = ms;
    ++T().waits;
}

// The updater replaces the process: the report is written before the hand-over starts.
void StartSelfRemoval(void*, const GameProfile& profile) {
    Report();
    T().real.startSelfRemoval(T().real.context, profile);
}

void LaunchUpdater(void*, const InstallPlace& place, const GameProfile& profile) {
    T().real.launchUpdater(T().real.context, place, profile);
}

HLOCAL Allocate(void*, UINT flags, SIZE_T bytes) {
    return T().real.allocate(T().real.context, flags, bytes);
}

}  // namespace

WorkerHooks ProbedHooks(const WorkerHooks& real) {
    T().real = real;
    WorkerHooks hooks;
    // The program's own waits (the game's profile may have set them).
    hooks.checkpointWait = real.checkpointWait;
    hooks.heldRetryWait = real.heldRetryWait;
    hooks.startSelfRemoval = &StartSelfRemoval;
    hooks.launchUpdater = &LaunchUpdater;
    hooks.allocate = &Allocate;
    hooks.wrapView = &WrapView;
    hooks.stageBegins = &StageBegins;
    hooks.beforeCheckpoint = &WaitBegins;
    hooks.afterCheckpoint = &WaitEnds;
    return hooks;
}

}  // namespace se::probe
