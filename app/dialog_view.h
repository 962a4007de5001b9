// The worker's view realised on the progress dialog's real controls.
#pragma once

#include <windows.h>

#include "base/session.h"
#include "base/worker_view.h"

namespace se {

// Every call is a synchronous send to the dialog's thread, except the close request (posted).
// Once the session says the window is closed, every call does nothing (a box answers IDOK).
class DialogView final : public WorkerView {
  public:
    DialogView(HWND dialog, const Session& session) : dialog_(dialog), session_(session) {}
    void SetBarRange(WORD minimum, WORD maximum) override;
    void SetBarPosition(int position) override;
    void SetItemText(int controlId, const char* text) override;
    void RepaintItem(int controlId) override;
    void RepaintDialog() override;
    int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) override;
    void RequestClose() override;
    void SetTitle(const char* text) override;

  private:
    bool Closed() const { return session_.windowClosed != 0; }
    HWND dialog_;
    const Session& session_;
};

}  // namespace se
