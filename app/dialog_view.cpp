#include "app/dialog_view.h"

#include <commctrl.h>

namespace se {

void DialogView::SetBarRange(WORD minimum, WORD maximum) {
    if (Closed()) return;
    SendDlgItemMessageA(dialog_, kProgressBarId, PBM_SETRANGE, 0, MAKELPARAM(minimum, maximum));
}

void DialogView::SetBarPosition(int position) {
    if (Closed()) return;
    SendDlgItemMessageA(dialog_, kProgressBarId, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void DialogView::SetItemText(int controlId, const char* text) {
    if (Closed()) return;
    SetDlgItemTextA(dialog_, controlId, text);
}

void DialogView::RepaintItem(int controlId) {
    if (Closed()) return;
    UpdateWindow(GetDlgItem(dialog_, controlId));
}

void DialogView::RepaintDialog() {
    if (Closed()) return;
    UpdateWindow(dialog_);
}

int DialogView::ShowMessage(HWND owner, const char* text, const char* caption, UINT style) {
    // The player has closed the window: nobody is left to answer a box.
    if (Closed()) return IDOK;
    return MessageBoxA(owner, text, caption, style);
}

void DialogView::RequestClose() {
    if (Closed()) return;
    PostMessageA(dialog_, WM_DESTROY, 0, 0);
}

}  // namespace se
