#include "app/dialog_view.h"

#include <commctrl.h>

#include <cstring>
#include <vector>

#include "base/bounded_format.h"
#include "payload/limits.h"

namespace se {

namespace {

int TextWidth(HDC dc, const char* text, size_t length) {
    SIZE size{};
    return GetTextExtentPoint32A(dc, text, static_cast<int>(length), &size) ? size.cx : 0;
}

// A status line wider than its control, shortened in its middle so that it fits: the characters
// before the file's name (after the last backslash) give way to "...", from the end of that part;
// the name itself stays whole, even when nothing else is left. A line that names no file, or that
// fits, is `text` as it is. Characters are walked in the system's code page, never split.
void FitStatusLine(HWND control, const char* text, char* out, size_t capacity) {
    const char* name = nullptr;
    std::vector<size_t> ends;  // the end of each character before the name
    for (const char* p = text; *p != '\0'; p = CharNextA(p)) {
        if (*p == '\\') name = p;
        ends.push_back(static_cast<size_t>(CharNextA(p) - text));
    }
    std::strncpy(out, text, capacity - 1);
    out[capacity - 1] = '\0';
    RECT area{};
    if (name == nullptr || !GetClientRect(control, &area)) return;
    HDC dc = GetDC(control);
    if (dc == nullptr) return;
    const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0));
    const HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
    char tail[kPathCapacity + 4];
    if (TextWidth(dc, text, std::strlen(text)) > area.right && SE_FORMAT(tail, "...%s", name)) {
        const int room = area.right - TextWidth(dc, tail, std::strlen(tail));
        // The longest beginning that fits beside "...\name" (widths grow with the length).
        size_t low = 0, high = 0;
        while (high < ends.size() && text + ends[high] <= name) ++high;
        while (low < high) {
            const size_t mid = (low + high + 1) / 2;
            if (TextWidth(dc, text, ends[mid - 1]) <= room) {
                low = mid;
            } else {
                high = mid - 1;
            }
        }
        const size_t keep = low == 0 ? 0 : ends[low - 1];
        (void)FormatBounded(out, capacity, "%.*s%s", static_cast<int>(keep), text, tail);
    }
    if (old != nullptr) SelectObject(dc, old);
    ReleaseDC(control, dc);
}

}  // namespace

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
    if (controlId != kStatusTextId) {
        SetDlgItemTextA(dialog_, controlId, text);
        return;
    }
    char line[2 * kPathCapacity];
    FitStatusLine(GetDlgItem(dialog_, controlId), text, line, sizeof line);
    SetDlgItemTextA(dialog_, controlId, line);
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

void DialogView::SetTitle(const char* text) {
    if (Closed()) return;
    SetWindowTextA(dialog_, text);
}

}  // namespace se
