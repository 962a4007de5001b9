// Faults the installer must survive: a full disk at each write, allocation failures, and a
// structured exception at every stage. For each: what the user sees and what is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/session.h"
#include "tests/support/test_support.h"
#include "worker/worker.h"

using namespace test;

namespace {

// A small tmpfs that test.sh mounts and names in SE_SMALL_DISK (a Windows path ending in '\').
std::string SmallDisk() {
    char path[MAX_PATH] = {};
    GetEnvironmentVariableA("SE_SMALL_DISK", path, MAX_PATH);
    return path;
}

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

class SmallDiskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        disk = SmallDisk();
        if (disk.empty()) GTEST_SKIP() << "SE_SMALL_DISK not set (scripts/test.sh mounts one)";
        RemoveTree(disk + "tmp");
        RemoveTree(disk + "game");
        DeleteFileA((disk + "filler").c_str());
        CreateDirectoryA((disk + "tmp").c_str(), nullptr);
        CreateDirectoryA((disk + "game").c_str(), nullptr);
    }
    void TearDown() override {
        if (disk.empty()) return;
        RemoveTree(disk + "tmp");
        RemoveTree(disk + "game");
        DeleteFileA((disk + "filler").c_str());
    }
    void TempOnDisk() {
        SetEnvironmentVariableA("TMP", (disk + "tmp\\").c_str());
        SetEnvironmentVariableA("TEMP", (disk + "tmp\\").c_str());
    }
    std::string disk;
};

}  // namespace

TEST_F(SmallDiskTest, PayloadTempFileThatDoesNotFit) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.bin", Noise(150000)}})));  // before the disk fills up
    TempOnDisk();
    FillDisk(disk, 50000);
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(se::message::kWritePayloadFile)});
    EXPECT_TRUE(ListFolder(disk + "tmp").empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
}

TEST_F(SmallDiskTest, MergeTempFileThatDoesNotFit) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.bin", Bytes(400000, 'z')}})));  // a small payload
    TempOnDisk();
    FillDisk(disk, 200000);
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(se::message::kDecompress)});
    EXPECT_TRUE(ListFolder(disk + "tmp").empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
}

TEST_F(SmallDiskTest, TemporaryCopyThatDoesNotFit) {
    Sandbox box;
    TempOnDisk();
    box.UsePayload(Gzip(BuildMerge({{"a.bin", Bytes(100, 'a')}, {"b.bin", Bytes(300000, 'b')}})));
    WorkerRun run(box);
    // Once the merge data file is loaded (and deleted), the disk fills up.
    run.view.onLine = [&](const std::string& line) {
        if (line == "status Extracting file information..." &&
            std::count(run.view.calls.begin(), run.view.calls.end(), line) == 2) {
            FillDisk(disk, 100000);
        }
    };
    run.Run();
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(se::message::kWriteEntry)});
    EXPECT_TRUE(ListFolder(disk + "tmp").empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
}

TEST_F(SmallDiskTest, GameFolderThatIsFullIsReportedNotCalledASuccess) {
    Sandbox box;
    std::strcpy(box.place.installDirectory, (disk + "game\\").c_str());
    WriteFileBytes(disk + "game\\list.mfm", "20060305");
    box.UsePayload(Gzip(BuildMerge({{"a.bin", Bytes(100, 'a')}, {"b.bin", Bytes(300000, 'b')}})));
    WorkerRun run(box);
    run.view.onLine = [&](const std::string& line) {
        if (line == "status Copying ...\\a.bin") FillDisk(disk, 100000);
    };
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(
                  "Fail to copy b.bin into the game folder, extracting process aborted!")});
    EXPECT_EQ(ReadFileBytes(disk + "game\\a.bin"), Bytes(100, 'a'));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(run.handOff.empty());
}

TEST(AllocationFailure, AtEitherLoadAllocationIsReported) {
    for (int succeed : {0, 1}) {  // the merge image fails, then the entry table
        Sandbox box;
        box.UsePayload(Gzip(BuildMerge({{"a.txt", "data"}})));
        WorkerRun run(box);
        run.allocationsLeft = succeed;
        run.Run();
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(se::message::kNoMemory)})
            << succeed;
        EXPECT_TRUE(ListFolder(box.tmp).empty());
        EXPECT_TRUE(ListFolder(box.game).empty());
    }
}

// A fault at every stage: no message, the rollback line, the cleanup and the close request;
// what stays on disk depends on how far the run got.
struct StageFault {
    const char* label;
    const char* line;
    int occurrence;
    std::vector<std::string> tmpLeft;
    std::vector<std::string> installed;
    bool launchFails;  // the hand-off's launch returns (update.bin could not start)
};

class GuardAtEveryStage : public ::testing::TestWithParam<StageFault> {};

TEST_P(GuardAtEveryStage, RollsBackAndCleansUp) {
    const StageFault& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}})));
    WriteFileBytes(box.game + "list.mfm", "20060305");
    WorkerRun run(box);
    run.view.faultOn = c.line;
    run.view.faultOccurrence = c.occurrence;
    run.Run();
    EXPECT_TRUE(run.view.Boxes().empty());
    const auto& calls = run.view.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "status Rollback the updated file..."),
              calls.end());
    EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()), CleanupLines());
    EXPECT_EQ(ListFolder(box.tmp), c.tmpLeft);
    std::vector<std::string> installed = c.installed;
    installed.push_back("list.mfm");
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(ListFolder(box.game), installed);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, GuardAtEveryStage,
    ::testing::Values(
        StageFault{"set_up", "status Preparing data file...", 1, {}, {}, false},
        StageFault{"temporary_names", "percent 25%", 1, {}, {}, false},
        StageFault{"payload_write", "status Extracting file information...", 1, {}, {}, false},
        StageFault{"decompression", "status Decompress merge data file...", 1, {}, {}, false},
        StageFault{"load", "status Initialize file information...", 1, {}, {}, false},
        StageFault{"extraction", "percent 33%", 1, {}, {}, false},
        StageFault{"copy", "status Copying ...\\b.txt", 1, {"c.txt"}, {"a.txt"}, false},
        StageFault{"version_gate", "pos 50", 2, {}, {"a.txt", "b.txt", "c.txt"}, false},
        StageFault{
            "completion", "status Update completed.", 1, {}, {"a.txt", "b.txt", "c.txt"}, true}),
    [](const auto& info) { return std::string(info.param.label); });
