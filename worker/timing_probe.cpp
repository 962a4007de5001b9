/*
 * Adds up where the worker's time goes and writes the sums out once as text. Stage marks, waits
 * and the display calls forwarded by the wrapping view all feed one shared set of totals. The
 * first stage mark reads the counter's frequency and sets time zero, so it must come before any
 * wait, timed call or report.
 */
#include "worker/timing_probe.h"

#ifdef SE_TIMING_PROBE

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace se::probe {
namespace {

struct Totals {
    // One start slot each: waits must not overlap, and timed calls must not nest, or the later
    // start overwrites the earlier.
    LARGE_INTEGER frequency{}, start{}, waitStart{}, callStart{};
    std::vector<std::pair<std::string, double>> stages;  // name, ms from the worker's start
    unsigned waits = 0, calls = 0;
    double waitMs = 0, callMs = 0, longestWaitMs = 0;
    bool reported = false;
};

Totals& T() {
    static Totals totals;
    return totals;
}

// At 10,000,000 ticks a second, 25,000 ticks give 1000 * 25,000 / 10,000,000 = 2.5 ms.
double Ms(const LARGE_INTEGER& from) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart - from.QuadPart) /
           static_cast<double>(T().frequency.QuadPart);
}

// Lives for one forwarded call; the destructor adds the time once that call has returned.
struct Call {
    Call() { QueryPerformanceCounter(&T().callStart); }
    ~Call() {
        T().callMs += Ms(T().callStart);
        ++T().calls;
    }
};

}  // namespace

void Stage(const char* name) {
    Totals& t = T();
    // Zero means no mark yet. Later marks keep the same start, so they are offsets, not durations:
    // marks at 40 and 100 mean 60 ms between them.
    if (t.frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&t.frequency);
        QueryPerformanceCounter(&t.start);
    }
    t.stages.emplace_back(name, Ms(t.start));
}

void WaitBegins() { QueryPerformanceCounter(&T().waitStart); }

void WaitEnds() {
    const double ms = Ms(T().waitStart);
    T().waitMs += ms;
    if (ms > T().longestWaitMs) T().longestWaitMs = ms;
    ++T().waits;
}

void Report() {
    Totals& t = T();
    char path[MAX_PATH] = {};
    if (t.reported || GetEnvironmentVariableA("SE_PROBE_REPORT", path, MAX_PATH) == 0) return;
    // Set before the file is opened, so a failed open is not tried again; an unset variable leaves
    // it false.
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
    std::fclose(f);
}

void TimedView::SetBarRange(WORD minimum, WORD maximum) {
    Call c;
    inner_.SetBarRange(minimum, maximum);
}
void TimedView::SetBarPosition(int position) {
    Call c;
    inner_.SetBarPosition(position);
}
void TimedView::SetItemText(int controlId, const char* text) {
    Call c;
    inner_.SetItemText(controlId, text);
}
void TimedView::RepaintItem(int controlId) {
    Call c;
    inner_.RepaintItem(controlId);
}
void TimedView::RepaintDialog() {
    Call c;
    inner_.RepaintDialog();
}
int TimedView::ShowMessage(HWND owner, const char* text, const char* caption, UINT style) {
    return inner_.ShowMessage(owner, text, caption, style);  // a box waits for the player
}
void TimedView::RequestClose() {
    Call c;
    inner_.RequestClose();
}

}  // namespace se::probe

#endif
