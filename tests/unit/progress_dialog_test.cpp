// The real progress dialog in this process (the template and icon come from the built
// installer), its worker, and the close path: the cancel event, the grace period, the exit code
// and a close that comes again.
#include "app/progress_dialog.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/dialog_view.h"
#include "app/program.h"
#include "app/system_libraries.h"
#include "base/game_files.h"
#include "base/resource_ids.h"
#include "base/session.h"
#include "tests/support/test_support.h"
#include "tools/watch/installer_driver.h"

using namespace test;

namespace {

class ProgressDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        SetGameInstallPath(box.game.substr(0, box.game.size() - 1));
        module = LoadLibraryExA((ExecutableFolder() + SE_INSTALLER).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        session.profile = &DefaultProfile();
        session.instance = module;
        state.session = &session;
        state.hooks = &hooks;
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        ASSERT_TRUE(se::InitCommonControlsFromSystem(&controls));
    }
    void TearDown() override {
        // Let a worker that is still running finish against a responsive dialog.
        if (HANDLE worker = state.workerThread) {
            Pump([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 20000);
        }
        if (dialog) DestroyWindow(dialog);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
        FreeLibrary(module);
    }

    // Handles the thread's messages until done() or the time-out; collects quit codes.
    bool Pump(const std::function<bool()>& done, DWORD timeoutMs) {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeoutMs) return false;
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    quits.push_back(static_cast<int>(msg.wParam));
                } else if (!dialog || !IsDialogMessageA(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return true;
    }

    std::string Text(int id) {
        char text[256] = {};
        GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }

    Sandbox box;
    se::Session session;  // the dialog's own, as WinMain's
    const se::WorkerHooks hooks = se::RealWorkerHooks(DefaultProfile());
    se::ProgressDialogState state;
    HMODULE module = nullptr;
    HWND dialog = nullptr;
    std::vector<int> quits;
};

}  // namespace

TEST_F(ProgressDialog, UserCloseSignalsTheWorkerWaitsHalfASecondAndQuitsWith18) {
    dialog = se::CreateProgressDialog(state);
    ASSERT_NE(dialog, nullptr);
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Self-Extractor");
    HANDLE worker = state.workerThread;
    HANDLE event = session.cancelEvent;
    ASSERT_NE(worker, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(Pump([&] { return Text(SE_IDC_STATUS_TEXT) == "Preparing data file..."; }, 10000));

    const DWORD start = GetTickCount();
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_GE(GetTickCount() - start, se::kGracePeriodMs);
    // The worker cannot have finished (its cleanup waits on this thread), so the event is
    // still open, and signalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(session.cancelEvent, event);
    // Taken at once: two quit requests pending together would arrive as one WM_QUIT.
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    quits.push_back(static_cast<int>(msg.wParam));

    // The worker ends through its cleanup and posts its close request: the close path runs
    // again and quits again with 18.
    ASSERT_TRUE(Pump([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }, 20000));
    ASSERT_TRUE(Pump([&] { return quits.size() >= 2; }, 5000));
    EXPECT_EQ(quits, (std::vector<int>{se::kClosedExitCode, se::kClosedExitCode}));
    EXPECT_EQ(Text(SE_IDC_STATUS_TEXT), "");
    EXPECT_EQ(Text(SE_IDC_PERCENT_TEXT), "");
    EXPECT_EQ(ListFolder(box.game), std::vector<std::string>{"list.mfm"});
    EXPECT_TRUE(ListFolder(box.tmp).empty());

    // Once the worker has ended the event is closed; a further close quits with 18 again.
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(session.cancelEvent, nullptr);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>(se::kClosedExitCode));
}

// The window's first status line is the profile's (the default game's "Extract", or another
// game's own). An installer that runs as administrator with no registry value has no game to
// work on: no worker starts, and the window keeps it.
TEST_F(ProgressDialog, TheFirstStatusIsTheProfilesAndStaysWithoutAGame) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
    const se::GameProfile elevated = ProfileWith({{se::kFieldElevated, "1"}});
    const se::GameProfile other =
        ProfileWith({{se::kFieldElevated, "1"}, {se::kTextStarting, "Starting..."}});
    for (const se::GameProfile* profile : {&elevated, &other}) {
        SCOPED_TRACE(profile->Value(se::kTextStarting));
        session.profile = profile;
        dialog = se::CreateProgressDialog(state);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(state.workerThread, nullptr);
        EXPECT_EQ(Text(SE_IDC_STATUS_TEXT), profile->Value(se::kTextStarting));
        EXPECT_EQ(Text(SE_IDC_PERCENT_TEXT), "100%");
        DestroyWindow(dialog);
        dialog = nullptr;
    }
}

TEST_F(ProgressDialog, AfterACloseDuringTheCopyTheProgramWaitsForTheGameToBePutBack) {
    // An installer copy with entries large enough that the close comes while they are copied.
    const std::string exe = box.root + "installer.exe";
    ASSERT_TRUE(CopyFileA((ExecutableFolder() + SE_INSTALLER).c_str(), exe.c_str(), FALSE));
    std::vector<Entry> entries;
    for (char c = 'a'; c <= 'f'; ++c)
        entries.push_back({std::string(1, c) + ".bin", Bytes(4000000, c)});
    ASSERT_TRUE(e2e::EmbedPayload(exe, Gzip(BuildMerge(entries), 1)));
    FreeLibrary(module);
    module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    session.profile = &DefaultProfile();
    session.instance = module;
    const std::wstring file = e2e::Widen(exe);
    session.file = file.c_str();
    WriteFileBytes(box.game + "b.bin", "the game's own b");
    const Snapshot before = TakeSnapshot(box.game);

    dialog = se::CreateProgressDialog(state);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Pump([&] { return Text(SE_IDC_STATUS_TEXT) == "Copying ...\\c.bin"; }, 60000));
    SendMessageA(dialog, WM_CLOSE, 0, 0);
    // As WinMain does once its loop has ended; the worker's display calls must not hold it up.
    se::FinishAfterClose(state);
    EXPECT_EQ(WaitForSingleObject(state.workerThread, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(LeftAsItWas(box, before));
}

TEST(LibrarySearch, SystemDirectoryOnlyWithoutChangingWhatTheUpdaterInherits) {
    // Where the system offers the System32-only search (as here) it is used alone: the
    // SetDllDirectory fallback would be inherited by the game's updater.
    EXPECT_EQ(se::RestrictLibrarySearch(), se::LibrarySearch::kSystem32Only);
}

// A status line wider than its control gives up characters from its middle for "...", never the
// file's name at its end; one that fits, or that names no file, is shown as it is.
TEST_F(ProgressDialog, AStatusLineTooWideKeepsItsFileNameWhole) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, DefaultValue(se::kFieldRegistryKey));
    const se::GameProfile elevated = ProfileWith({{se::kFieldElevated, "1"}});
    session.profile = &elevated;
    dialog = se::CreateProgressDialog(state);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(state.workerThread, nullptr);  // nothing else sets the line
    se::DialogView view(dialog, session);
    HWND control = GetDlgItem(dialog, SE_IDC_STATUS_TEXT);
    const auto width = [&](const std::string& text) {
        HDC dc = GetDC(control);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        return size.cx;
    };
    RECT area{};
    GetClientRect(control, &area);
    const struct {
        std::string line;
        std::string name;  // kept at the end; empty: shown as it is
    } cases[] = {
        {"Copying ...\\a.bin", ""},
        {"Decompressing the merge data file of a long update, with no file named", ""},
        {"Copying ...\\textures\\interface\\widescreen\\buttons\\pressed.dds", "\\pressed.dds"},
        {"Copying ...\\an_extremely_long_file_name_that_never_fits_its_line.pak",
         "\\an_extremely_long_file_name_that_never_fits_its_line.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        view.SetItemText(SE_IDC_STATUS_TEXT, c.line.c_str());
        const std::string shown = Text(SE_IDC_STATUS_TEXT);
        if (c.name.empty()) {
            EXPECT_EQ(shown, c.line);
            continue;
        }
        ASSERT_GT(width(c.line), area.right);
        const size_t dots = shown.find("...\\");
        ASSERT_NE(dots, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(dots + 3), c.name);
        EXPECT_EQ(shown.substr(0, dots), c.line.substr(0, dots));
        // As much of the beginning as fits: it fits, and one character more would not.
        if (width(c.name) + width("...") <= area.right) {
            EXPECT_LE(width(shown), area.right);
            EXPECT_GT(width(c.line.substr(0, dots + 1) + "..." + c.name), area.right);
        }
    }
}
