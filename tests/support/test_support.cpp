/*
 * Runs the installer's worker against a throwaway game folder and records what it does, so that a
 * test can compare exact lines and bytes. A Sandbox makes the folders, points TMP and TEMP at one
 * of them and fills in the session; UsePayload or UseEmptyPayload adds the module, before the run
 * in a test that needs one. A WorkerRun then hands that session, a RecordingView and its hooks to
 * se::RunUpdate. View and hooks share the session's cancel event, so a close can be asked for at a
 * chosen line or checkpoint. The other helpers inspect and clear the files, registry values and
 * host links around a run.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "base/game_files.h"
#include "tools/watch/installer_driver.h"

namespace test {

const se::GameProfile& DefaultProfile() {
    static const se::GameProfile profile;
    return profile;
}

const char* DefaultValue(se::ProfileField field) { return DefaultProfile().Value(field); }

// Starts from the default values in field order, so that a field's number is its index, and lays
// the changes over them; a later change to the same field wins. The values are then written and
// read back as a profile. A refused profile fails the test but does not stop it, since a function
// that returns a value cannot use ASSERT.
se::GameProfile ProfileWith(const std::vector<std::pair<se::ProfileField, std::string>>& changes) {
    std::vector<std::string> values;
    for (size_t f = 0; f < se::kProfileFieldCount; ++f) {
        values.push_back(DefaultValue(static_cast<se::ProfileField>(f)));
    }
    for (const auto& [field, value] : changes) values[field] = value;
    const std::vector<uint8_t> bytes = se::WriteProfileValues(values);
    se::GameProfile profile;
    EXPECT_TRUE(se::GameProfile::Read(bytes.data(), bytes.size(), &profile));
    return profile;
}

namespace {
const char* ControlName(int id) {
    switch (id) {
        case se::kProgressBarId:
            return "bar";
        case se::kPercentTextId:
            return "percent";
        case se::kStatusTextId:
            return "status";
        default:
            return "other";
    }
}

// Capitals and no padding: 16 gives "0x10", the form FailureBox expects.
std::string Hex(UINT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}
}  // namespace

void RaiseAccessViolation() {
    // Both the pointer and what it points to are volatile, so that the compiler must load the
    // pointer and make the store, and cannot drop the write to null.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

void RaiseFault(DWORD code) {
    // Code 0 asks for a real bad write instead of a raised exception code.
    if (code == 0) {
        RaiseAccessViolation();
    } else {
        RaiseException(code, 0, 0, nullptr);
    }
}

// The line is recorded before anything acts on it, so calls also holds the line at which a close
// or a fault came. The order after that is the test's own callback, the close, then the fault.
void RecordingView::Add(std::string line) {
    calls.push_back(line);
    if (onLine) onLine(line);
    if (!cancelOn.empty() && line == cancelOn) {
        // Cleared so that the same line, shown again later, does not set the event a second time.
        cancelOn.clear();
        SetEvent(session->cancelEvent);
    }
    // The count goes down only on a matching line: with faultOccurrence 2 the first match leaves 1
    // and the second reaches 0 and faults. faultOn is cleared first because RaiseFault may not
    // come back here, and the lines shown afterwards must not fault again.
    if (!faultOn.empty() && line == faultOn && --faultOccurrence == 0) {
        faultOn.clear();
        RaiseFault(faultCode);
    }
}

void RecordingView::SetBarRange(WORD minimum, WORD maximum) {
    Add("range " + std::to_string(minimum) + " " + std::to_string(maximum));
}
void RecordingView::SetBarPosition(int position) { Add("pos " + std::to_string(position)); }
void RecordingView::SetItemText(int id, const char* text) {
    Add(std::string(ControlName(id)) + " " + text);
}
void RecordingView::RepaintItem(int id) { Add(std::string("paint ") + ControlName(id)); }
void RecordingView::RepaintDialog() { Add("paint dialog"); }
// Answers OK at once, so a run never waits for a user. The owner is recorded as a word because a
// window handle's number would mean nothing in an expected line.
int RecordingView::ShowMessage(HWND owner, const char* text, const char* caption, UINT style) {
    const std::string who = owner == kDialog ? "dialog" : owner == nullptr ? "none" : "other";
    Add("box owner=" + who + " caption=" + caption + " style=" + Hex(style) + " text=" + text);
    return IDOK;
}
void RecordingView::RequestClose() { Add("close"); }

void RecordingView::SetTitle(const char* text) { Add(std::string("title ") + text); }

std::vector<std::string> RecordingView::Boxes() const {
    std::vector<std::string> boxes;
    for (const auto& c : calls) {
        // rfind from position 0 can match only at the start, so a status text that contains "box "
        // is not taken for a message box.
        if (c.rfind("box ", 0) == 0) boxes.push_back(c);
    }
    return boxes;
}

std::vector<std::string> BarLines(int position) {
    return {"pos " + std::to_string(position), "paint bar"};
}
std::vector<std::string> PercentLines(const std::string& text) {
    return {"percent " + text, "paint percent"};
}
std::vector<std::string> StatusLines(const std::string& text) {
    return {"status " + text, "paint status"};
}
// Six lines in a fixed order, each change followed by the repaint of its control: position 50 with
// "50%" begins "pos 50", "paint bar", "percent 50%", "paint percent".
std::vector<std::string> ShowProgressLines(int position, const std::string& percent,
                                           const std::string& status) {
    std::vector<std::string> lines = BarLines(position);
    for (auto& l : PercentLines(percent)) lines.push_back(l);
    for (auto& l : StatusLines(status)) lines.push_back(l);
    return lines;
}
// Style 0x10 is MB_ICONERROR with a single OK button. The caption is the default profile's, so a
// run under a profile with another caption needs its own expected line.
std::string FailureBox(const std::string& text) {
    return std::string("box owner=dialog caption=") + DefaultValue(se::kTextCaption) +
           " style=0x10 text=" + text;
}
std::vector<std::string> CleanupLines() {
    // "percent " and "status " keep their last space: SetItemText joins the control's name, a
    // space and the now empty text.
    return {"pos 0", "percent ", "status ", "paint dialog", "close"};
}

// A file that cannot be opened and an empty one both give an empty result; use FileExists to tell
// them apart. Sharing for writing lets a test read a file while another process still has it open
// to write.
Bytes ReadFileBytes(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    Bytes data(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    if (!data.empty()) ReadFile(h, &data[0], static_cast<DWORD>(data.size()), &read, nullptr);
    CloseHandle(h);
    // Keeps only the bytes that were read, so a failed or short read leaves no padding of zeros.
    data.resize(read);
    return data;
}

bool WriteFileBytes(const std::string& path, const Bytes& data) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    // A short write counts as a failure too.
    return ok && written == data.size();
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Gives the names of files and folders alike, and an empty list for a folder that is missing.
// Sorted, because the order in which Windows finds them depends on the file system.
std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\') pattern += '\\';
    HANDLE find = FindFirstFileA((pattern + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
void AddToSnapshot(const std::string& folder, const std::string& prefix, Snapshot& out) {
    for (const std::string& name : ListFolder(folder)) {
        const std::string path = folder + "\\" + name;
        if (DirectoryExists(path)) {
            // A folder is entered under its name with a backslash and no bytes, so an empty folder
            // still shows in a comparison and cannot be mistaken for an empty file of that name.
            out.files[prefix + name + "\\"] = "";
            AddToSnapshot(path, prefix + name + "\\", out);
        } else {
            out.files[prefix + name] = ReadFileBytes(path);
        }
    }
}
}  // namespace

void PrintTo(const Snapshot& snapshot, std::ostream* out) {
    *out << "{";
    for (const auto& [name, bytes] : snapshot.files) {
        // A 32-bit FNV-1a hash, started afresh for each file, tells apart in a failure message
        // files of the same size; an empty file prints 811C9DC5. It serves the message only, as
        // the snapshot holds the bytes themselves.
        uint32_t sum = 2166136261u;
        for (unsigned char c : bytes) sum = (sum ^ c) * 16777619u;
        char hash[16];
        std::snprintf(hash, sizeof hash, "%08X", sum);
        *out << " " << name << " (" << bytes.size() << " bytes, " << hash << ")";
    }
    *out << " }";
}

::testing::AssertionResult LeftAsItWas(const Sandbox& box, const Snapshot& game) {
    const Snapshot now = TakeSnapshot(box.game);
    if (!(now == game)) {
        return ::testing::AssertionFailure()
               << "the game's folder is " << ::testing::PrintToString(now) << ", was "
               << ::testing::PrintToString(game);
    }
    // Any name left here counts, folders included. The game's folder is compared first, so when
    // both are wrong the message is about the game.
    const std::vector<std::string> left = ListFolder(box.tmp);
    if (!left.empty()) {
        return ::testing::AssertionFailure()
               << "the temporary folder holds " << ::testing::PrintToString(left);
    }
    return ::testing::AssertionSuccess();
}

Snapshot TakeSnapshot(const std::string& folder) {
    Snapshot out;
    std::string dir = folder;
    // AddToSnapshot puts in its own backslash before each name.
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    AddToSnapshot(dir, "", out);
    return out;
}

namespace {
// By wide names, so that files whose names the ANSI code page cannot write go too.
void RemoveTreeW(const std::wstring& dir) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            // Following "." or ".." would recurse without end or climb out of the tree.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = dir + L"\\" + name;
            // A host link (a test's own) is left to its test: removing it here would empty, or
            // fail on, what it points to.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTreeW(child);
            } else {
                // A read-only file cannot be deleted until that attribute is gone.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        // Closed before the folder is removed, since an open search can keep its folder in place.
        FindClose(find);
    }
    // Windows removes only an empty folder, so one that holds a skipped link stays, as do the
    // folders above it.
    RemoveDirectoryW(dir.c_str());
}
}  // namespace

void RemoveTree(const std::string& path) {
    std::string dir = path;
    if (!dir.empty() && dir.back() == '\\') dir.pop_back();
    wchar_t wide[MAX_PATH] = {};
    // A path that does not fit in MAX_PATH converts to 0 characters, and then nothing is removed.
    if (MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, wide, MAX_PATH) > 0) RemoveTreeW(wide);
}

std::string CurrentDirectory() {
    char dir[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, dir);
    std::string s = dir;
    // A drive's root already ends in a backslash; other folders come without one.
    if (s.back() != '\\') s += '\\';
    return s;
}

void FileTimes(const std::string& path, FILETIME* creation, FILETIME* access, FILETIME* write) {
    // Shares everything: the installer holds its temporary copies open for writing.
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // ASSERT leaves only this function, not the test that called it: the times then stay as the
    // caller set them, which for LastWriteTime is zero.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    GetFileTime(h, creation, access, write);
    CloseHandle(h);
}

FILETIME LastWriteTime(const std::string& path) {
    FILETIME c{}, a{}, w{};
    FileTimes(path, &c, &a, &w);
    return w;
}

bool SameTime(const FILETIME& a, const se::MergeFileTime& b) {
    return a.dwLowDateTime == b.low && a.dwHighDateTime == b.high;
}

// Looks ten times a second, so 3 seconds make at most 30 reads. Line ends are counted, so a last
// line still being written does not count. When time runs out it returns what was there, and the
// caller must check it.
Bytes WaitForLines(const std::string& path, int lines, int seconds) {
    Bytes record;
    for (int i = 0; i < seconds * 10; ++i) {
        record = ReadFileBytes(path);
        if (std::count(record.begin(), record.end(), '\n') >= lines) break;
        Sleep(100);
    }
    return record;
}

bool WaitGone(const std::string& path, int seconds) {
    for (int i = 0; i < seconds * 10 && FileExists(path); ++i) Sleep(100);
    // Looks once more, so a file that went during the last sleep counts as gone. A folder of that
    // name counts as gone too, as FileExists is false for it.
    return !FileExists(path);
}

// Writes the bytes just as given, with no terminator added, so a test can also store a value of
// another type or without its ending null. The key is under HKEY_LOCAL_MACHINE, and Sandbox does
// not put it back.
void SetGameRegistryValue(const std::string& data, DWORD type, const se::GameProfile& profile) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, profile.Value(se::kFieldRegistryKey), 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExA(key, profile.Value(se::kFieldRegistryValue), 0, type,
                       reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size())),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetGameInstallPath(const std::string& path, const se::GameProfile& profile) {
    // The null is made part of the string so that the size passed on counts it, as REG_SZ expects:
    // a path of 7 characters is stored as 8 bytes.
    SetGameRegistryValue(path + '\0', REG_SZ, profile);
}

std::string ExecutableFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string EnvironmentValue(const char* name) {
    char value[MAX_PATH] = {};
    GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

// Must be made inside a running test, whose name becomes the folder's. The profile is kept by
// address and must outlive the sandbox.
Sandbox::Sandbox(const se::GameProfile& profile) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // A parameterized test has slashes in its names, which would be read as folders:
    // "Deltas/DeltaDamage.X/0" becomes "Deltas_DeltaDamage.X_0".
    std::replace(name.begin(), name.end(), '/', '_');
    oldDirectory_ = CurrentDirectory();
    CreateDirectoryA((oldDirectory_ + "test-work").c_str(), nullptr);
    root = oldDirectory_ + "test-work\\" + name + "\\";
    // Clears what a failed run of the same test left behind.
    RemoveTree(root);
    CreateDirectoryA(root.c_str(), nullptr);
    tmp = root + "tmp\\";
    game = root + "game\\";
    start = root + "start\\";
    CreateDirectoryA(tmp.c_str(), nullptr);
    CreateDirectoryA(game.c_str(), nullptr);
    CreateDirectoryA(start.c_str(), nullptr);
    oldTmp_ = EnvironmentValue("TMP");
    oldTemp_ = EnvironmentValue("TEMP");
    SetEnvironmentVariableA("TMP", tmp.c_str());
    SetEnvironmentVariableA("TEMP", tmp.c_str());
    std::strcpy(place.installDirectory, game.c_str());
    std::strcpy(place.startDirectory, start.c_str());
    WriteFileBytes(game + profile.Value(se::kFieldMarker),
                   std::string(profile.Value(se::kFieldMinimumVersion)) + "\r\n");
    session.profile = &profile;
    // Manual reset and not yet set: once a close is asked for, it stays asked for at every later
    // wait.
    session.cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Sandbox::~Sandbox() {
    CloseHandle(session.cancelEvent);
    // The module goes before the tree, because payload.dll lies in root and cannot be deleted
    // while it is mapped. The current directory is put back for the same reason: a folder in use
    // as such cannot be removed.
    if (module_ != nullptr) FreeLibrary(module_);
    SetEnvironmentVariableA("TMP", oldTmp_.c_str());
    SetEnvironmentVariableA("TEMP", oldTemp_.c_str());
    SetCurrentDirectoryA(oldDirectory_.c_str());
    // After a failure the folder is kept, so that its files can be looked at.
    if (!::testing::Test::HasFailure()) RemoveTree(root);
}

// The payload goes into a copy of the stub, so the stub beside the tests stays as built for the
// next one. With present false the copy is loaded with no payload added.
void Sandbox::UsePayload(const Bytes& payload, bool present) {
    const std::string dll = root + "payload.dll";
    ASSERT_TRUE(CopyFileA((ExecutableFolder() + SE_PAYLOAD_STUB).c_str(), dll.c_str(), FALSE));
    if (present) ASSERT_TRUE(e2e::EmbedPayload(dll, payload));
    LoadModule(dll);
}

void Sandbox::UseEmptyPayload() { LoadModule(ExecutableFolder() + SE_EMPTY_PAYLOAD_STUB); }

void Sandbox::LoadModule(const std::string& dll) {
    // Mapped as data: its resources can be read, but its DllMain does not run.
    module_ = LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
    session.instance = module_;
    moduleFile_ = e2e::Widen(dll);
    // Points into the member moduleFile_, not a local string, so the path lasts as long as the
    // sandbox.
    session.file = moduleFile_.c_str();
}

std::string UnixPath(const std::string& path) {
    // "Z:\home\a\" becomes "/home/a", and the root "Z:\" stays "/".
    std::string unix = path.substr(2);  // Wine maps the host's root to Z:
    std::replace(unix.begin(), unix.end(), '\\', '/');
    while (unix.size() > 1 && unix.back() == '/') unix.pop_back();
    return unix;
}

namespace {

// Runs one of the host's programs (Wine starts host programs too) with two path arguments, then
// waits until `path` exists (or not): Wine does not report a host program's end.
bool RunOnHost(const char* program, const std::string& arguments, const std::string& path,
               bool exists) {
    std::string command = std::string(program) + " " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::string exe = std::string("Z:\\bin\\") + program;
    if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // FindFirstFile fails on a name that ends in a backslash.
    std::string name = path;
    while (!name.empty() && name.back() == '\\') name.pop_back();
    for (int i = 0; i < 1500; ++i) {  // up to 30 s on a busy machine
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA(name.c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        if ((find != INVALID_HANDLE_VALUE) == exists) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

bool MakeUnixLink(const std::string& target, const std::string& link) {
    // Only paths on Z: can be turned into host paths; others are refused before a program is
    // started.
    if (target.rfind("Z:", 0) != 0 || link.rfind("Z:", 0) != 0) return false;
    // With -n an existing link to a folder is itself replaced; without it ln would follow the link
    // and put the new one inside that folder.
    return RunOnHost("ln", "-sfn \"" + UnixPath(target) + "\" \"" + UnixPath(link) + "\"", link,
                     true);
}

bool RemoveUnixLink(const std::string& link) {
    if (link.rfind("Z:", 0) != 0) return false;
    // There is no -r, and UnixPath drops a trailing slash, so rm takes the link itself and not
    // what it points to.
    return RunOnHost("rm", "-f \"" + UnixPath(link) + "\"", link, false);
}

WorkerRun::WorkerRun(Sandbox& sandbox) : box(sandbox) { view.session = &box.session; }

void WorkerRun::Run() {
    se::WorkerHooks hooks;
    // The hooks are lambdas without captures, so each gets back to this run through the context.
    hooks.context = this;
    hooks.checkpointWait = checkpointWait;
    hooks.heldRetryWait = heldRetryWait;
    hooks.logPath = logPath.empty() ? nullptr : logPath.c_str();
    hooks.startSelfRemoval = [](void* c, const se::GameProfile&) {
        static_cast<WorkerRun*>(c)->handOff.push_back("self-removal");
    };
    hooks.launchUpdater = [](void* c, const se::InstallPlace&, const se::GameProfile&) {
        auto* run = static_cast<WorkerRun*>(c);
        run->handOff.push_back("launch");
        if (run->onLaunch) run->onLaunch();
    };
    hooks.allocate = [](void* c, UINT flags, SIZE_T bytes) -> HLOCAL {
        auto* run = static_cast<WorkerRun*>(c);
        // A negative count never fails. With 2, two allocations succeed and the third and all
        // later ones return null.
        if (run->allocationsLeft == 0) return nullptr;
        if (run->allocationsLeft > 0) --run->allocationsLeft;
        return LocalAlloc(flags, bytes);
    };
    hooks.readMerge = [](void* c, HANDLE file, void* buffer, DWORD bytes, DWORD* read) -> BOOL {
        auto* run = static_cast<WorkerRun*>(c);
        // Counts like allocationsLeft. Once it is at 0, a read either fails with ERROR_READ_FAULT
        // or, with shortMergeRead, succeeds with at most half of what was asked: 4096 bytes become
        // 2048.
        if (run->mergeReadsLeft != 0) {
            if (run->mergeReadsLeft > 0) --run->mergeReadsLeft;
            return ReadFile(file, buffer, bytes, read, nullptr);
        }
        if (!run->shortMergeRead) {
            *read = 0;
            SetLastError(ERROR_READ_FAULT);
            return FALSE;
        }
        return ReadFile(file, buffer, bytes / 2, read, nullptr);
    };
    hooks.beforeCheckpoint = [](void* c, se::Checkpoint checkpoint) {
        auto* run = static_cast<WorkerRun*>(c);
        run->checkpoints.push_back(checkpoint);
        if (run->atCheckpoint) run->atCheckpoint(checkpoint);
        // With cancelOccurrence 2 the second arrival at cancelAt sets the event. Later arrivals
        // take the count below 0 and do not match again. The test's own callback has run by then,
        // so it sees the checkpoint before the close.
        if (checkpoint == run->cancelAt && --run->cancelOccurrence == 0) {
            SetEvent(run->box.session.cancelEvent);
        }
    };
    hooks.beforeInstall = [](void* c, uint32_t entry) {
        auto* run = static_cast<WorkerRun*>(c);
        if (run->beforeInstall) run->beforeInstall(entry);
    };
    hooks.journalStep = [](void* c, const char* step, uint32_t entry) {
        auto* run = static_cast<WorkerRun*>(c);
        if (run->journalStep) run->journalStep(step, entry);
    };
    // Set only when the test supplies a clock; otherwise the hook keeps its default.
    if (clock) hooks.clock = [](void* c) { return static_cast<WorkerRun*>(c)->clock(); };
    result = se::RunUpdate(view, kDialog, box.session, box.place, hooks);
}

// The calls from the first line equal to `from` to the end, or none when that line was never
// recorded.
std::vector<std::string> WorkerRun::From(const std::string& from) const {
    auto it = std::find(view.calls.begin(), view.calls.end(), from);
    return std::vector<std::string>(it, view.calls.end());
}

}  // namespace test
