// The real SelfExtractor.exe under Wine (the build of this tree), with a real window, the
// prefix's registry, a game folder and a stand-in updater: what a player sees, and what is left
// on the player's machine after every way out of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/single_instance.h"
#include "base/exit_codes.h"
#include "base/game_files.h"
#include "game/game.h"
#include "handoff/handoff.h"
#include "payload/game_profile_format.h"
#include "payload/limits.h"
#include "payload/payload_version.h"
#include "payload/sha256.h"
#include "tests/common/code_like.h"
#include "tests/common/journal_builder.h"
#include "tests/common/patch_builder.h"
#include "tests/support/test_support.h"
#include "tools/watch/installer_driver.h"
#include "worker/worker.h"

using namespace test;
using e2e::Widen;

namespace {

bool FileExistsW(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

using Boxes = std::vector<std::pair<std::string, std::string>>;  // caption, text

// The installer under test: the tree's, or the one SE_INSTALLER_UNDER_TEST names (an exe written
// into this folder by mkpayload build for another profile).
std::string InstallerUnderTest() {
    const std::string named = EnvironmentValue("SE_INSTALLER_UNDER_TEST");
    return named.empty() ? SE_INSTALLER : named;
}

// The pausing installer of the same profile (SE_PAUSING_UNDER_TEST with SE_INSTALLER_UNDER_TEST).
std::string PausingInstaller() {
    const std::string named = EnvironmentValue("SE_PAUSING_UNDER_TEST");
    return named.empty() ? "SelfExtractorPausing.exe" : named;
}

// The texts and names the cases expect are the installer's own: its profile, read from its file
// when a case first asks.
const se::GameProfile& Profile() {
    static const se::GameProfile profile = [] {
        se::GameProfile read;
        const std::string path = ExecutableFolder() + InstallerUnderTest();
        HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        EXPECT_NE(module, nullptr) << path;
        if (module != nullptr) {
            EXPECT_TRUE(se::LoadGameProfile(module, &read)) << path;
            FreeLibrary(module);
        }
        return read;
    }();
    return profile;
}
const char* Value(se::ProfileField field) { return Profile().Value(field); }
const se::GameOptions& Options() { return Profile().options(); }

// A run that went to its end: it started, ended by itself, and with exit code 0 (the updater
// started, or no window could be made); the first box it showed, if any, says why not.
void ExpectHandedOver(const e2e::InstallerRun& run) {
    ASSERT_TRUE(run.started) << "CreateProcess: error " << run.startError;
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0u) << (run.boxes.empty() ? "" : run.boxes[0].text);
}

// A run the installer refused: it ended by itself with the closed-window exit code, after exactly
// these boxes.
void ExpectRefused(const e2e::InstallerRun& run, const Boxes& boxes) {
    ASSERT_TRUE(run.started) << "CreateProcess: error " << run.startError;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(se::kClosedExitCode));
    ASSERT_EQ(run.boxes.size(), boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(run.boxes[i].caption, boxes[i].first);
        EXPECT_EQ(run.boxes[i].text, boxes[i].second);
    }
}

// The pausing installer's pause for as long as this lives: at the journal step `step`
// ("staging:1") it creates the file `paused`, and then waits until `resume` exists (with no
// resume file: until it is killed).
class PauseAt {
  public:
    PauseAt(const char* step, const std::string& paused, const std::string& resume = "") {
        DeleteFileA(paused.c_str());
        if (!resume.empty()) DeleteFileA(resume.c_str());
        SetEnvironmentVariableA("SE_PAUSE_AT", step);
        SetEnvironmentVariableA("SE_PAUSED", paused.c_str());
        SetEnvironmentVariableA("SE_RESUME", resume.empty() ? nullptr : resume.c_str());
    }
    ~PauseAt() {
        for (const char* name : {"SE_PAUSE_AT", "SE_PAUSED", "SE_RESUME"}) {
            SetEnvironmentVariableA(name, nullptr);
        }
    }
    PauseAt(const PauseAt&) = delete;
    PauseAt& operator=(const PauseAt&) = delete;
};

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        download = box.root + "download\\";
        CreateDirectoryA(download.c_str(), nullptr);
        exe = download + "SelfExtractor.exe";
        SetGameInstallPath(box.game.substr(0, box.game.size() - 1), Profile());
        ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                              (box.game + Value(se::kFieldUpdater)).c_str(), FALSE));
    }
    void TearDown() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, Value(se::kFieldRegistryKey)); }

    // A copy of the built installer carrying `payload` (or no dialog template at all).
    // Without the dialog, every other resource goes too and only the payload is put back.
    void Prepare(const Bytes& payload, bool withDialog = true,
                 const std::string& installer = InstallerUnderTest()) {
        ASSERT_TRUE(CopyFileA((ExecutableFolder() + installer).c_str(), exe.c_str(), FALSE));
        ASSERT_TRUE(e2e::EmbedPayload(exe, payload, /*replaceAll=*/!withDialog));
    }

    e2e::InstallerRun Run(
        std::function<bool(const std::string&, const std::string&)> closeWhen = nullptr,
        bool pressEscapeAndEnter = false) {
        e2e::RunOptions options;
        options.exe = exe;
        options.directory = box.start;
        options.closeWhen = std::move(closeWhen);
        options.pressEscapeAndEnter = pressEscapeAndEnter;
        return e2e::RunInstaller(options);
    }

    // A run of the pausing installer carrying `payload`, killed once it reaches the journal step
    // `step` ("done:1", "undo:0").
    e2e::InstallerRun RunKilledAt(const Bytes& payload, const char* step) {
        Prepare(payload, true, PausingInstaller());
        const std::string paused = box.root + "paused.txt";
        const PauseAt pause(step, paused);
        e2e::RunOptions options;
        options.exe = exe;
        options.directory = box.start;
        options.killWhen = [&] { return FileExists(paused); };
        return e2e::RunInstaller(options);
    }

    // A run of the pausing installer carrying `payload`, held at the journal step `step` until
    // the driver's close has been taken, then let go: the close is seen at the next checkpoint,
    // whatever the checkpoints' wait.
    e2e::InstallerRun RunClosedAt(const Bytes& payload, const char* step) {
        Prepare(payload, true, PausingInstaller());
        const std::string paused = box.root + "paused.txt", resume = box.root + "resume.txt";
        const PauseAt pause(step, paused, resume);
        e2e::RunOptions options;
        options.exe = exe;
        options.directory = box.start;
        options.closeWhen = [&](const std::string&, const std::string&) {
            return FileExists(paused);
        };
        options.afterClose = [&] { WriteFileBytes(resume, ""); };
        return e2e::RunInstaller(options);
    }

    // Waits for the updater's record, then returns the folder it ran in. The updater runs on
    // after the installer's process has ended; under emulation its start takes seconds.
    // The record is read once it is whole: the updater may have created it and not yet written.
    std::string UpdaterRanIn() {
        const Bytes record = WaitForLines(box.game + "updater-ran.txt", 2, 60);
        return record.substr(0, record.find('\n'));
    }

    // Waits for the updater's record and removes it, once the updater has let go of it (it may
    // still be writing it when the record first appears).
    void RemoveUpdaterRecord() {
        UpdaterRanIn();
        const std::string record = box.game + "updater-ran.txt";
        for (int i = 0; i < 300 && FileExists(record) && !DeleteFileA(record.c_str()); ++i) {
            Sleep(100);
        }
    }

    Sandbox box{Profile()};
    std::string download, exe;
};

std::vector<Entry> GameFiles() {
    std::vector<Entry> entries = {{"update.dat", std::string(300000, 'u')},
                                  {"data\\maps.dat", "maps"}};
    entries[1].lastWrite = {0x12345678, 0x01C80000};
    return entries;
}

}  // namespace

TEST_F(Installer, SuccessfulRunInstallsHandsOverAndRemovesItself) {
    // data\maps.dat goes into the game's data\ folder; the temporary folder has no data\ of
    // its own, and the files other programs keep there stay as they are.
    const auto entries = GameFiles();
    Prepare(Gzip(BuildMerge(entries)));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.tmp + "update.dat", "another program's file");
    const Snapshot temp = TakeSnapshot(box.tmp);

    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(run.sawDialog);
    for (const Entry& e : entries) {
        EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data) << e.name;
        EXPECT_TRUE(SameTime(LastWriteTime(box.game + e.name), e.lastWrite)) << e.name;
    }
    EXPECT_EQ(TakeSnapshot(box.tmp), temp);
    EXPECT_EQ(UpdaterRanIn(), box.game.substr(0, box.game.size() - 1));
    // The script was written in the current directory and removed the installer and itself.
    EXPECT_TRUE(WaitGone(exe, 30));
    EXPECT_TRUE(WaitGone(box.start + "DelExe.bat", 30));
}

// The game's values an exe carries are checked where they are used: an exe edited in place (a
// download whose signature, if any, is then broken) whose values would start another program,
// show stack bytes or name a log folder "..", is refused at start with the damaged-data box (the
// default game's texts: the edited ones are not trusted), nothing written, no updater started.
TEST_F(Installer, AnExeWhoseGameValuesWereEditedIsRefusedAtStart) {
    const Bytes payload = Gzip(BuildMerge({{"a.txt", "x"}}));
    const Snapshot before = TakeSnapshot(box.game);
    const struct {
        se::ProfileField field;
        const char* value;
    } edits[] = {{se::kFieldUpdater, "..\\pwn.exe"},
                 {se::kFieldMarker, "C:\\Windows\\win.ini"},
                 {se::kFieldLogName, ".."},
                 {se::kFieldCheckpointWait, "4294967295"},
                 {se::kTextCopying, "%s%s%s%s%s%s%s"},
                 {se::kTextInUse, "%n"}};
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.value);
        std::vector<std::string> values;
        for (size_t f = 0; f < se::kProfileFieldCount; ++f)
            values.push_back(Value(static_cast<se::ProfileField>(f)));
        values[edit.field] = edit.value;
        const std::vector<uint8_t> blob = se::WriteProfileValues(values);
        Prepare(payload);
        ASSERT_TRUE(e2e::ReplaceResource(exe, se::kProfileResourceType, se::kGameValuesResourceId,
                                         Bytes(blob.begin(), blob.end())));
        ExpectRefused(Run(), {{se::DefaultProfileValue(se::kFieldTitle),
                               se::DefaultProfileValue(se::kTextDamaged)}});
        EXPECT_TRUE(LeftAsItWas(box, before));
        EXPECT_FALSE(FileExists(box.game + "updater-ran.txt"));
    }
}

// What the game's profile sets, as a player meets it (the build's profile, the default game's
// or the example's): the gate's texts, the boxes' caption, the folders an entry needs (made, and
// removed again by a close, when the profile lets the installer make them; else the copy fails
// with nothing left), and the removal (on cmd's command line, no script, for an elevated exe).
TEST_F(Installer, WhatTheProfileSetsIsWhatThePlayerMeets) {
    DeleteFileA((box.game + Value(se::kFieldMarker)).c_str());
    WriteFileBytes(box.game + Value(se::kFieldMarker), "19990101");
    Prepare(Gzip(BuildMerge({{"a.txt", "x"}})));
    const char first[] = {Value(se::kFieldMinimumVersion)[0], ' ', '>', ' ', '1', '\0'};
    Boxes refusal = {{Value(se::kTextGateCaption), Value(se::kFieldTooOld)}};
    if (Options().versionTestBox)
        refusal.insert(refusal.begin(), {Value(se::kTextComparisonCaption), first});
    ExpectRefused(Run(), refusal);
    DeleteFileA((box.game + Value(se::kFieldMarker)).c_str());
    // An installer that runs as administrator takes the game's folder from the registry alone:
    // without the value it has nowhere to install (and its window stays idle), so the missing
    // marker is met only by a standard one, which falls back to the folder it was started in.
    if (!Options().runsElevated) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, Value(se::kFieldRegistryKey));
        ExpectRefused(Run(), {{Value(se::kTextGateCaption), Value(se::kFieldMarkerMissing)}});
    }
    SetGameInstallPath(box.game.substr(0, box.game.size() - 1), Profile());
    WriteFileBytes(box.game + Value(se::kFieldMarker),
                   std::string(Value(se::kFieldMinimumVersion)) + "\r\n");
    Prepare(Gzip(BuildMerge({{"a.txt", "x"}, {"nul.txt", "y"}})));
    ExpectRefused(Run(), {{Value(se::kTextCaption), Value(se::kTextBadName)}});

    const std::vector<Entry> entries = {
        {"a.txt", "new a"}, {"newdir\\deeper\\b.dat", "new b"}, {"z.bin", Bytes(8000000, 'z')}};
    Prepare(Gzip(BuildMerge(entries), 1));
    WriteFileBytes(box.game + "a.txt", "the game's own a");
    const Snapshot game = TakeSnapshot(box.game);
    if (!Options().createFolders) {
        char text[600];
        std::snprintf(text, sizeof text, Value(se::kTextCopyEntry), "newdir\\deeper\\b.dat");
        ExpectRefused(Run(), {{Value(se::kTextCaption), text}});
        EXPECT_EQ(TakeSnapshot(box.game), game);
        return;
    }
    // Closed while z.bin goes in: b.dat and its two folders were in, and go again, with the
    // profile's wait at the checkpoints as with the default one.
    const e2e::InstallerRun closed = RunClosedAt(Gzip(BuildMerge(entries), 1), "staging:2");
    ASSERT_TRUE(closed.sawCloseTaken);
    ASSERT_TRUE(closed.finished);
    // Held there, the dialog showed the profile's status line for z.bin.
    char copying[600];
    ASSERT_TRUE(Profile().Fill(copying, se::kTextCopying, {"z.bin"}));
    EXPECT_NE(std::find(closed.statuses.begin(), closed.statuses.end(), copying),
              closed.statuses.end());
    EXPECT_EQ(closed.exitCode, static_cast<DWORD>(se::kClosedExitCode));
    EXPECT_TRUE(closed.boxes.empty());
    EXPECT_EQ(TakeSnapshot(box.game), game);
    EXPECT_EQ(GetFileAttributesA((box.game + "newdir").c_str()), INVALID_FILE_ATTRIBUTES);

    const Bytes payload = Gzip(BuildMerge(entries), 1);
    Prepare(payload);
    char logFolder[MAX_PATH] = {};
    GetEnvironmentVariableA("LOCALAPPDATA", logFolder, MAX_PATH);
    const std::string log = std::string(logFolder) + "\\" + Value(se::kFieldLogName) + "\\" +
                            Value(se::kFieldLogName) + ".log";
    DeleteFileA(log.c_str());
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    for (const Entry& e : entries) EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data) << e.name;
    // The profile's log, where a support page can name it, names every file installed.
    EXPECT_EQ(FileExists(log), Options().runLog) << log;
    if (Options().runLog) {
        const std::string text = ReadFileBytes(log);
        for (const Entry& e : entries) {
            EXPECT_NE(text.find("installed " + e.name + " ("), std::string::npos) << text;
        }
        // What support matches with the release: the installer's version, the payload's SHA-256
        // (as mkpayload list --json reports it), the game's marker against the minimum.
        char hex[2 * se::kSha256Size + 1];
        se::Sha256HexOf(payload.data(), payload.size(), hex);
        for (const std::string& line :
             {std::string("Self-Extractor " SE_VERSION ", "),
              "payload: " + std::to_string(payload.size()) + " bytes in the image, SHA-256 " + hex,
              "version gate: " + box.game + Value(se::kFieldMarker) + " begins \"" +
                  Value(se::kFieldMinimumVersion) + "\", the update's minimum is " +
                  Value(se::kFieldMinimumVersion) + ": passes",
              std::string("the update: whole files, 3 entries")}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        }
    }
    bool sawScript = false;
    for (int i = 0; i < 300 && FileExists(exe); ++i) {
        sawScript = sawScript || FileExists(box.start + se::kScriptName);
        Sleep(100);
    }
    EXPECT_FALSE(FileExists(exe));
    EXPECT_FALSE(Options().runsElevated && sawScript);
    RemoveUpdaterRecord();
}

TEST_F(Installer, EscapeAndEnterDoNotStopTheWork) {
    Prepare(Gzip(BuildMerge({{"a.txt", "data"}})));
    const e2e::InstallerRun run = Run(nullptr, /*pressEscapeAndEnter=*/true);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "data");
}

TEST_F(Installer, NoGameOrAGameTooOldIsRefusedBeforeAnythingIsWritten) {
    // With no registry value and no list.mfm the folder the installer was started in (a download
    // folder) would be taken for the game's: the player's files there with the payload's names
    // must stay as they are.
    struct Case {
        const char* label;
        bool registry;
        const char* marker;  // null: no list.mfm anywhere
        Boxes boxes;
    };
    const Case cases[] = {
        {"too_low",
         true,
         "20050101",
         {{Value(se::kTextComparisonCaption), "6 > 5"},
          {Value(se::kTextGateCaption), Value(se::kFieldTooOld)}}},
        {"no_game_at_all",
         false,
         nullptr,
         {{Value(se::kTextGateCaption), Value(se::kFieldMarkerMissing)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA((box.game + "list.mfm").c_str());
        if (c.marker) WriteFileBytes(box.game + "list.mfm", c.marker);
        if (!c.registry) RegDeleteKeyA(HKEY_LOCAL_MACHINE, Value(se::kFieldRegistryKey));
        WriteFileBytes(box.game + "a.txt", "the game's own a");
        WriteFileBytes(box.start + "a.txt", "the player's own a");
        Prepare(Gzip(BuildMerge({{"a.txt", "new data"}})));
        const Snapshot game = TakeSnapshot(box.game), start = TakeSnapshot(box.start);
        const e2e::InstallerRun run = Run();
        ExpectRefused(run, c.boxes);
        for (const e2e::SeenBox& b : run.boxes) EXPECT_FALSE(b.owned);
        EXPECT_EQ(TakeSnapshot(box.game), game);
        EXPECT_EQ(TakeSnapshot(box.start), start);
        EXPECT_TRUE(ListFolder(box.tmp).empty());
        EXPECT_TRUE(FileExists(exe));
    }
}

// The update of the build's large-payload.gz (tests/e2e/make_large_payload.py): three entries of
// 360 MiB, more than a 32-bit process could hold at once, each a repeated 4093-byte pattern.
TEST_F(Installer, AnUpdateOfMoreThanOneGiBInstallsInMemoryThatDoesNotGrowWithIt) {
    constexpr uint32_t kEntries = 3, kSize = 360u << 20, kPeriod = 4093;
    Prepare(ReadFileBytes(ExecutableFolder() + "large-payload.gz"));
    e2e::RunOptions options;
    options.exe = exe;
    options.directory = box.start;
    options.timeoutMs = 40 * 60 * 1000;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    // The merge data file, the temporary copies and the game's files go through one block: the
    // run's private memory stays far below the update's size.
    RecordProperty("peak_private_bytes", std::to_string(run.peakPrivateBytes));
    std::printf("peak private bytes %llu, working set %llu\n",
                static_cast<unsigned long long>(run.peakPrivateBytes),
                static_cast<unsigned long long>(run.peakWorkingSet));
    EXPECT_LT(run.peakPrivateBytes, SIZE_T{64} << 20);
    std::vector<char> block(1 << 20);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const std::string name = box.game + "large" + std::to_string(i) + ".bin";
        std::FILE* f = std::fopen(name.c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        uint64_t offset = 0, wrong = 0;
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
            for (size_t k = 0; k < n; ++k, ++offset) {
                const auto expected = static_cast<char>(((offset % kPeriod) * 131 + i * 17) & 0xFF);
                if (block[k] != expected) ++wrong;
            }
        }
        std::fclose(f);
        EXPECT_EQ(offset, kSize) << name;
        EXPECT_EQ(wrong, 0u) << name;
        DeleteFileA(name.c_str());
    }
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST_F(Installer, DamagedPayloadIsReportedAndNothingIsInstalled) {
    Bytes payload = Gzip(BuildMerge({{"a.txt", std::string(50000, 'a') + "tail"}}));
    payload[payload.size() - 6] ^= 0x40;  // the CRC no longer matches
    Prepare(payload);
    const e2e::InstallerRun run = Run();
    ExpectRefused(run, {{Value(se::kTextCaption), Value(se::kTextDecompress)}});
    for (const e2e::SeenBox& b : run.boxes) EXPECT_TRUE(b.owned);
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST_F(Installer, CloseDuringAnyStageLeavesTheGameAndTheTemporaryFolderAsTheyWere) {
    // Large entries make each stage take a while; the close comes in the middle of one. Game
    // files that the update replaces are put back, new ones removed. A payload of whole files is
    // unpacked as it is extracted; a patch (of whole files here) is unpacked first, on its own.
    std::vector<Entry> entries;
    std::vector<testdata::PatchEntry> patchEntries;
    for (char c = 'a'; c <= 'f'; ++c) {
        entries.push_back({std::string(1, c) + ".bin", Bytes(8000000, c)});
        patchEntries.push_back(
            {entries.back().name, se::EntryKind::kWhole, "", entries.back().data});
    }
    const Bytes whole = Gzip(BuildMerge(entries), 1),
                patch = Gzip(testdata::BuildPatch(patchEntries), 1);
    WriteFileBytes(box.game + "b.bin", "the game's own b");
    WriteFileBytes(box.tmp + "a.bin", "another program's file");
    const Snapshot game = TakeSnapshot(box.game), temp = TakeSnapshot(box.tmp);
    for (const char* status : {"Decompress merge data file...", "Extracting file information...",
                               "Copying ...\\b.bin", "Copying ...\\e.bin"}) {
        SCOPED_TRACE(status);
        const std::string wanted = status;
        Prepare(wanted == "Decompress merge data file..." ? patch : whole);
        // The extraction's status line is the payload stage's too: wait for a percentage.
        const bool extraction = wanted == "Extracting file information...";
        const e2e::InstallerRun run = Run([&](const std::string& s, const std::string& percent) {
            return s == wanted && (!extraction || percent == "33%");
        });
        ASSERT_TRUE(run.finished);
        ASSERT_TRUE(run.closedByDriver);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(se::kClosedExitCode));
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(TakeSnapshot(box.game), game);
        EXPECT_EQ(TakeSnapshot(box.tmp), temp);
        EXPECT_FALSE(FileExists(box.game + "updater-ran.txt"));
    }
}

TEST_F(Installer, AFullGameDiskKeepsEveryGameFileByteForByte) {
    char small[MAX_PATH] = {};
    GetEnvironmentVariableA("SE_SMALL_DISK", small, MAX_PATH);
    if (*small == '\0') GTEST_SKIP() << "SE_SMALL_DISK not set (scripts/test.sh mounts one)";
    const std::string game = std::string(small) + "e2e-game\\",
                      filler = std::string(small) + "filler";
    RemoveTree(game);
    DeleteFileA(filler.c_str());
    CreateDirectoryA(game.c_str(), nullptr);
    SetGameInstallPath(game.substr(0, game.size() - 1), Profile());
    WriteFileBytes(game + "list.mfm", "20060305");
    WriteFileBytes(game + "a.bin", Bytes(3000, 'o'));
    WriteFileBytes(game + "c.bin", "the game's own c");
    // a.bin goes in (it fits); b.bin does not; c.bin is never reached.
    Prepare(Gzip(BuildMerge(
        {{"a.bin", Bytes(2000, 'a')}, {"b.bin", Bytes(700000, 'b')}, {"c.bin", Bytes(10, 'c')}})));
    const auto fill = [&] {
        ULARGE_INTEGER available{}, total{}, free{};
        if (GetDiskFreeSpaceExA(small, &available, &total, &free)) {
            WriteFileBytes(filler, Bytes(available.QuadPart - 400000, 'f'));
        }
    };
    const Snapshot before = TakeSnapshot(game);

    // Full before the run: refused at once, with what the update needs and where.
    fill();
    const e2e::InstallerRun refused = Run();
    const Snapshot afterRefusal = TakeSnapshot(game);
    DeleteFileA(filler.c_str());
    ASSERT_TRUE(refused.finished);
    ASSERT_EQ(refused.boxes.size(), 1u);
    EXPECT_EQ(
        refused.boxes[0].text.rfind("Not enough disk space: the update needs 1 MB free on the "
                                    "disk of " +
                                        game + ",",
                                    0),
        0u)
        << refused.boxes[0].text;
    EXPECT_EQ(afterRefusal, before);

    // Filled by someone else once the run is under way: the copy fails, the game is put back.
    bool filled = false;
    const e2e::InstallerRun run = Run([&](const std::string& status, const std::string& percent) {
        if (!filled && status == "Extracting file information..." && percent == "33%") {
            fill();
            filled = true;
        }
        return false;
    });
    const Snapshot after = TakeSnapshot(game);
    RemoveTree(game);
    DeleteFileA(filler.c_str());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(se::kClosedExitCode));
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text,
              "Fail to copy b.bin into the game folder, extracting process aborted!");
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_EQ(after, before);
}

TEST_F(Installer, WithoutADialogTemplateItWarnsAndEndsWithZero) {
    Prepare(Gzip(BuildMerge({{"a.txt", "x"}})), /*withDialog=*/false);
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_FALSE(run.sawDialog);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, "Self-Extractor");
    EXPECT_EQ(run.boxes[0].text, "Fail to start self-extract program!");
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
}

TEST_F(Installer, LoadsNoDllFromItsOwnFolderOrTheCurrentOne) {
    // Wine prefers its built-in comctl32; "native first" for this program makes it take a DLL
    // of that name from the program's folder, as Windows would for a DLL that is not a known
    // system one. A plain LoadLibraryA("comctl32.dll") then loads the planted copy (checked by
    // hand); the installer must not.
    const char* overrides = "Software\\Wine\\AppDefaults\\SelfExtractor.exe\\DllOverrides";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, overrides, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "comctl32", 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"), 15);
    RegCloseKey(key);
    const std::string planted = ExecutableFolder() + "planted\\comctl32.dll";
    ASSERT_TRUE(CopyFileA(planted.c_str(), (download + "comctl32.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(planted.c_str(), (box.start + "comctl32.dll").c_str(), FALSE));
    Prepare(Gzip(BuildMerge({{"a.txt", "data"}})));
    const e2e::InstallerRun run = Run();
    RegDeleteKeyA(HKEY_CURRENT_USER, overrides);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.sawDialog);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "data");
    EXPECT_FALSE(FileExists(download + "planted-dll-loaded.txt"));
    EXPECT_FALSE(FileExists(box.start + "planted-dll-loaded.txt"));
}

TEST_F(Installer, ProgramsPlantedBesideTheInstallerNeverRun) {
    // The installer started in its download folder, which holds ping.exe, ping.com, ping.bat and
    // ping.cmd. The completion box stays up a few seconds (no update.bin), so the removal script
    // waits between tries at least once.
    DeleteFileA((box.game + "update.bin").c_str());
    const std::string planted = ExecutableFolder() + "planted\\planted_program.exe";
    ASSERT_TRUE(CopyFileA(planted.c_str(), (download + "ping.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(planted.c_str(), (download + "ping.com").c_str(), FALSE));
    for (const char* script : {"ping.bat", "ping.cmd"}) {
        WriteFileBytes(download + script, "@echo off\r\necho ran > planted-ran.txt\r\n");
    }
    Prepare(Gzip(BuildMerge({{"a.txt", "data"}})));
    e2e::RunOptions options;
    options.exe = exe;
    options.directory = download;
    options.boxAnswerDelayMs = 3000;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, Value(se::kTextCompletion));
    EXPECT_TRUE(WaitGone(exe, 30));
    EXPECT_TRUE(WaitGone(download + "DelExe.bat", 30));
    EXPECT_FALSE(FileExists(download + "planted-ran.txt"));
    EXPECT_EQ(ListFolder(download),
              (std::vector<std::string>{"ping.bat", "ping.cmd", "ping.com", "ping.exe"}));
}

TEST_F(Installer, NamesTheCodePageCannotWriteRemoveExactlyTheInstaller) {
    // A Korean installer name on a Western system, in a plain folder and in a Korean-named one,
    // beside two other two-letter programs: the installer goes, nothing else does.
    struct Case {
        const char* label;
        std::wstring folder, name;
    };
    const Case cases[] = {
        {"korean_installer_name", L"download", L"\uC124\uCE58.exe"},
        {"korean_folder_name", L"\uB2E4\uC6B4\uB85C\uB4DC", L"SelfExtractor.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA((box.game + "updater-ran.txt").c_str());
        const std::wstring folder = Widen(box.root) + c.folder + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        Prepare(Gzip(BuildMerge({{"a.txt", "data"}})));
        const std::wstring installer = folder + c.name;
        ASSERT_TRUE(MoveFileExW(Widen(exe).c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
        for (const wchar_t* other : {L"ab.exe", L"xy.exe"}) {
            ASSERT_TRUE(CopyFileW(installer.c_str(), (folder + other).c_str(), FALSE));
        }
        e2e::RunOptions options;
        options.exeWide = installer;
        options.directoryWide = folder;
        const e2e::InstallerRun run = e2e::RunInstaller(options);
        ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
        EXPECT_FALSE(UpdaterRanIn().empty());
        for (int i = 0; i < 300 && FileExistsW(installer); ++i) Sleep(100);
        for (int i = 0; i < 100 && FileExistsW(folder + L"DelExe.bat"); ++i) Sleep(100);
        EXPECT_FALSE(FileExistsW(installer));
        EXPECT_FALSE(FileExistsW(folder + L"DelExe.bat"));
        EXPECT_TRUE(FileExistsW(folder + L"ab.exe"));
        EXPECT_TRUE(FileExistsW(folder + L"xy.exe"));
    }
}

TEST_F(Installer, NamesWindowsWouldNotKeepAreRefusedWithNothingWritten) {
    // One name of each kind the rule refuses, in a payload whose other entries are fine.
    struct Case {
        const char* label;
        std::vector<Entry> entries;
        const char* message;
    };
    const Case cases[] = {
        {"device", {{"a.txt", "x"}, {"nul.txt", "y"}}, Value(se::kTextBadName)},
        {"trailing_dot", {{"a.txt", "x"}, {"update.bin.", "y"}}, Value(se::kTextBadName)},
        {"trailing_space", {{"a.txt", "x"}, {"readme.txt ", "y"}}, Value(se::kTextBadName)},
        {"dots_only_folder", {{"a.txt", "x"}, {"...\\x", "y"}}, Value(se::kTextBadName)},
        {"forbidden_character", {{"a.txt", "x"}, {"a?.txt", "y"}}, Value(se::kTextBadName)},
        {"control_byte", {{"a.txt", "x"}, {"a\x07.txt", "y"}}, Value(se::kTextBadName)},
        {"case_twins", {{"a.txt", "x"}, {"A.TXT", "y"}}, Value(se::kTextDuplicateName)},
    };
    const Snapshot game = TakeSnapshot(box.game), start = TakeSnapshot(box.start);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Prepare(Gzip(BuildMerge(c.entries)));
        ExpectRefused(Run(), {{Value(se::kTextCaption), c.message}});
        EXPECT_EQ(TakeSnapshot(box.game), game);
        EXPECT_EQ(TakeSnapshot(box.start), start);
        EXPECT_TRUE(ListFolder(box.tmp).empty());
    }
}

TEST_F(Installer, ASecondInstallerLeavesTheFirstToFinish) {
    // While the first one is held in the middle of its copy, a second one starts against the same
    // game: it says so and ends with 18, touching nothing; the first, let go, finishes as if alone.
    std::vector<Entry> entries;
    for (char c = 'a'; c <= 'd'; ++c)
        entries.push_back({std::string(1, c) + ".bin", Bytes(600000, c)});
    const Bytes payload = Gzip(BuildMerge(entries), 1);
    Prepare(payload);
    const std::string second = download + "second.exe";
    ASSERT_TRUE(CopyFileA(exe.c_str(), second.c_str(), FALSE));
    Prepare(payload, true, PausingInstaller());
    const std::string paused = box.root + "paused.txt", resume = box.root + "resume.txt";
    e2e::InstallerRun secondRun, firstRun;
    {
        const PauseAt pause("staging:1", paused, resume);
        firstRun = Run([&](const std::string&, const std::string&) {
            if (!FileExists(paused) || secondRun.started) return false;
            e2e::RunOptions options;
            options.exe = second;
            options.directory = box.start;
            secondRun = e2e::RunInstaller(options);
            WriteFileBytes(resume, "");
            return false;
        });
    }
    ExpectRefused(secondRun, {{Value(se::kTextCaption), Value(se::kTextAnotherInstance)}});
    EXPECT_FALSE(secondRun.sawDialog);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(firstRun));
    EXPECT_TRUE(firstRun.boxes.empty());
    for (const Entry& e : entries)
        EXPECT_TRUE(ReadFileBytes(box.game + e.name) == e.data) << e.name;
    EXPECT_TRUE(FileExists(second));  // it never got as far as a removal script
}

TEST_F(Installer, SignedInstallerRunsAsBuilt) {
    // tests/sign/sign_test.sh signs a copy of the built installer and names it here; the file
    // runs as it is, with the payload it was built with (examples/sample-patch).
    char signedExe[MAX_PATH] = {};
    if (GetEnvironmentVariableA("SE_SIGNED_INSTALLER", signedExe, MAX_PATH) == 0) {
        GTEST_SKIP() << "SE_SIGNED_INSTALLER not set (tests/sign/sign_test.sh sets it)";
    }
    ASSERT_TRUE(CopyFileA(signedExe, exe.c_str(), FALSE));
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(ReadFileBytes(box.game + "patchnotes.txt").size(), 108u);
    EXPECT_EQ(ReadFileBytes(box.game + "update.dat").size(), 48000u);
    EXPECT_TRUE(WaitGone(exe, 30));
}

TEST_F(Installer, KoreanSystemInstallsCodePage949NamesAndShowsTheKoreanBoxes) {
    // tests/e2e/korean_system.sh runs this with a Korean locale, so that Wine's ANSI and OEM
    // code pages are 949, as on the players' systems.
    char korean[8] = {};
    if (GetEnvironmentVariableA("SE_KOREAN_SYSTEM", korean, sizeof korean) == 0) {
        GTEST_SKIP() << "SE_KOREAN_SYSTEM not set (tests/e2e/korean_system.sh sets it)";
    }
    ASSERT_EQ(GetACP(), 949u);
    // "update" and "map" in Hangul, as the players' code page writes them.
    const std::string update = "\xBE\xF7\xB5\xA5\xC0\xCC\xC6\xAE.dat", map = "data\\\xB8\xCA.dat";
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    Prepare(Gzip(BuildMerge({{update, "new"}, {map, "map"}})));
    // The installer itself has a Korean name too ("setup"), beside another two-letter program.
    const std::wstring installer = Widen(download) + L"\uC124\uCE58.exe";
    ASSERT_TRUE(MoveFileExW(Widen(exe).c_str(), installer.c_str(), MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(CopyFileW(installer.c_str(), (Widen(download) + L"ab.exe").c_str(), FALSE));
    e2e::RunOptions options;
    options.exeWide = installer;
    options.directory = download;
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(FileExistsW(Widen(box.game) + L"\uC5C5\uB370\uC774\uD2B8.dat"));
    EXPECT_TRUE(FileExistsW(Widen(box.game) + L"data\\\uB9F5.dat"));
    EXPECT_EQ(ReadFileBytes(box.game + update), "new");
    for (int i = 0; i < 300 && FileExistsW(installer); ++i) Sleep(100);
    EXPECT_FALSE(FileExistsW(installer));
    EXPECT_TRUE(FileExistsW(Widen(download) + L"ab.exe"));

    // The two refusals, read back from the boxes as the code page 949 bytes they are.
    struct Case {
        const char* marker;
        Boxes boxes;
    };
    const Case cases[] = {
        {"20050101",
         {{Value(se::kTextComparisonCaption), "6 > 5"},
          {Value(se::kTextGateCaption), Value(se::kFieldTooOld)}}},
        {nullptr, {{Value(se::kTextGateCaption), Value(se::kFieldMarkerMissing)}}},
    };
    for (const Case& c : cases) {
        DeleteFileA((box.game + "list.mfm").c_str());
        if (c.marker) WriteFileBytes(box.game + "list.mfm", c.marker);
        Prepare(Gzip(BuildMerge({{"a.txt", "x"}})));
        ExpectRefused(Run(), c.boxes);
    }
    WriteFileBytes(box.game + "list.mfm", "20060305\r\n");
    if (EnvironmentValue("SE_INSTALLER_UNDER_TEST").empty()) return;

    // The Korean game's profile (tests/e2e/korean-game.json) puts the values of its texts in its
    // own order: the game's file before the update's name, the name by its name.
    const auto ansi = [](const wchar_t* text) {
        char bytes[512] = {};
        WideCharToMultiByte(949, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
        return std::string(bytes);
    };
    const std::string longName = "gamedata_longname.dat";
    WriteFileBytes(box.game + longName, "the game's");
    char shortPath[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameA((box.game + longName).c_str(), shortPath, MAX_PATH), 0u);
    const std::string alias = std::strrchr(shortPath, '\\') + 1;
    ASSERT_NE(alias, longName);
    Prepare(Gzip(BuildMerge({{alias, "short"}})));
    // "The game's FILE is reached by the update's ALIAS. The update stops here."
    ExpectRefused(Run(),
                  {{Value(se::kTextCaption),
                    ansi(L"\uAC8C\uC784\uC758 ") + longName +
                        ansi(L" \uD30C\uC77C\uC744 \uC5C5\uB370\uC774\uD2B8\uC758 ") + alias +
                        ansi(L" \uC774(\uAC00) \uAC00\uB9AC\uD0B5\uB2C8\uB2E4. "
                             L"\uC5C5\uB370\uC774\uD2B8\uB97C \uBA48\uCDA5\uB2C8\uB2E4.")}});
    DeleteFileA((box.game + longName).c_str());

    // A status line too long for the window loses its middle, never the file's name; held
    // while that file goes in, then closed.
    const std::string folder = "data\\textures\\interface\\widescreen\\buttons\\";
    for (size_t at = 0; (at = folder.find('\\', at + 1)) != std::string::npos;) {
        CreateDirectoryA((box.game + folder.substr(0, at)).c_str(), nullptr);
    }
    const Snapshot before = TakeSnapshot(box.game);
    const e2e::InstallerRun closed = RunClosedAt(
        Gzip(BuildMerge({{"a.dat", "a"}, {folder + "pressed.dds", "dds"}})), "staging:1");
    ASSERT_TRUE(closed.sawCloseTaken);
    const std::string installing = ansi(L"\uC124\uCE58 \uC911: ");  // "Installing: "
    // Its beginning, "...", and the name: "\xBC\xB3...\\pressed.dds" in a window this narrow.
    const std::string line = installing + folder + "pressed.dds";
    const auto shortened = [&](const std::string& status) {
        const size_t dots = status.find("...\\pressed.dds");
        return dots != std::string::npos && dots > 0 && dots + 15 == status.size() &&
               line.compare(0, dots, status, 0, dots) == 0;
    };
    EXPECT_TRUE(std::any_of(closed.statuses.begin(), closed.statuses.end(), shortened));
    EXPECT_EQ(closed.exitCode, static_cast<DWORD>(se::kClosedExitCode));
    EXPECT_EQ(TakeSnapshot(box.game), before);
}

// A run killed at any instant of its game journal (as a power cut or the task manager would end
// it) is settled by the next run: the game as it was before the killed run, then updated. The
// update replaces a file and the game's marker, adds one, and adds one in a folder.
TEST_F(Installer, ARunKilledAtAnyInstantIsSettledByTheNextRun) {
    const std::vector<Entry> update = {{"a.bin", "new a"},
                                       {"b.bin", "new b, added"},
                                       {"data\\c.bin", "new c, in a folder"},
                                       {"list.mfm", "20070101\r\n"}};
    const Bytes payload = Gzip(BuildMerge(update));
    struct Case {
        std::string pauseAt;    // the step to kill it at
        bool closedFirst;       // the player closed the window once entry 2 was in
        bool duringExtraction;  // killed while the entries are extracted, before any is in
    };
    // Killed once three of the four temporary copies are made, then at each step of the journal.
    std::vector<Case> cases = {{"extracted:2", false, true}};
    for (int entry = 0; entry < 4; ++entry) {
        for (const std::string step : {"staging", "aside", "swapping", "done"}) {
            const bool replaces = entry == 0 || entry == 3;
            if (step == "aside" && !replaces) continue;  // nothing to set aside
            cases.push_back({step + ":" + std::to_string(entry), false, false});
        }
    }
    cases.push_back({"commit:4", false, false});
    // Closed once entry 2 is in, then killed while the run puts the game back.
    cases.push_back({"restore:1", true, false});
    const std::string paused = box.root + "paused.txt", resume = box.root + "resume.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseAt);
        RemoveTree(box.game);
        CreateDirectoryA(box.game.c_str(), nullptr);
        CreateDirectoryA((box.game + "data").c_str(), nullptr);
        WriteFileBytes(box.game + "list.mfm", "20060305\r\n");
        WriteFileBytes(box.game + "a.bin", "the game's own a");
        ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                              (box.game + "update.bin").c_str(), FALSE));
        const Snapshot before = TakeSnapshot(box.game), temp = TakeSnapshot(box.tmp);

        Prepare(payload, true, PausingInstaller());
        std::optional<PauseAt> pause;
        pause.emplace((c.closedFirst ? "done:2 " + c.pauseAt : c.pauseAt).c_str(), paused,
                      c.closedFirst ? resume : "");
        const auto pausedAt = [&](const std::string& step) {
            return ReadFileBytes(paused) == step;
        };
        e2e::RunOptions options;
        options.exe = exe;
        options.directory = box.start;
        options.closeWhen = [&](const std::string&, const std::string&) {
            return c.closedFirst && pausedAt("done:2");
        };
        options.afterClose = [&] { WriteFileBytes(resume, ""); };
        options.killWhen = [&] { return pausedAt(c.pauseAt); };
        const e2e::InstallerRun killed = e2e::RunInstaller(options);
        pause.reset();
        ASSERT_TRUE(killed.killedByDriver);
        // Killed before its first change in the game's folder, a run has no journal there: the
        // next one has nothing to restore (it removes the killed run's private folder).
        EXPECT_EQ(FileExists(box.game + se::kJournalName), !c.duringExtraction);
        if (c.duringExtraction) {
            EXPECT_EQ(TakeSnapshot(box.game), before);
        }
        // Every file the game had kept its name through the kill.
        for (const auto& [name, data] : before.files) {
            EXPECT_NE(GetFileAttributesA((box.game + name).c_str()), INVALID_FILE_ATTRIBUTES)
                << name;
        }

        Prepare(payload);
        const e2e::InstallerRun next = Run();
        ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(next));
        EXPECT_TRUE(next.boxes.empty());
        RemoveUpdaterRecord();
        Snapshot expected = before;
        for (const Entry& e : update) expected.files[e.name] = e.data;
        EXPECT_EQ(TakeSnapshot(box.game), expected);
        EXPECT_EQ(TakeSnapshot(box.tmp), temp);
        WaitGone(exe, 30);
    }
}

// A settle killed for real, twice over: a run killed with a file in, then the next run killed
// while it puts that file back, then a third run settles what is left and installs.
TEST_F(Installer, ASettleKilledEndToEndIsFinishedByTheNextRun) {
    WriteFileBytes(box.game + "a.bin", "the game's own a");
    const Snapshot before = TakeSnapshot(box.game);
    const std::vector<Entry> update = {{"a.bin", "new a"}, {"b.bin", "new b"}};
    for (const char* pauseAt : {"done:1", "undo:0"}) {
        SCOPED_TRACE(pauseAt);
        ASSERT_TRUE(RunKilledAt(Gzip(BuildMerge(update)), pauseAt).killedByDriver);
    }
    Prepare(Gzip(BuildMerge(update)));
    const e2e::InstallerRun next = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(next));
    EXPECT_TRUE(next.boxes.empty());
    RemoveUpdaterRecord();
    Snapshot expected = before;
    for (const Entry& e : update) expected.files[e.name] = e.data;
    EXPECT_TRUE(LeftAsItWas(box, expected));
}

// A game marker and an updater planted beside the installer in the folder it is started in: an
// installer that runs as administrator never uses them (the registry's game is updated and its
// own updater runs); a standard one keeps the specified order, where that folder wins.
TEST_F(Installer, AMarkerAndUpdaterPlantedBesideTheInstallerAreUsedOnlyByAStandardOne) {
    WriteFileBytes(box.start + Value(se::kFieldMarker),
                   std::string(Value(se::kFieldMinimumVersion)) + "\r\n");
    ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                          (box.start + Value(se::kFieldUpdater)).c_str(), FALSE));
    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}})));
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    const std::string used = Options().runsElevated ? box.game : box.start;
    const std::string unused = Options().runsElevated ? box.start : box.game;
    EXPECT_EQ(ReadFileBytes(used + "a.txt"), "new a");
    EXPECT_FALSE(FileExists(unused + "a.txt"));
    const Bytes record = WaitForLines(used + "updater-ran.txt", 2, 60);
    EXPECT_EQ(record.substr(0, record.find('\n')), used.substr(0, used.size() - 1));
    EXPECT_FALSE(FileExists(unused + "updater-ran.txt"));
    for (int i = 0; i < 300 && FileExists(used + "updater-ran.txt") &&
                    !DeleteFileA((used + "updater-ran.txt").c_str());
         ++i) {
        Sleep(100);
    }
}

// The shipped program against what someone else put around the game (the host's symbolic links,
// which Wine shows as they are): nothing outside the game's folder changes.
TEST_F(Installer, NothingOutsideTheGameIsTouchedThroughLinksOrForeignJournals) {
    const std::string outside = box.root + "outside\\";
    for (const char* link : {"linkdir", se::kJournalName})
        ASSERT_TRUE(RemoveUnixLink(box.game + link));
    CreateDirectoryA(outside.c_str(), nullptr);
    WriteFileBytes(outside + "victim.txt", "not the game's");
    const Bytes foreignJournal = testdata::BuildJournal(
        box.game, {{"a.txt", se::JournalState::kDone}, {"keep.txt", se::JournalState::kDone}});
    WriteFileBytes(outside + se::kJournalName, foreignJournal);
    ASSERT_TRUE(MakeUnixLink(outside, box.game + "linkdir"));
    const Snapshot outsideBefore = TakeSnapshot(outside);

    // A payload entry through a folder link: refused before anything is written.
    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}, {"linkdir\\victim.txt", "through a link"}})));
    char text[600];
    std::snprintf(text, sizeof text, Value(se::kTextThroughLink), "linkdir\\victim.txt");
    ExpectRefused(Run(), {{Value(se::kTextCaption), text}});
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
    EXPECT_EQ(TakeSnapshot(outside), outsideBefore);

    // A journal that is a link to a file outside: not followed, the run stops and says why.
    ASSERT_TRUE(MakeUnixLink(outside + se::kJournalName, box.game + se::kJournalName));
    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}})));
    ExpectRefused(Run(), {{Value(se::kTextCaption), Value(se::kTextJournalLink)}});
    EXPECT_EQ(TakeSnapshot(outside), outsideBefore);
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
    ASSERT_TRUE(RemoveUnixLink(box.game + se::kJournalName));

    // A journal in the folder the installer was started in, while the game is elsewhere: not this
    // run's; the start folder stays as it was, the game is updated.
    WriteFileBytes(box.start + "keep.txt", "mine");
    WriteFileBytes(box.start + se::kJournalName,
                   testdata::BuildJournal(box.start, {{"keep.txt", se::JournalState::kDone}}));
    const Snapshot start = TakeSnapshot(box.start);
    // Held right before its first file goes in, another program tries to change the temporary
    // copies.
    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}, {"b.txt", Bytes(3000000, 'b')}})), true,
            PausingInstaller());
    const std::string paused = box.root + "paused.txt", resume = box.root + "resume.txt";
    std::optional<PauseAt> pause;
    pause.emplace("staging:0", paused, resume);
    std::vector<std::string> changed;
    bool tried = false;
    const e2e::InstallerRun run = Run([&](const std::string&, const std::string&) {
        if (tried || !FileExists(paused)) return false;
        tried = true;
        // The copies, 256 to a folder of the private folder.
        std::vector<std::string> copies;
        for (const std::string& folder : ListFolder(box.tmp)) {
            for (const std::string& inner : ListFolder(box.tmp + folder + "\\")) {
                const std::string path = box.tmp + folder + "\\" + inner + "\\";
                if (!DirectoryExists(path)) continue;
                for (const std::string& name : ListFolder(path)) copies.push_back(path + name);
            }
        }
        EXPECT_EQ(copies.size(), 2u);
        for (const std::string& copy : copies) {
            HANDLE writer = CreateFileA(copy.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            if (writer != INVALID_HANDLE_VALUE) {
                WriteFile(writer, "swapped", 7, nullptr, nullptr);
                CloseHandle(writer);
                changed.push_back(copy);
            }
        }
        WriteFileBytes(resume, "");
        return false;
    });
    pause.reset();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(tried);
    EXPECT_TRUE(changed.empty()) << changed[0];
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
    EXPECT_TRUE(ReadFileBytes(box.game + "b.txt") == Bytes(3000000, 'b'));
    // The removal script the installer writes there deletes itself.
    EXPECT_TRUE(WaitGone(box.start + se::kScriptName, 30));
    EXPECT_EQ(TakeSnapshot(box.start), start);
    EXPECT_EQ(TakeSnapshot(outside), outsideBefore);
    RemoveUpdaterRecord();
    EXPECT_TRUE(RemoveUnixLink(box.game + "linkdir"));
}

// A kill followed by another installer for the same game: the killed run's changes go, then the
// other update goes in.
TEST_F(Installer, AKilledRunIsSettledByAnotherInstallerToo) {
    WriteFileBytes(box.game + "a.bin", "the game's own a");
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    const Snapshot before = TakeSnapshot(box.game);
    const Bytes first =
        Gzip(BuildMerge({{"a.bin", "first a"}, {"b.bin", "first b"}, {"data\\c.bin", "c"}}));
    ASSERT_TRUE(RunKilledAt(first, "swapping:2").killedByDriver);

    Prepare(Gzip(BuildMerge({{"a.bin", "second a"}, {"d.bin", "second d"}})));
    const e2e::InstallerRun next = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(next));
    RemoveUpdaterRecord();
    Snapshot expected = before;
    expected.files["a.bin"] = "second a";
    expected.files["d.bin"] = "second d";
    EXPECT_TRUE(LeftAsItWas(box, expected));
}

// The game running from its own exe, which the update replaces: the run stops before anything is
// written, naming the file.
TEST_F(Installer, AGameFileInUseByARunningProgramStopsTheRunFirst) {
    const std::string game = box.game + "game.exe";
    ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sleeper.exe").c_str(), game.c_str(), FALSE));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    ASSERT_TRUE(CreateProcessA(game.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                               box.game.c_str(), &startup, &running));
    Prepare(Gzip(BuildMerge({{"a.bin", "new a"}, {"game.exe", "a new game"}})));
    const Snapshot before = TakeSnapshot(box.game);
    const e2e::InstallerRun run = Run();
    TerminateProcess(running.hProcess, 0);
    WaitForSingleObject(running.hProcess, INFINITE);
    CloseHandle(running.hProcess);
    CloseHandle(running.hThread);
    ExpectRefused(run, {{Value(se::kTextCaption),
                         "game.exe is in use by another program: close the game and "
                         "start the update again, extracting process aborted!"}});
    EXPECT_TRUE(LeftAsItWas(box, before));
}

namespace {

// Version N-1 of a game's pack file and version N: records edited in place, some inserted, some
// appended.
std::string PackFile(bool next) {
    std::string out;
    for (int i = 0; i < 6000; ++i) {
        char record[64];
        std::snprintf(record, sizeof record, "record %06d of the pack, a line of game data %06d\n",
                      next && i % 700 == 5 ? i + 1 : i, i * 7);
        out += record;
        if (next && i == 3000) out += "a record inserted in the middle of version N\n";
    }
    return next ? out + "records appended by version N\n" : out;
}

// Version N-1 of the game's code and version N, where a function moved to the end: every call
// across it changed. `seed` 5: game.dll's, 6: engine.dll's, 7: render.dll's.
std::string CodeFile(bool next, uint32_t seed = 5) {
    const testdata::Program program = testdata::MakeProgram(300, seed);
    std::vector<size_t> order(program.bodies.size());
    for (size_t f = 0; f < order.size(); ++f) order[f] = f;
    if (next) std::rotate(order.begin() + 100, order.begin() + 101, order.end());
    const std::vector<uint8_t> code = testdata::Link(program, order);
    return std::string(code.begin(), code.end());
}

// A patch from N-1 to N: a delta (VCDIFF), a new file, an empty file, the deletion of a file
// whose folder the new version no longer has, the deletion of a file the player changed, a
// difference delta, a coded difference delta and an LZ delta.
std::vector<testdata::PatchEntry> PatchToN(bool carriesWhole = false) {
    using se::EntryKind;
    testdata::PatchEntry engine{"engine.dll",       EntryKind::kKindedDeltas,
                                CodeFile(false, 6), CodeFile(true, 6),
                                carriesWhole,       0};
    engine.deltaKinds = {se::DeltaKind::kCodedDifference};
    testdata::PatchEntry render{"render.dll",       EntryKind::kKindedDeltas,
                                CodeFile(false, 7), CodeFile(true, 7),
                                carriesWhole,       0};
    render.deltaKinds = {se::DeltaKind::kLz};
    return {
        {"data\\pack.dat", EntryKind::kDelta, PackFile(false), PackFile(true), carriesWhole, 0},
        {"old\\gone.txt", EntryKind::kDeletion, "gone in version N", "", false, 1},
        {"added.txt", EntryKind::kWhole, "", "added by version N", false, 0},
        {"empty.txt", EntryKind::kWhole, "", "", false, 0},
        {"keep.txt", EntryKind::kDeletion, "keep.txt of version N-1", "", false, 0},
        {"game.dll", EntryKind::kKindedDeltas, CodeFile(false), CodeFile(true), carriesWhole, 0},
        engine,
        render};
}

// The game's folder emptied and given back its marker and updater, as a run's box first has it;
// false when the updater cannot be copied.
bool ResetGameFolder(const std::string& game) {
    RemoveTree(game);
    CreateDirectoryA(game.c_str(), nullptr);
    WriteFileBytes(game + "list.mfm", "20060305\r\n");
    return CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                     (game + Value(se::kFieldUpdater)).c_str(), FALSE) != FALSE;
}

// The game at version N-1, with a keep.txt the player changed and a file the patch leaves alone.
void WriteVersionBefore(const std::string& game) {
    CreateDirectoryA((game + "data").c_str(), nullptr);
    CreateDirectoryA((game + "old").c_str(), nullptr);
    WriteFileBytes(game + "data\\pack.dat", PackFile(false));
    WriteFileBytes(game + "old\\gone.txt", "gone in version N");
    WriteFileBytes(game + "keep.txt", "keep.txt as the player changed it");
    WriteFileBytes(game + "same.txt", "the same in both versions");
    WriteFileBytes(game + "game.dll", CodeFile(false));
    WriteFileBytes(game + "engine.dll", CodeFile(false, 6));
    WriteFileBytes(game + "render.dll", CodeFile(false, 7));
}

// What the game's folder holds at version N, from what it held at N-1.
Snapshot VersionAfter(Snapshot before) {
    before.files["data\\pack.dat"] = PackFile(true);
    before.files["added.txt"] = "added by version N";
    before.files["empty.txt"] = "";
    before.files["game.dll"] = CodeFile(true);
    before.files["engine.dll"] = CodeFile(true, 6);
    before.files["render.dll"] = CodeFile(true, 7);
    before.files.erase("old\\gone.txt");
    before.files.erase("old\\");
    return before;
}

}  // namespace

TEST_F(Installer, APatchInstallsVersionNOverNMinus1ByteForByte) {
    WriteVersionBefore(box.game);
    const Snapshot before = TakeSnapshot(box.game), temp = TakeSnapshot(box.tmp);
    Prepare(Gzip(testdata::BuildPatch(PatchToN())));
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(run.boxes.empty());
    RemoveUpdaterRecord();
    // The delta rebuilt, the new files in, the old version's file and its folder gone, the
    // player's changed file kept, no side file and no journal left.
    EXPECT_EQ(TakeSnapshot(box.game), VersionAfter(before));
    EXPECT_EQ(TakeSnapshot(box.tmp), temp);
    WaitGone(exe, 30);

    // The same patch again finds version N: nothing to do, nothing changed.
    Prepare(Gzip(testdata::BuildPatch(PatchToN())));
    const e2e::InstallerRun again = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(again));
    RemoveUpdaterRecord();
    EXPECT_EQ(TakeSnapshot(box.game), VersionAfter(before));
    WaitGone(exe, 30);
}

TEST_F(Installer, APatchForAnotherVersionIsRefusedUnlessItCarriesTheWholeFile) {
    WriteVersionBefore(box.game);
    WriteFileBytes(box.game + "data\\pack.dat", PackFile(false) + "modded by the player\n");
    WriteFileBytes(box.game + "game.dll", CodeFile(false) + "patched by the player");
    const Snapshot before = TakeSnapshot(box.game);
    Prepare(Gzip(testdata::BuildPatch(PatchToN())));
    ExpectRefused(Run(), {{Value(se::kTextCaption),
                           "data\\pack.dat in the game's folder is not the version this update "
                           "was made for, extracting process aborted!"}});
    EXPECT_TRUE(LeftAsItWas(box, before));

    Prepare(Gzip(testdata::BuildPatch(PatchToN(/*carriesWhole=*/true))));
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    RemoveUpdaterRecord();
    EXPECT_EQ(TakeSnapshot(box.game), VersionAfter(before));
    WaitGone(exe, 30);
}

TEST_F(Installer, ADamagedDeltaIsRefusedWithNothingWritten) {
    WriteVersionBefore(box.game);
    const Snapshot before = TakeSnapshot(box.game);
    // A COPY's address moved: the delta still decodes, to another file than version N.
    Prepare(Gzip(testdata::BuildPatch(
        PatchToN(), [](std::string& delta) { delta[delta.size() - 1] ^= 0x01; })));
    ExpectRefused(Run(), {{Value(se::kTextCaption), Value(se::kTextDamaged)}});
    EXPECT_TRUE(LeftAsItWas(box, before));

    // The difference delta alone damaged: a byte it carries changed, then its last window cut
    // short; then the coded one alone, then the LZ one alone: a coded byte changed, then cut
    // short.
    for (const auto damage : {+[](std::string& delta) {
                                  if (delta.rfind("SEDF", 0) == 0) delta[delta.size() - 1] ^= 0x01;
                              },
                              +[](std::string& delta) {
                                  if (delta.rfind("SEDF", 0) == 0) delta.resize(delta.size() - 10);
                              },
                              +[](std::string& delta) {
                                  if (delta.rfind("SEDZ", 0) == 0) delta[delta.size() / 2] ^= 0x01;
                              },
                              +[](std::string& delta) {
                                  if (delta.rfind("SEDZ", 0) == 0) delta.resize(delta.size() - 10);
                              },
                              +[](std::string& delta) {
                                  if (delta.rfind("SEDL", 0) == 0) delta[delta.size() / 2] ^= 0x01;
                              },
                              +[](std::string& delta) {
                                  if (delta.rfind("SEDL", 0) == 0) delta.resize(delta.size() - 10);
                              }}) {
        Prepare(Gzip(testdata::BuildPatch(PatchToN(), damage)));
        ExpectRefused(Run(), {{Value(se::kTextCaption), Value(se::kTextDamaged)}});
        EXPECT_TRUE(LeftAsItWas(box, before));
    }
}

TEST_F(Installer, APatchKilledWhileRebuildingOrDeletingIsSettledByTheNextRun) {
    const Bytes payload = Gzip(testdata::BuildPatch(PatchToN()));
    const std::string paused = box.root + "paused.txt";
    for (const char* step : {"rebuilding:0", "aside:1", "swapping:1", "done:1", "rebuilding:5",
                             "rebuilding:6", "rebuilding:7", "commit:8"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(ResetGameFolder(box.game));
        WriteVersionBefore(box.game);
        const Snapshot before = TakeSnapshot(box.game), temp = TakeSnapshot(box.tmp);
        const e2e::InstallerRun killed = RunKilledAt(payload, step);
        ASSERT_TRUE(killed.killedByDriver)
            << killed.exitCode << (killed.boxes.empty() ? "" : killed.boxes[0].text);

        Prepare(payload);
        const e2e::InstallerRun next = Run();
        ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(next));
        EXPECT_TRUE(next.boxes.empty());
        RemoveUpdaterRecord();
        EXPECT_EQ(TakeSnapshot(box.game), VersionAfter(before));
        EXPECT_EQ(TakeSnapshot(box.tmp), temp);
        WaitGone(exe, 30);
    }
}

namespace {

// Version K of three (K = 1, 2, 3) of a game whose one patch brings any of them to version 4:
// the pack changed in every release, a config changed once, a file 3 no longer has, a file 2
// added.
std::string PackOfVersion(int k) {
    std::string out;
    for (int i = 0; i < 5000; ++i) {
        char record[64];
        std::snprintf(record, sizeof record, "record %06d, changed in release %d\n", i,
                      i % (600 + k) == 7 ? k : 0);
        out += record;
    }
    return out;
}

void WriteReleaseOf(const std::string& game, int k) {
    CreateDirectoryA((game + "data").c_str(), nullptr);
    WriteFileBytes(game + "data\\pack.dat", PackOfVersion(k));
    WriteFileBytes(game + "config.txt", k == 1 ? "config of release 1" : "config of release 2");
    if (k < 3) WriteFileBytes(game + "data\\old.txt", k == 1 ? "old of 1" : "old of 2");
    if (k > 1) WriteFileBytes(game + "data\\late.txt", "added by release 2");
}

std::vector<testdata::PatchEntry> PatchToRelease4() {
    using se::EntryKind;
    std::vector<testdata::PatchEntry> patch = {
        {"config.txt", EntryKind::kDelta, "config of release 1", "config of release 2", false, 0},
        {"data\\late.txt", EntryKind::kWhole, "", "added by release 2", false, 0},
        {"data\\old.txt", EntryKind::kDeletions, "old of 1", "", false, 0, -1, {"old of 2"}},
        {"data\\pack.dat",
         EntryKind::kDeltas,
         PackOfVersion(1),
         PackOfVersion(4),
         false,
         0,
         -1,
         {PackOfVersion(2), PackOfVersion(3)}},
        {"data\\new.txt", EntryKind::kWhole, "", "new in release 4", false, 0}};
    return patch;
}

}  // namespace

// One patch made from three releases installs over a game at any of them, byte for byte: each
// file's delta chosen by what the player has, a deletion made whichever release's content the
// file has, a file already as the new release has it left alone. A game at none of them is
// refused with nothing written.
TEST_F(Installer, OnePatchBringsAGameAtAnyOfThreeReleasesToTheNextByteForByte) {
    const Bytes payload = Gzip(testdata::BuildPatch(PatchToRelease4()));
    Snapshot release4;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("release " + std::to_string(k));
        ASSERT_TRUE(ResetGameFolder(box.game));
        WriteReleaseOf(box.game, k);
        Prepare(payload);
        const e2e::InstallerRun run = Run();
        ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
        EXPECT_TRUE(run.boxes.empty());
        RemoveUpdaterRecord();
        const Snapshot after = TakeSnapshot(box.game);
        EXPECT_EQ(after.files.at("data\\pack.dat"), PackOfVersion(4));
        EXPECT_EQ(after.files.count("data\\old.txt"), 0u);
        if (k == 1) {
            release4 = after;
        } else {
            EXPECT_EQ(after, release4);
        }
        WaitGone(exe, 30);
    }
    WriteFileBytes(box.game + "data\\pack.dat", PackOfVersion(4) + "a record of the player's\n");
    WriteFileBytes(box.game + "config.txt", "config of release 1");
    const Snapshot before = TakeSnapshot(box.game);
    Prepare(payload);
    ExpectRefused(Run(), {{Value(se::kTextCaption),
                           "data\\pack.dat in the game's folder is not the version this update "
                           "was made for, extracting process aborted!"}});
    EXPECT_TRUE(LeftAsItWas(box, before));
}

// A folder renamed in the new version, and a file copied: the moved file is rebuilt from the file
// at its old name, which the same patch deletes (and its folder with it); the copy from the file
// it copies, which stays as it is. A second run finds the new version.
TEST_F(Installer, AMovedFileIsRebuiltFromItsOldNameWhileThatNameIsDeleted) {
    const std::string panel = PackFile(false), shared = "the picture both names show";
    const std::string panel2 = panel + "a line the new version adds\n";
    using se::EntryKind;
    std::vector<testdata::PatchEntry> patch = {
        {"textures\\interface\\panel.png", EntryKind::kDeltas, panel, panel2, false, 0},
        {"textures\\ui\\panel.png", EntryKind::kDeletion, panel, "", false, 1},
        {"textures\\copy.png", EntryKind::kDeltas, shared, shared, false, 0},
        {"textures\\shared.png", EntryKind::kBase, "", "", false, 0}};
    patch[0].from = 1;
    patch[2].from = 3;
    const Bytes payload = Gzip(testdata::BuildPatch(patch));
    for (const char* folder : {"textures", "textures\\ui", "textures\\interface"}) {
        CreateDirectoryA((box.game + folder).c_str(), nullptr);
    }
    WriteFileBytes(box.game + "textures\\ui\\panel.png", panel);
    WriteFileBytes(box.game + "textures\\shared.png", shared);
    Snapshot expected = TakeSnapshot(box.game);
    expected.files.erase("textures\\ui\\panel.png");
    expected.files.erase("textures\\ui\\");
    expected.files["textures\\interface\\panel.png"] = panel2;
    expected.files["textures\\copy.png"] = shared;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "the same patch again");
        Prepare(payload);
        const e2e::InstallerRun done = Run();
        ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(done));
        EXPECT_TRUE(done.boxes.empty());
        RemoveUpdaterRecord();
        EXPECT_EQ(TakeSnapshot(box.game), expected);
        WaitGone(exe, 30);
    }
}

// A file rebuilt through a chain (release 1 to 2, 2 to 3, 3 to 4), killed while its first link is
// written: the next run settles, follows the chain again and ends at release 4, the links'
// files gone with the killed run's private folder.
TEST_F(Installer, AChainKilledWhileRebuildingIsSettledByTheNextRun) {
    testdata::PatchEntry chain{"data\\pack.dat",
                               se::EntryKind::kDeltas,
                               PackOfVersion(1),
                               PackOfVersion(4),
                               false,
                               0,
                               -1,
                               {PackOfVersion(2), PackOfVersion(3)}};
    chain.makes = {1, 2};
    const Bytes payload = Gzip(testdata::BuildPatch({chain}));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "data\\pack.dat", PackOfVersion(1));
    const Snapshot temp = TakeSnapshot(box.tmp);
    const e2e::InstallerRun killed = RunKilledAt(payload, "rebuilding:0");
    ASSERT_TRUE(killed.killedByDriver)
        << killed.exitCode << (killed.boxes.empty() ? "" : killed.boxes[0].text);
    EXPECT_EQ(ReadFileBytes(box.game + "data\\pack.dat"), PackOfVersion(1));

    Prepare(payload);
    const e2e::InstallerRun next = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(next));
    EXPECT_TRUE(next.boxes.empty());
    RemoveUpdaterRecord();
    EXPECT_EQ(ReadFileBytes(box.game + "data\\pack.dat"), PackOfVersion(4));
    EXPECT_EQ(TakeSnapshot(box.tmp), temp);
}

// The game is checked from the start of the payload's stream, before the rest is unpacked: a
// patch whose delta's base differs in the game is refused as such even when the whole file after
// it in the stream is damaged (unpacking it first would have said so instead), with nothing
// written.
TEST_F(Installer, APatchIsCheckedAgainstTheGameBeforeItIsUnpacked) {
    std::string noise;
    for (uint32_t x = 12345; noise.size() < (2u << 20);) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 24));
    }
    WriteVersionBefore(box.game);
    WriteFileBytes(box.game + "data\\pack.dat", PackFile(false) + "modded by the player\n");
    const Snapshot before = TakeSnapshot(box.game);
    Bytes payload = Gzip(testdata::BuildPatch(
        {{"data\\pack.dat", se::EntryKind::kDelta, PackFile(false), PackFile(true), false, 0},
         {"noise.dat", se::EntryKind::kWhole, "", noise, false, 0}}));
    payload[payload.size() - 100] ^= 0x55;  // in the whole file's part of the stream
    Prepare(payload);
    ExpectRefused(Run(), {{Value(se::kTextCaption),
                           "data\\pack.dat in the game's folder is not the version this update "
                           "was made for, extracting process aborted!"}});
    EXPECT_TRUE(LeftAsItWas(box, before));
}

// With the profile's progress "bytes" (the second game's), a patch of one large file: held while
// the file is checked, rebuilt and installed, the window names it each time (its name kept whole
// in a line too long for the window) and the run's one bar has risen each time.
TEST_F(Installer, ALargePatchCountedInBytesShowsItsFileAndARisingBar) {
    if (!Options().progressByBytes) GTEST_SKIP() << "this game's bar counts files";
    std::string base;
    for (int i = 0; base.size() < (12u << 20); ++i) {
        char record[64];
        std::snprintf(record, sizeof record, "record %08d of the large pack, game data %08d\n", i,
                      i * 13);
        base += record;
    }
    std::string next = base;
    for (size_t at = 1000; at < next.size(); at += 1u << 20) next[at] = '#';
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "data\\big.pak", base);
    Prepare(Gzip(testdata::BuildPatch({{"data\\big.pak", se::EntryKind::kDelta, base, next}})),
            true, PausingInstaller());
    const std::string paused = box.root + "paused.txt", resume = box.root + "resume.txt";
    const PauseAt pause("longstep:0 rebuilding:0 staging:0", paused, resume);
    struct Sample {
        std::string step, status;
        int percent;
    };
    std::vector<Sample> samples;
    std::string step;
    int polls = 0;
    e2e::RunOptions options;
    options.exe = exe;
    options.directory = box.start;
    // A step's second poll read the window after the run had stopped there.
    options.closeWhen = [&](const std::string& status, const std::string& percent) {
        const std::string now = ReadFileBytes(paused);
        polls = now == step ? polls + 1 : 1;
        step = now;
        if (!now.empty() && polls == 2) {
            samples.push_back({now, status, std::atoi(percent.c_str())});
            WriteFileBytes(resume, "");
        }
        return false;
    };
    const e2e::InstallerRun run = e2e::RunInstaller(options);
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    EXPECT_TRUE(ReadFileBytes(box.game + "data\\big.pak") == next);
    ASSERT_EQ(samples.size(), 3u);
    const se::ProfileField lines[] = {se::kTextChecking, se::kTextRebuilding, se::kTextCopying};
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].step);
        char full[600];
        ASSERT_TRUE(Profile().Fill(full, lines[i], {"data\\big.pak"}));
        const std::string& shown = samples[i].status;
        const size_t dots = shown == full ? 0 : shown.find("...\\");
        EXPECT_NE(dots, std::string::npos) << shown;
        EXPECT_EQ(std::string(full).compare(0, dots, shown, 0, dots), 0) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 8), "\\big.pak") << shown;
        if (i > 0) {
            EXPECT_GT(samples[i].percent, samples[i - 1].percent);
        }
    }
    EXPECT_LT(samples.back().percent, 100);
    RemoveUpdaterRecord();
}

// A payload that records its versions (as mkpayload pack and diff write them) meets the game's
// marker before anything is unpacked: a full installer refuses a newer game and installs over
// its own version (the player's repair); a patch finds a game at its version already up to date,
// and nothing is written or hashed.
TEST_F(Installer, APayloadsVersionsDecideBeforeAnythingIsUnpacked) {
    const std::string version = Value(se::kFieldMinimumVersion);  // the game's, in its marker
    const auto records = [](const std::string& brings, bool patch) {
        se::PayloadVersions v;
        v.version = brings;
        v.patch = patch;
        const std::vector<uint8_t> bytes = se::VersionRecords(v);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string older = std::to_string(std::stoul(version) - 1);
    WriteFileBytes(box.game + "a.txt", "the game's a");
    const Snapshot before = TakeSnapshot(box.game);
    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}}), 6, records(older, false)));
    ExpectRefused(Run(), {{Value(se::kTextGateCaption), Value(se::kTextNewerGame)}});
    EXPECT_TRUE(LeftAsItWas(box, before));

    const Bytes patch = testdata::BuildPatch(
        {{"a.txt", se::EntryKind::kDelta, "the game's a", "new a from a delta"}});
    Prepare(Gzip(patch, 6, records(version, true)));
    ExpectRefused(Run(), {{Value(se::kTextGateCaption), Value(se::kTextUpToDate)}});
    EXPECT_TRUE(LeftAsItWas(box, before));

    Prepare(Gzip(BuildMerge({{"a.txt", "new a"}}), 6, records(version, false)));
    const e2e::InstallerRun repaired = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(repaired));
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
    RemoveUpdaterRecord();
}

// A payload carried after the image (mkpayload build --payload-in overlay, the tree's payload):
// installed from the exe's own file as from the resource. A download cut short or grown by a
// byte is refused as damaged data before anything is written, and so is a payload changed in
// place (the length kept): the image vouches for the payload by its SHA-256, so a file swapped
// under the installer's name cannot bring files of its own.
TEST_F(Installer, APayloadAfterTheImageInstallsAndACutOrGrownDownloadIsDamaged) {
    const std::string overlay = ExecutableFolder() + "SelfExtractorOverlay.exe";
    const Bytes whole = ReadFileBytes(overlay);
    ASSERT_FALSE(whole.empty());
    const Snapshot before = TakeSnapshot(box.game);
    Bytes changed = whole;
    changed[changed.size() - 100] ^= 0x20;  // within the payload, the last part of the file
    for (const Bytes& damaged : {whole.substr(0, whole.size() - 1), whole + '\0', changed}) {
        SCOPED_TRACE(damaged.size());
        ASSERT_TRUE(WriteFileBytes(exe, damaged));
        ExpectRefused(Run(), {{Value(se::kTextCaption), Value(se::kTextDamaged)}});
        EXPECT_TRUE(LeftAsItWas(box, before));
    }
    ASSERT_TRUE(WriteFileBytes(exe, whole));
    const e2e::InstallerRun run = Run();
    ASSERT_NO_FATAL_FAILURE(ExpectHandedOver(run));
    for (const char* name : {"patchnotes.txt", "update.dat"}) {
        EXPECT_EQ(ReadFileBytes(box.game + name),
                  ReadFileBytes(SE_SAMPLE_PATCH + std::string(name)))
            << name;
    }
    EXPECT_TRUE(WaitGone(exe, 30));
}
