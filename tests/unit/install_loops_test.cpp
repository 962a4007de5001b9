// The extraction, copy and rollback loops, through the whole worker with a recording view.
#include <gtest/gtest.h>

#include "base/session.h"
#include "tests/support/test_support.h"
#include "worker/worker.h"

using namespace test;

namespace {

std::vector<Entry> ThreeEntries() {
    return {{"a.txt", "first file"}, {"b.txt", "second file"}, {"c.txt", "third file"}};
}

}  // namespace

TEST(Progress, PercentIsDividedFirstInDoublePrecisionAndTruncated) {
    struct {
        uint32_t step, count;
        LONG percent;
    } cases[] = {{29, 100, 28}, {57, 100, 56}, {58, 100, 57}, {29, 50, 57}, {7, 10, 70},
                 {1, 1, 100},   {0, 5, 0},     {1, 3, 33},    {2, 3, 66},   {100, 100, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(se::ProgressPercent(c.step, c.count), c.percent) << c.step << "/" << c.count;
    }
}

TEST(Loops, InstallsEveryEntryWithItsTimesIntoSubfoldersAndOverExistingFiles) {
    Sandbox box;
    std::vector<Entry> entries = ThreeEntries();
    entries[1].name = "data\\maps.dat";
    entries[2].lastWrite = {0x44444444, 0x01C90000};
    box.UsePayload(Gzip(BuildMerge(entries)));
    CreateDirectoryA((box.tmp + "data").c_str(), nullptr);
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "c.txt", "an older version that is longer than the new one");
    WriteFileBytes(box.game + "list.mfm", "20060305");

    // When the first copy is announced every temporary copy exists: check their times. (The
    // creation time is set too, but Wine on Linux file systems cannot store one to read back.)
    WorkerRun run(box);
    std::vector<std::string> timeProblems;
    run.view.onLine = [&](const std::string& line) {
        if (line != "status Copying ...\\a.txt") return;
        for (const Entry& e : entries) {
            FILETIME c{}, a{}, w{};
            FileTimes(box.tmp + e.name, &c, &a, &w);
            if (!SameTime(a, e.lastAccess)) timeProblems.push_back(e.name + " access");
            if (!SameTime(w, e.lastWrite)) timeProblems.push_back(e.name + " write");
        }
    };
    run.Run();

    EXPECT_TRUE(timeProblems.empty()) << timeProblems[0];
    for (const Entry& e : entries) {
        EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data) << e.name;
        // The installed copy keeps the entry's last write time.
        EXPECT_TRUE(SameTime(LastWriteTime(box.game + e.name), e.lastWrite)) << e.name;
    }
    EXPECT_EQ(ListFolder(box.tmp), std::vector<std::string>{"data"});
    EXPECT_TRUE(ListFolder(box.tmp + "data").empty());
    // Extraction shows 33, 66, 100; the copy loop 0, then 33 with the first name.
    std::vector<std::string> percents;
    for (const auto& l : run.view.calls) {
        if (l.rfind("percent ", 0) == 0 && l.size() > 8) percents.push_back(l.substr(8));
    }
    EXPECT_EQ(percents,
              (std::vector<std::string>{"25%", "50%", "75%", "100%", "0%", "33%", "66%", "100%",
                                        "0%", "33%", "66%", "100%", "50%", "100%"}));
    EXPECT_EQ(run.handOff, (std::vector<std::string>{"self-removal", "launch"}));
}

// Failures inside the extraction loop: the message, the rollback from that entry down to 0,
// then the cleanup; nothing left in the temporary folder and the game folder untouched.
struct LoopFailure {
    const char* label;
    std::vector<Entry> entries;
    const char* message;
    std::vector<int> rollbackBar;  // positions the rollback shows, from the failing entry down
};

class ExtractionFailure : public ::testing::TestWithParam<LoopFailure> {};

TEST_P(ExtractionFailure, RollsBackEveryTemporaryCopy) {
    const LoopFailure& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(c.entries)));
    WorkerRun run(box);
    run.Run();

    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.message)});
    std::vector<std::string> expected = {FailureBox(c.message),
                                         "status Rollback the updated file...", "paint dialog"};
    for (int pos : c.rollbackBar) {
        expected.push_back("pos " + std::to_string(pos));
        expected.push_back("paint bar");
    }
    for (const auto& l : CleanupLines()) expected.push_back(l);
    EXPECT_EQ(run.From(FailureBox(c.message)), expected);
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
}

std::vector<Entry> WithMiddle(Entry middle) {
    auto e = ThreeEntries();
    e[1] = middle;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractionFailure,
    ::testing::Values(LoopFailure{"size_zero_in_the_middle",
                                  WithMiddle({"b.txt", "", 0}),
                                  se::message::kEntrySize,
                                  {33, 0}},
                      LoopFailure{"create_fails_in_missing_subfolder",
                                  WithMiddle({"nofolder\\b.txt", "x"}),
                                  se::message::kCreateEntry,
                                  {33, 0}},
                      LoopFailure{"failure_at_entry_0",
                                  {{"a.txt", "", 0}, {"b.txt", "x"}},
                                  se::message::kEntrySize,
                                  {0}},
                      LoopFailure{"data_past_the_end",
                                  {{"a.txt", "first"}, {"b.txt", "short", 4000}},
                                  se::message::kWriteEntry,
                                  {50, 0}}),
    [](const auto& info) { return std::string(info.param.label); });

// Cancels inside and between the loops: what stays in each folder.
TEST(LoopCancel, AtCheckpoint6RollsBackTheEntriesWritten) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.view.cancelOn = "percent 66%";  // after entry 1 is written
    run.Run();
    EXPECT_EQ(run.From("status Rollback the updated file..."),
              (std::vector<std::string>{"status Rollback the updated file...", "paint dialog",
                                        "pos 33", "paint bar", "pos 0", "paint bar", "pos 0",
                                        "percent ", "status ", "paint dialog", "close"}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
    EXPECT_TRUE(run.view.Boxes().empty());
}

TEST(LoopCancel, AtCheckpoint7LeavesAllButTheLastTemporaryCopy) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.cancelAtCheckpoint = 7;
    run.Run();
    EXPECT_EQ(std::count(run.view.calls.begin(), run.view.calls.end(),
                         "status Rollback the updated file..."),
              0);
    EXPECT_EQ(ListFolder(box.tmp), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(ListFolder(box.game).empty());
}

TEST(LoopCancel, AtCheckpoint8KeepsWhatWasInstalled) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.view.cancelOn = "status Copying ...\\a.txt";
    run.Run();
    EXPECT_EQ(ListFolder(box.game), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ListFolder(box.tmp), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(run.From("status Rollback the updated file...").size(), 2u + 2u + 5u);
    EXPECT_TRUE(run.handOff.empty());
}

TEST(LoopCancel, AtCheckpoint9EverythingIsInstalledAndNothingHandedOff) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.cancelAtCheckpoint = 9;
    run.Run();
    EXPECT_EQ(ListFolder(box.game), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(run.handOff.empty());
    // "pos 50" once only: the payload stage's, not the version gate's.
    EXPECT_EQ(std::count(run.view.calls.begin(), run.view.calls.end(), "pos 50"), 1);
}

TEST(LoopFault, MidCopyRollsBackFromThatEntry) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.view.faultOn = "status Copying ...\\b.txt";
    run.Run();
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_EQ(ListFolder(box.game), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(ListFolder(box.tmp), std::vector<std::string>{"c.txt"});  // copies above 1 stay
    EXPECT_EQ(run.From("status Rollback the updated file..."),
              (std::vector<std::string>{"status Rollback the updated file...", "paint dialog",
                                        "pos 33", "paint bar", "pos 0", "paint bar", "pos 0",
                                        "percent ", "status ", "paint dialog", "close"}));
}

TEST(LoopFault, AfterTheLoopsTheRollbackStartsAtTheLastEntry) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    run.view.onLine = [&](const std::string& line) {
        // The second "50%" is the version gate's: the loops are over, the index is the count.
        if (line == "percent 50%" &&
            std::count(run.view.calls.begin(), run.view.calls.end(), line) == 2) {
            RaiseAccessViolation();
        }
    };
    run.Run();
    EXPECT_EQ(
        run.From("status Rollback the updated file..."),
        (std::vector<std::string>{"status Rollback the updated file...", "paint dialog", "pos 66",
                                  "paint bar", "pos 33", "paint bar", "pos 0", "paint bar", "pos 0",
                                  "percent ", "status ", "paint dialog", "close"}));
    EXPECT_EQ(ListFolder(box.game), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(LoopCopyFailure, ALockedTargetIsReportedAndNoTemporaryCopyStays) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WriteFileBytes(box.game + "b.txt", "in use by the game");
    WriteFileBytes(box.game + "list.mfm", "20060305");
    HANDLE locked = CreateFileA((box.game + "b.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    WorkerRun run(box);
    run.Run();
    CloseHandle(locked);

    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(
                  "Fail to copy b.txt into the game folder, extracting process aborted!")});
    EXPECT_EQ(ReadFileBytes(box.game + "b.txt"), "in use by the game");
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "first file");
    EXPECT_FALSE(FileExists(box.game + "c.txt"));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(run.handOff.empty());  // no gate, no updater, no "successfully"
}
