// Faults the installer must survive: a full disk at each write, allocation failures, and a
// structured exception at every stage. For each: what the user sees and what is left on disk.
// The disk-full cases run on a small tmpfs that scripts/test.sh mounts and names in SE_SMALL_DISK
// (a Windows path ending in a backslash).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "base/session.h"
#include "tests/common/case_label.h"
#include "tests/common/patch_builder.h"
#include "tests/support/test_support.h"
#include "worker/worker.h"
#include "worker/worker_state.h"

using namespace test;

namespace {

// Fills the disk holding `folder` up to `leave` free bytes.
void FillDisk(const std::string& folder, ULONGLONG leave) {
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(folder.c_str(), &available, &total, &free));
    if (available.QuadPart > leave) {
        ASSERT_TRUE(WriteFileBytes(folder + "filler", Bytes(available.QuadPart - leave, 'f')));
    }
}

Bytes Noise(size_t size) {
    Bytes s(size, '\0');
    uint32_t x = 99;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A full disk at each place the run writes. Payloads are made before the disk fills up; `fill`
// is the line of the display at which the disk is filled (empty: before the run), up to `leave`
// free bytes. The temporary folder and the game's folder each are on the small disk or not.
struct DiskFull {
    const char* label;
    Bytes payload;
    bool tempOnDisk, gameOnDisk;
    const char* fill;
    int fillOccurrence;
    ULONGLONG leave;
    std::string message;
};

SE_PRINT_CASE_AS_LABEL(DiskFull)

class SmallDisk : public ::testing::TestWithParam<DiskFull> {
  protected:
    void SetUp() override {
        disk = SmallDiskFolder();
        if (disk.empty()) GTEST_SKIP() << "SE_SMALL_DISK not set (scripts/test.sh mounts one)";
        Clear();
        CreateDirectoryA((disk + "tmp").c_str(), nullptr);
        CreateDirectoryA((disk + "game").c_str(), nullptr);
    }
    void TearDown() override {
        if (!disk.empty()) Clear();
    }
    void Clear() {
        RemoveTree(disk + "tmp");
        RemoveTree(disk + "game");
        DeleteFileA((disk + "filler").c_str());
    }
    static std::string SmallDiskFolder() {
        char path[MAX_PATH] = {};
        GetEnvironmentVariableA("SE_SMALL_DISK", path, MAX_PATH);
        return path;
    }
    std::string disk;
};

}  // namespace

// Too little room for the run on the temporary folder's disk or on the game's: one box with the
// megabytes needed and the folder, before anything is written anywhere.
TEST(FreeSpace, TooLittleRoomIsRefusedBeforeAnythingIsWritten) {
    char small[MAX_PATH] = {};
    if (GetEnvironmentVariableA("SE_SMALL_DISK", small, MAX_PATH) == 0) {
        GTEST_SKIP() << "SE_SMALL_DISK not set (scripts/test.sh mounts one)";
    }
    const std::string disk = small;
    const Bytes payload = Gzip(BuildMerge({{"a.bin", Noise(700000)}, {"b.bin", Noise(500000)}}));
    const se::SpaceNeeded need = se::SpaceNeededFor(payload.data(), payload.size());
    // The copies on the temporary disk; the new files on the game's.
    EXPECT_GT(need.temporary, 1200000u);
    EXPECT_GT(need.game, 1200000u);
    for (const bool tempOnDisk : {true, false}) {
        SCOPED_TRACE(tempOnDisk ? "temporary folder" : "game folder");
        Sandbox box;
        box.UsePayload(payload);
        const std::string folder = disk + (tempOnDisk ? "tmp\\" : "game\\");
        CreateDirectoryA(folder.c_str(), nullptr);
        if (tempOnDisk) {
            SetEnvironmentVariableA("TMP", folder.c_str());
            SetEnvironmentVariableA("TEMP", folder.c_str());
        } else {
            std::strcpy(box.place.installDirectory, folder.c_str());
            WriteFileBytes(folder + "list.mfm", "20060305");
        }
        // 1 MB free: room for either half, not for the run.
        ULARGE_INTEGER available{}, total{}, free{};
        ASSERT_TRUE(GetDiskFreeSpaceExA(disk.c_str(), &available, &total, &free));
        WriteFileBytes(disk + "filler", Bytes(available.QuadPart - 1000000, 'f'));
        const Snapshot before = TakeSnapshot(folder);
        WorkerRun run(box);
        run.Run();
        const Snapshot after = TakeSnapshot(folder);
        DeleteFileA((disk + "filler").c_str());
        RemoveTree(folder);

        const uint64_t bytes = tempOnDisk ? need.temporary : need.game;
        char text[600];
        std::snprintf(text, sizeof text, DefaultValue(se::kTextNoDiskSpace),
                      static_cast<unsigned long>((bytes + (1u << 20) - 1) >> 20), folder.c_str());
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(text)});
        EXPECT_EQ(after, before);
        EXPECT_TRUE(ListFolder(box.tmp).empty());
        EXPECT_TRUE(run.handOff.empty());
    }
}

TEST(FreeSpace, NeedsComeFromTheGzipTrailer) {
    const Bytes merge = BuildMerge({{"a.bin", Bytes(300000, 'a')}});
    const Bytes gz = Gzip(merge);
    // Whole files go from the payload, read where it lies, straight into the temporary copies.
    const se::SpaceNeeded packed = se::SpaceNeededFor(gz.data(), gz.size());
    EXPECT_EQ(packed.temporary, merge.size());
    EXPECT_EQ(packed.game, merge.size());
    // A payload that is not gzip is its own merge data file.
    const se::SpaceNeeded raw = se::SpaceNeededFor(merge.data(), merge.size());
    EXPECT_EQ(raw.temporary, merge.size());
    EXPECT_EQ(raw.game, merge.size());
    // Incompressible data: the payload, about as large as what it unpacks to, takes no room.
    const Bytes noise = Gzip(BuildMerge({{"n.bin", Noise(100000)}}));
    const se::SpaceNeeded noisy = se::SpaceNeededFor(noise.data(), noise.size());
    EXPECT_EQ(noisy.game, 100560u);
    EXPECT_EQ(noisy.temporary, noisy.game);
    // A patch is unpacked into the merge data file, its files made beside it.
    const Bytes patch =
        testdata::BuildPatch({{"a.bin", se::EntryKind::kWhole, "", Bytes(300000, 'a')}});
    const Bytes gzPatch = Gzip(patch);
    const se::SpaceNeeded patched = se::SpaceNeededFor(gzPatch.data(), gzPatch.size());
    EXPECT_EQ(patched.temporary, 2 * patch.size());
    EXPECT_EQ(patched.game, patch.size());
}

TEST_P(SmallDisk, IsReportedAndLeavesEverythingAsItWas) {
    const DiskFull& c = GetParam();
    Sandbox box;
    box.UsePayload(c.payload);
    if (c.tempOnDisk) {
        SetEnvironmentVariableA("TMP", (disk + "tmp\\").c_str());
        SetEnvironmentVariableA("TEMP", (disk + "tmp\\").c_str());
    }
    std::string game = box.game;
    if (c.gameOnDisk) {
        game = disk + "game\\";
        std::strcpy(box.place.installDirectory, game.c_str());
        WriteFileBytes(game + "list.mfm", "20060305");
        WriteFileBytes(game + "a.bin", "the game's own a");
        WriteFileBytes(game + "b.bin", Bytes(5000, 'o'));
    }
    const Snapshot before = TakeSnapshot(game);
    const std::string temp = c.tempOnDisk ? disk + "tmp\\" : box.tmp;
    WorkerRun run(box);
    if (*c.fill == '\0') FillDisk(disk, c.leave);
    int seen = 0;
    run.view.onLine = [&](const std::string& line) {
        if (line == c.fill && ++seen == c.fillOccurrence) FillDisk(disk, c.leave);
    };
    run.Run();
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.message)});
    EXPECT_TRUE(ListFolder(temp).empty());
    // Every game file byte for byte as before; no side file left beside them.
    EXPECT_EQ(TakeSnapshot(game), before);
    EXPECT_TRUE(run.handOff.empty());
}

const Bytes kTwoFiles =
    Gzip(BuildMerge({{"a.bin", Bytes(100, 'a')}, {"b.bin", Bytes(300000, 'b')}}));

INSTANTIATE_TEST_SUITE_P(
    Writes, SmallDisk,
    ::testing::Values(
        // The disk fills up after the check of free space, as another program can fill it: a
        // patch is unpacked into the merge temp file.
        DiskFull{
            "merge_temp_file",
            Gzip(testdata::BuildPatch({{"a.bin", se::EntryKind::kWhole, "", Bytes(400000, 'z')}})),
            true, false, "status Decompress merge data file...", 1, 200000,
            DefaultValue(se::kTextDecompress)},
        // Once the records are loaded, the disk fills up: b.bin cannot be written in full.
        DiskFull{"temporary_copy", kTwoFiles, true, false, "status Extracting file information...",
                 2, 100000, DefaultValue(se::kTextWriteEntry)},
        // The game's disk fills up once a.bin is in: b.bin cannot be written in full. a.bin goes
        // back to the game's own, b.bin was never touched.
        DiskFull{"game_folder", kTwoFiles, false, true, "status Copying ...\\b.bin", 1, 100000,
                 "Fail to copy b.bin into the game folder, extracting process aborted!"}),
    testdata::ByLabel());

TEST(AllocationFailure, AtEachLoadAllocationIsReported) {
    for (int succeed : {0, 1, 2}) {  // the entry table, the journal, the copy block
        Sandbox box;
        box.UsePayload(Gzip(BuildMerge({{"a.txt", "data"}})));
        const Snapshot game = TakeSnapshot(box.game);
        WorkerRun run(box);
        run.allocationsLeft = succeed;
        run.Run();
        EXPECT_EQ(run.view.Boxes(),
                  std::vector<std::string>{FailureBox(DefaultValue(se::kTextNoMemory))})
            << succeed;
        EXPECT_TRUE(LeftAsItWas(box, game));
    }
}

// A fault at every stage: no message, the rollback line, the cleanup and the close request; the
// temporary folder is left as it was, and the game too unless the copy loop had committed.
struct StageFault {
    const char* label;
    const char* line;
    int occurrence;
    bool installed;  // the update stays installed
};

SE_PRINT_CASE_AS_LABEL(StageFault)

class GuardAtEveryStage : public ::testing::TestWithParam<StageFault> {};

TEST_P(GuardAtEveryStage, RollsBackAndCleansUp) {
    const StageFault& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}})));
    WriteFileBytes(box.game + "b.txt", "the game's own b");
    const Snapshot before = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.view.faultOn = c.line;
    run.view.faultOccurrence = c.occurrence;
    run.Run();
    EXPECT_TRUE(run.view.Boxes().empty());
    const auto& calls = run.view.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "status Rollback the updated file..."),
              calls.end());
    EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()), CleanupLines());
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    if (c.installed) {
        EXPECT_EQ(ListFolder(box.game),
                  (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "list.mfm"}));
        EXPECT_EQ(ReadFileBytes(box.game + "b.txt"), "B");
    } else {
        EXPECT_EQ(TakeSnapshot(box.game), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, GuardAtEveryStage,
    ::testing::Values(StageFault{"set_up", "status Preparing data file...", 1, false},
                      StageFault{"temporary_names", "percent 25%", 1, false},
                      StageFault{"payload_write", "status Extracting file information...", 1,
                                 false},
                      StageFault{"decompression", "status Decompress merge data file...", 1, false},
                      StageFault{"load", "status Initialize file information...", 1, false},
                      StageFault{"extraction", "percent 33%", 1, false},
                      StageFault{"copy", "status Copying ...\\b.txt", 1, false},
                      StageFault{"copy_of_the_last_entry", "status Copying ...\\c.txt", 1, false},
                      StageFault{"version_gate", "pos 50", 2, true},
                      StageFault{"completion", "status Update completed.", 1, true}),
    testdata::ByLabel());
