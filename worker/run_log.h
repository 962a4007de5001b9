// The run's log, when the game's profile asks for one (`log`): plain text a support page can ask
// a player for, in UTF-8 whatever the system's code page. One line per event, each with the
// milliseconds since the run began: the installer's version, the gate's reading, the payload's
// SHA-256, the stages and their times, every file installed or settled, every game file a patch
// did not take with what was expected and what was found, a close, every box shown with the
// system's last error code. It holds
// the paths the run used and nothing else of the machine (no environment, no user name but in
// those paths).
//
// It is never left half-written: the run writes NAME.partial beside NAME and renames it to NAME
// when it ends; a killed run's partial log is kept, by the next run, as NAME.interrupted.log.
// It stops at kRunLogLimit bytes with a line saying so.
//
// Its folder is the player's to write, and an elevated run writes there too: nothing is written
// through a link. A folder or a file of the log that is a link (a reparse point) means no log;
// the folder is held, without delete sharing, while the log is written, so it cannot be swapped
// for a link meanwhile.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/handles.h"
#include "base/worker_view.h"
#include "payload/limits.h"

namespace se {

constexpr uint64_t kRunLogLimit = 4u << 20;

class RunLog {
  public:
    // Starts the log at `path` (its folder must exist). False, and no log, when it cannot.
    bool Open(const char* path);
    // One line: the time, then the text (printf's format); nothing once the log is full.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    Line(const char* format, ...);
    // Ends the log: NAME.partial becomes NAME.
    void Close();
    [[nodiscard]] bool IsOpen() const { return static_cast<bool>(file_); }

  private:
    UniqueFile heldFolder_;
    UniqueFile file_;
    char folder_[kPathCapacity] = {};  // ends in a backslash
    char resolvedFolder_[2 * kPathCapacity] = {};
    char path_[kPathCapacity] = {};
    char partial_[kPathCapacity] = {};
    DWORD start_ = 0;
    uint64_t written_ = 0;
    bool full_ = false;
};

// The worker's view with every box it shows written to the log first.
class LoggingView : public WorkerView {
  public:
    LoggingView(WorkerView& view, RunLog& log) : view_(view), log_(log) {}
    void SetBarRange(WORD minimum, WORD maximum) override { view_.SetBarRange(minimum, maximum); }
    void SetBarPosition(int position) override { view_.SetBarPosition(position); }
    void SetItemText(int controlId, const char* text) override {
        view_.SetItemText(controlId, text);
    }
    void RepaintItem(int controlId) override { view_.RepaintItem(controlId); }
    void RepaintDialog() override { view_.RepaintDialog(); }
    int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) override;
    void RequestClose() override { view_.RequestClose(); }
    void SetTitle(const char* text) override { view_.SetTitle(text); }

  private:
    WorkerView& view_;
    RunLog& log_;
};

}  // namespace se
