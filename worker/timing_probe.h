// Bench-only: where the worker's time goes. Compiled in only when the build sets
// SE_TIMING_PROBE (the benchmark's own build tree); the shipped installer has none of it.
//
// The worker marks each stage; the probe adds up the time spent waiting at checkpoints and in
// display calls, and writes one report to the file named by SE_PROBE_REPORT before the worker
// hands over to the updater, or when it ends.
#pragma once

#include <windows.h>

#include "base/worker_view.h"

#ifdef SE_TIMING_PROBE

namespace se::probe {

void Stage(const char* name);
void WaitBegins();
void WaitEnds();
void Report();

// Times every call to the view it wraps.
class TimedView final : public WorkerView {
  public:
    explicit TimedView(WorkerView& inner) : inner_(inner) {}
    void SetBarRange(WORD minimum, WORD maximum) override;
    void SetBarPosition(int position) override;
    void SetItemText(int controlId, const char* text) override;
    void RepaintItem(int controlId) override;
    void RepaintDialog() override;
    int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) override;
    void RequestClose() override;

  private:
    WorkerView& inner_;
};

}  // namespace se::probe

#define SE_PROBE_STAGE(name) ::se::probe::Stage(name)
#define SE_PROBE_WAIT_BEGINS() ::se::probe::WaitBegins()
#define SE_PROBE_WAIT_ENDS() ::se::probe::WaitEnds()
#define SE_PROBE_REPORT() ::se::probe::Report()

#else

#define SE_PROBE_STAGE(name) ((void)0)
#define SE_PROBE_WAIT_BEGINS() ((void)0)
#define SE_PROBE_WAIT_ENDS() ((void)0)
#define SE_PROBE_REPORT() ((void)0)

#endif
