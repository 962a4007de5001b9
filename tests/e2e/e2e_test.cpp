// The real SelfExtractor.exe (64-bit build) under Wine, with a real window, the prefix's
// registry, a game folder and a stand-in updater.
#include <gtest/gtest.h>

#include "handoff/handoff.h"
#include "base/game_files.h"
#include "tests/e2e/driver.h"
#include "tests/support/test_support.h"
#include "worker/worker.h"

using namespace test;

namespace {

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        download = box.root + "download\\";
        CreateDirectoryA(download.c_str(), nullptr);
        exe = download + "SelfExtractor.exe";
        SetGameInstallPath(box.game.substr(0, box.game.size() - 1));
        ASSERT_TRUE(CopyFileA((ExecutableFolder() + "sample_updater.exe").c_str(),
                              (box.game + "update.bin").c_str(), FALSE));
    }
    void TearDown() override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, se::kGameRegistryKey); }

    // A copy of the built installer carrying `payload` (or no dialog template at all).
    // Without the dialog, every other resource goes too and only the payload is put back.
    void Prepare(const Bytes& payload, bool withDialog = true) {
        ASSERT_TRUE(CopyFileA((ExecutableFolder() + SE_INSTALLER).c_str(), exe.c_str(), FALSE));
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

    Sandbox box;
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
    const auto entries = GameFiles();
    Prepare(Gzip(BuildMerge(entries)));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    CreateDirectoryA((box.tmp + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "list.mfm", "20060305\r\n");

    const e2e::InstallerRun run = Run();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(run.sawDialog);
    for (const Entry& e : entries) {
        EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data) << e.name;
        EXPECT_TRUE(SameTime(LastWriteTime(box.game + e.name), e.lastWrite)) << e.name;
    }
    EXPECT_EQ(ListFolder(box.tmp), std::vector<std::string>{"data"});
    EXPECT_TRUE(ListFolder(box.tmp + "data").empty());
    // The updater ran in the game's folder.
    for (int i = 0; i < 50 && !FileExists(box.game + "updater-ran.txt"); ++i) Sleep(100);
    const Bytes record = ReadFileBytes(box.game + "updater-ran.txt");
    EXPECT_EQ(record.substr(0, record.find('\n')), box.game.substr(0, box.game.size() - 1));
    // The script was written in the current directory and removed the installer and itself.
    EXPECT_TRUE(WaitGone(exe, 30));
    EXPECT_TRUE(WaitGone(box.start + "DelExe.bat", 30));
}

TEST_F(Installer, EscapeAndEnterDoNotStopTheWork) {
    Prepare(Gzip(BuildMerge({{"a.txt", "data"}})));
    WriteFileBytes(box.game + "list.mfm", "20060305");
    const e2e::InstallerRun run = Run(nullptr, /*pressEscapeAndEnter=*/true);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "data");
}

TEST_F(Installer, RefusalsOfTheVersionGateKeepTheInstalledFiles) {
    struct Case {
        const char* label;
        const char* marker;  // null: no list.mfm anywhere
        std::vector<std::pair<std::string, std::string>> boxes;
    };
    const Case cases[] = {
        {"too_low", "20050101", {{"test", "6 > 5"}, {"error", se::kVersionTooLowText}}},
        {"missing", nullptr, {{"error", se::kMissingMarkerText}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA((box.game + "list.mfm").c_str());
        DeleteFileA((box.game + "a.txt").c_str());
        if (c.marker) WriteFileBytes(box.game + "list.mfm", c.marker);
        Prepare(Gzip(BuildMerge({{"a.txt", "new data"}})));
        const e2e::InstallerRun run = Run();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 18u);
        ASSERT_EQ(run.boxes.size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(run.boxes[i].caption, c.boxes[i].first);
            EXPECT_EQ(run.boxes[i].text, c.boxes[i].second);
            EXPECT_FALSE(run.boxes[i].owned);
        }
        EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new data");
        EXPECT_FALSE(FileExists(box.start + "DelExe.bat"));
        EXPECT_FALSE(FileExists(box.game + "updater-ran.txt"));
        EXPECT_TRUE(FileExists(exe));
    }
}

TEST_F(Installer, DamagedPayloadIsReportedAndNothingIsInstalled) {
    Bytes payload = Gzip(BuildMerge({{"a.txt", std::string(50000, 'a') + "tail"}}));
    payload[payload.size() - 6] ^= 0x40;  // the CRC no longer matches
    Prepare(payload);
    WriteFileBytes(box.game + "list.mfm", "20060305");
    const e2e::InstallerRun run = Run();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 18u);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].caption, "Self-Extractor");
    EXPECT_EQ(run.boxes[0].text, se::message::kDecompress);
    EXPECT_TRUE(run.boxes[0].owned);
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST_F(Installer, UserCloseDuringTheCopyNeverLeavesAHalfCopiedFile) {
    // Large entries make each copy take a while; the close comes while one is being copied.
    std::vector<Entry> entries;
    for (char c = 'a'; c <= 'f'; ++c)
        entries.push_back({std::string(1, c) + ".bin", std::string(8000000, c)});
    Prepare(Gzip(BuildMerge(entries), 1));
    WriteFileBytes(box.game + "list.mfm", "20060305");
    const e2e::InstallerRun run = Run([](const std::string& status, const std::string&) {
        return status == "Copying ...\\b.bin";
    });
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(run.closedByDriver);
    EXPECT_EQ(run.exitCode, 18u);
    EXPECT_TRUE(run.boxes.empty());
    int installed = 0;
    for (const Entry& e : entries) {
        if (!FileExists(box.game + e.name)) continue;
        ++installed;
        EXPECT_TRUE(ReadFileBytes(box.game + e.name) == e.data) << e.name << " is incomplete";
    }
    EXPECT_GE(installed, 1);
    EXPECT_LT(installed, 6);
    EXPECT_FALSE(FileExists(box.game + "updater-ran.txt"));
}

TEST_F(Installer, WithoutADialogTemplateItWarnsAndEndsWithZero) {
    Prepare(Gzip(BuildMerge({{"a.txt", "x"}})), /*withDialog=*/false);
    const e2e::InstallerRun run = Run();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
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
    WriteFileBytes(box.game + "list.mfm", "20060305");
    const e2e::InstallerRun run = Run();
    RegDeleteKeyA(HKEY_CURRENT_USER, overrides);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(run.sawDialog);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "data");
    EXPECT_FALSE(FileExists(download + "planted-dll-loaded.txt"));
    EXPECT_FALSE(FileExists(box.start + "planted-dll-loaded.txt"));
}
