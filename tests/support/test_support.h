// Shared pieces of the Windows tests: a recording view, payload builders, a module that carries a
// payload resource, and per-test folders.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/game_profile.h"
#include "base/install_place.h"
#include "base/session.h"
#include "base/worker_view.h"
#include "payload/merge_format.h"
#include "tests/common/gzip.h"
#include "tests/common/merge_builder.h"
#include "worker/worker.h"

namespace test {

using Bytes = std::string;  // binary-safe
using testdata::BuildMerge;
using testdata::Entry;
using testdata::Gzip;

// The default game's profile (the one a build without a profile carries), and one of its values.
const se::GameProfile& DefaultProfile();
const char* DefaultValue(se::ProfileField field);
// The default game's profile with some values changed, read as the installer reads its resource
// (a change the profile's check refuses fails the test).
se::GameProfile ProfileWith(const std::vector<std::pair<se::ProfileField, std::string>>& changes);

// Records every view call as a line; can signal the cancel event or fault when a chosen line
// is recorded (each trigger fires once).
class RecordingView : public se::WorkerView {
  public:
    void SetBarRange(WORD minimum, WORD maximum) override;
    void SetBarPosition(int position) override;
    void SetItemText(int controlId, const char* text) override;
    void RepaintItem(int controlId) override;
    void RepaintDialog() override;
    int ShowMessage(HWND owner, const char* text, const char* caption, UINT style) override;
    void RequestClose() override;
    void SetTitle(const char* text) override;

    std::vector<std::string> calls;
    se::Session* session = nullptr;  // whose cancel event cancelOn signals
    std::string cancelOn;            // SetEvent(session->cancelEvent) right after this line
    std::string faultOn;             // an exception right after this line...
    int faultOccurrence = 1;         // ...when it is recorded for this time...
    DWORD faultCode = 0;             // ...RaiseException with this code; 0: a real access violation
    std::function<void(const std::string&)> onLine;  // called after every line
    std::vector<std::string> Boxes() const;          // the "box ..." lines only

  private:
    void Add(std::string line);
};

// A real access violation, for the fault guard.
void RaiseAccessViolation();
// An exception of any code: 0 for a real access violation, else RaiseException(code).
void RaiseFault(DWORD code);

// The dialog handle the worker is given; the recorder never touches it.
inline const HWND kDialog = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1100));

// The lines one display operation records.
std::vector<std::string> BarLines(int position);
std::vector<std::string> PercentLines(const std::string& text);
std::vector<std::string> StatusLines(const std::string& text);
std::vector<std::string> ShowProgressLines(int position, const std::string& percent,
                                           const std::string& status);
std::string FailureBox(const std::string& text);  // the worker's own failure box line
std::vector<std::string> CleanupLines();

Bytes ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const Bytes& data);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& folder);  // names, sorted; no . or ..
// Every file below a folder, by relative path ('\' between folders; a folder as "name\"), with
// its bytes: two snapshots are equal when the folder is exactly as it was.
// Printed as names, sizes and checksums.
struct Snapshot {
    std::map<std::string, Bytes> files;
    bool operator==(const Snapshot& other) const { return files == other.files; }
};
void PrintTo(const Snapshot& snapshot, std::ostream* out);
Snapshot TakeSnapshot(const std::string& folder);
void RemoveTree(const std::string& path);
std::string CurrentDirectory();  // ends in a backslash
FILETIME LastWriteTime(const std::string& path);
bool SameTime(const FILETIME& a, const se::MergeFileTime& b);
// Waits up to `seconds` for a file to disappear; true when it is gone.
bool WaitGone(const std::string& path, int seconds);
// Waits up to `seconds` for a file that another process writes to hold `lines` whole lines (it
// may exist, empty, before they are written), and returns what it holds then.
Bytes WaitForLines(const std::string& path, int lines, int seconds);

// The game's registry value: raw data of any type, or a folder path as REG_SZ. Creating the
// value creates the key.
void SetGameRegistryValue(const std::string& data, DWORD type,
                          const se::GameProfile& profile = DefaultProfile());
void SetGameInstallPath(const std::string& path, const se::GameProfile& profile = DefaultProfile());
void FileTimes(const std::string& path, FILETIME* creation, FILETIME* access, FILETIME* write);

// A fresh folder for one test below the working directory, work\<suite>.<name>\ holding tmp\,
// game\ and start\ (TMP and TEMP point at tmp\). The place's install directory is game\, which
// holds a list.mfm of the minimum version, and its start directory start\; the session has the
// default game's profile and a cancel event. Everything is undone at the end.
class Sandbox {
  public:
    // The game of `profile`, which lives longer than the sandbox.
    explicit Sandbox(const se::GameProfile& profile = DefaultProfile());
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string root, tmp, game, start;  // each ends in a backslash
    se::Session session;
    se::InstallPlace place{};

    // Makes the payload resource the worker finds: a copy of the stub DLL with type SETUP,
    // id 2000 (none when present is false), loaded as the session's module.
    void UsePayload(const Bytes& payload, bool present = true);
    // A payload resource of size 0 (UpdateResource cannot make one; the build does).
    void UseEmptyPayload();

  private:
    void LoadModule(const std::string& dll);
    HMODULE module_ = nullptr;
    std::wstring moduleFile_;  // the module's file, which the worker reads as the exe's own
    std::string oldTmp_, oldTemp_, oldDirectory_;
};

// The game's folder exactly as `game` and nothing left in the temporary folder: what every way
// out of a run that installed nothing leaves. EXPECT_TRUE(LeftAsItWas(box, before)).
::testing::AssertionResult LeftAsItWas(const Sandbox& box, const Snapshot& game);

// One whole worker run on this thread against a sandbox, with a recording view and hand-off
// steps that only record that they ran.
struct WorkerRun {
    explicit WorkerRun(Sandbox& box);
    Sandbox& box;
    RecordingView view;
    std::vector<std::string> handOff;  // "self-removal", "launch"
    std::function<void()> onLaunch;    // what the recorded updater launch also does
    // Signals the cancel event right before that checkpoint (none: never)...
    std::optional<se::Checkpoint> cancelAt;
    int cancelOccurrence = 1;     // ...waits for this time
    int allocationsLeft = -1;     // the worker's allocations that succeed; -1: all
    int mergeReadsLeft = -1;      // reads of the merge temp file that succeed; -1: all...
    bool shortMergeRead = false;  // ...then one that fails, or (true) one that reads half
    std::function<void(uint32_t)> beforeInstall;  // right before entry i goes into the game
    std::function<void(const char*, uint32_t)> journalStep;  // at each step of the game journal
    std::vector<se::Checkpoint> checkpoints;                 // the checkpoints reached, in order
    std::function<void(se::Checkpoint)> atCheckpoint;        // right before each one waits
    // The waits: none at a checkpoint, 1 ms between the tries on a held file (the program's own
    // are kept by the test of its hooks). A cancel is seen at the next checkpoint either way.
    DWORD checkpointWait = 0;
    DWORD heldRetryWait = 1;
    std::string logPath;           // the run's log (NAME.log); none when empty
    std::function<DWORD()> clock;  // the worker's milliseconds; GetTickCount when empty
    DWORD result = 1;
    void Run();
    // The recorded lines from the first one equal to `from` on.
    std::vector<std::string> From(const std::string& from) const;
};

// A symbolic link on the host's file system (Wine shows it to Windows programs as it is), made by
// the host's ln; both paths are Z: paths. True when it was made.
bool MakeUnixLink(const std::string& target, const std::string& link);
// Removes such a link itself (Wine's DeleteFile would delete what it points to).
bool RemoveUnixLink(const std::string& link);

// The folder holding the test executables (ends in a backslash).
std::string ExecutableFolder();
// An environment variable's value ("" when it is not set).
std::string EnvironmentValue(const char* name);

}  // namespace test
