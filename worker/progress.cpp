// The bar: each stage's own, or the whole run's by the bytes of its work, with the time left.
#include <cstdio>

#include "base/bounded_format.h"
#include "worker/worker_state.h"

namespace se {

namespace {

// A clock in the hooks takes the place of the system's tick count. Callers only subtract its
// values as unsigned 32-bit milliseconds, so a wrap of the count between two readings does no
// harm.
DWORD Now(const WorkerState& w) {
    const WorkerHooks& h = *w.hooks;
    return h.clock != nullptr ? h.clock(h.context) : GetTickCount();
}

constexpr DWORD kTimeLeftAfterMs = 3000;  // a run this young has no rate to tell by
constexpr DWORD kTimeLeftEveryMs = 1000;

void ShowPercentage(WorkerView& view, LONG percent) {
    SetProgressBar(view, percent);
    char text[16];
    (void)SE_FORMAT(text, "%ld%%", static_cast<long>(percent));
    SetPercentText(view, text);
}

// The share reached at the last estimate, plus the done part of what was left then: from 0.2, with
// 100 of 400 bytes done, gives 0.2 + 0.8 * 0.25 = 0.4. Work beyond the estimate counts as the
// estimate, so the result stops at 1.
double Fraction(const WorkMeter& m) {
    if (m.left == 0) return m.from;
    const uint64_t done = m.done < m.left ? m.done : m.left;
    return m.from + (1 - m.from) * static_cast<double>(done) / static_cast<double>(m.left);
}

// "About 1:05 left" after the title, at most once a second, once the run has a rate.
void ShowTimeLeft(WorkerState& w, double fraction) {
    WorkMeter& m = w.meter;
    const DWORD now = Now(w);
    if (now - m.started < kTimeLeftAfterMs || now - m.titled < kTimeLeftEveryMs ||
        fraction < 0.01) {
        return;
    }
    m.titled = now;
    // The time so far scaled by the work left over the work done: 30 s at 0.25 gives 90, plus one,
    // shown as "1:31". The 0.01 floor above keeps the divisor from zero.
    const auto seconds =
        static_cast<unsigned long>((now - m.started) / 1000.0 * (1 - fraction) / fraction) + 1;
    char time[32];
    if (seconds >= 3600) {
        (void)SE_FORMAT(time, "%lu:%02lu:%02lu", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        (void)SE_FORMAT(time, "%lu:%02lu", seconds / 60, seconds % 60);
    }
    char left[kPathCapacity], title[2 * kPathCapacity];
    (void)w.profile().Fill(left, kTextTimeLeft, {time});
    (void)SE_FORMAT(title, "%s - %s", w.profile().Value(kFieldTitle), left);
    w.view->SetTitle(title);
}

}  // namespace

bool CountsBytes(const WorkerState& w) { return w.profile().options().progressByBytes; }

void StartWorkMeter(WorkerState& w) { w.meter.started = Now(w); }

void ShowStagePercent(WorkerState& w, int percent) {
    if (!CountsBytes(w)) ShowPercentage(*w.view, percent);
}

// Only a rise is drawn, so a loop may call this on every pass.
void ShowLoopPercent(WorkerState& w, LONG percent) {
    if (CountsBytes(w) || percent <= w.progress.shownPercent || percent > 100) return;
    w.progress.shownPercent = percent;
    ShowPercentage(*w.view, percent);
}

void ShowStageFraction(WorkerState& w, double fraction) {
    ShowLoopPercent(w, static_cast<LONG>(fraction * 100));
}

void EstimateWorkLeft(WorkerState& w, uint64_t left) {
    WorkMeter& m = w.meter;
    // Taken before the two fields it reads are replaced, so a new estimate carries on from the
    // share already reached.
    m.from = Fraction(m);
    // With zero left, Fraction would stay at `from` whatever work was added.
    m.left = left == 0 ? 1 : left;
    m.done = 0;
}

void AddWork(WorkerState& w, uint64_t bytes) {
    if (!CountsBytes(w)) return;
    WorkMeter& m = w.meter;
    m.done += bytes;
    const double fraction = Fraction(m);
    // 100% is the completion's to show.
    LONG percent = static_cast<LONG>(fraction * 100);
    if (percent > 99) percent = 99;
    if (percent > m.shown) {
        m.shown = percent;
        ShowPercentage(*w.view, percent);
    }
    ShowTimeLeft(w, fraction);
}

void ClearTimeLeft(WorkerState& w) {
    // A nonzero `titled` means ShowTimeLeft has changed the title.
    if (CountsBytes(w) && w.meter.titled != 0) w.view->SetTitle(w.profile().Value(kFieldTitle));
    w.meter.titled = 0;
}

}  // namespace se
