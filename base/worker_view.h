// How the worker reaches the progress dialog: through this interface and nothing else.
//
// The real implementation (app/dialog_view.cpp) performs the control operations on the dialog's
// controls with synchronous sends; tests record the calls. The display operations the worker
// uses are built here from those primitives, so every implementation sees the same sequence.
#pragma once

#include <windows.h>

#include "base/resource_ids.h"

namespace se {

constexpr int kProgressBarId = SE_IDC_PROGRESS_BAR;
constexpr int kPercentTextId = SE_IDC_PERCENT_TEXT;
constexpr int kStatusTextId = SE_IDC_STATUS_TEXT;

class WorkerView {
  public:
    virtual ~WorkerView() = default;
    // PBM_SETRANGE with lParam MAKELPARAM(minimum, maximum).
    virtual void SetBarRange(WORD minimum, WORD maximum) = 0;
    // PBM_SETPOS with wParam = position.
    virtual void SetBarPosition(int position) = 0;
    // SetDlgItemTextA on one of the two texts.
    virtual void SetItemText(int controlId, const char* text) = 0;
    // UpdateWindow on one control's own window.
    virtual void RepaintItem(int controlId) = 0;
    // UpdateWindow on the dialog window itself.
    virtual void RepaintDialog() = 0;
    // MessageBoxA; owner may be null.
    virtual int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) = 0;
    // PostMessageA(dialog, WM_DESTROY, 0, 0): posted, never sent.
    virtual void RequestClose() = 0;
    // SetWindowTextA on the dialog window: its caption.
    virtual void SetTitle(const char* text) = 0;
};

inline void SetProgressBar(WorkerView& view, int position) {
    view.SetBarPosition(position);
    view.RepaintItem(kProgressBarId);
}

inline void SetPercentText(WorkerView& view, const char* text) {
    view.SetItemText(kPercentTextId, text);
    view.RepaintItem(kPercentTextId);
}

inline void SetStatusText(WorkerView& view, const char* text) {
    view.SetItemText(kStatusTextId, text);
    view.RepaintItem(kStatusTextId);
}

inline void ShowProgress(WorkerView& view, int position, const char* percent, const char* status) {
    SetProgressBar(view, position);
    SetPercentText(view, percent);
    SetStatusText(view, status);
}

}  // namespace se
