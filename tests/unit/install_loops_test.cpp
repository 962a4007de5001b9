// The extraction, copy and rollback loops, through the whole worker with a recording view: what
// each way out leaves in the game's folder and in the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>

#include "base/session.h"
#include "payload/sha256.h"
#include "tests/common/case_label.h"
#include "tests/common/journal_builder.h"
#include "tests/common/patch_builder.h"
#include "tests/support/test_support.h"
#include "worker/game_journal.h"
#include "worker/worker.h"
#include "worker/worker_state.h"

using namespace test;

namespace {

std::vector<Entry> ThreeEntries() {
    return {{"a.txt", "first file"}, {"b.txt", "second file"}, {"c.txt", "third file"}};
}

// A game with an older b.txt, a.txt and c.txt new: both kinds of file the copy loop changes.
struct ThreeEntryGame {
    explicit ThreeEntryGame(Sandbox& box) {
        box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
        WriteFileBytes(box.game + "b.txt", "the game's own b, longer than the new one");
        before = TakeSnapshot(box.game);
    }
    Snapshot before;
};

// The run's private folder while the worker runs: the one folder it made in the temporary folder.
std::string PrivateFolder(const Sandbox& box) {
    const std::vector<std::string> names = ListFolder(box.tmp);
    return names.size() == 1 ? box.tmp + names[0] + "\\" : "";
}

// Entry i's temporary copy in the private folder: by its index, 256 to a folder.
std::string CopyPath(const std::string& privateFolder, uint32_t i) {
    return privateFolder + std::to_string(i / 256) + ".d\\" + std::to_string(i) + ".new";
}

std::vector<std::string> RollbackLines(std::vector<int> bar) {
    std::vector<std::string> lines = {"status Rollback the updated file...", "paint dialog"};
    for (int pos : bar) {
        lines.push_back("pos " + std::to_string(pos));
        lines.push_back("paint bar");
    }
    for (const auto& l : CleanupLines()) lines.push_back(l);
    return lines;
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

// With more entries than percentages, each loop shows every percentage once, in order, and every
// entry's name: a percentage already shown is not sent to the dialog again.
TEST(Progress, EachLoopShowsEachPercentageOnceAndEveryName) {
    Sandbox box;
    std::vector<Entry> entries;
    for (int i = 0; i < 120; ++i) entries.push_back({"f" + std::to_string(i) + ".dat", "x"});
    box.UsePayload(Gzip(BuildMerge(entries)));
    WorkerRun run(box);
    run.Run();
    ASSERT_EQ(run.result, 0u);
    std::vector<std::string> shown;
    int names = 0;
    // From the load's "0%" on: the extraction, the copy from "0%" again, the hand-off.
    for (auto call = std::find(run.view.calls.begin(), run.view.calls.end(),
                               "status Initialize file information...");
         call != run.view.calls.end() && *call != "status Update completed."; ++call) {
        if (call->rfind("percent ", 0) == 0) shown.push_back(call->substr(8));
        if (call->rfind("status Copying ...\\f", 0) == 0) ++names;
    }
    std::vector<std::string> loop;
    for (int p = 1; p <= 100; ++p) loop.push_back(std::to_string(p) + "%");
    std::vector<std::string> expected = loop;
    expected.push_back("0%");
    expected.insert(expected.end(), loop.begin(), loop.end());
    expected.insert(expected.end(), {"50%", "100%"});
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(names, 120);
}

TEST(Loops, InstallsEveryEntryWithItsTimesIntoSubfoldersAndOverExistingFiles) {
    Sandbox box;
    std::vector<Entry> entries = ThreeEntries();
    entries[1].name = "data\\maps.dat";
    entries[2].lastWrite = {0x44444444, 0x01C90000};
    box.UsePayload(Gzip(BuildMerge(entries)));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "c.txt", "an older version that is longer than the new one");

    // When the first copy is announced every temporary copy exists, named by its entry's index
    // (data\maps.dat too: the private folder needs no folders): check their times. (The creation
    // time is set too, but Wine on Linux file systems cannot store one to read back.)
    WorkerRun run(box);
    std::vector<std::string> timeProblems;
    run.view.onLine = [&](const std::string& line) {
        if (line != "status Copying ...\\a.txt") return;
        const std::string folder = PrivateFolder(box);
        if (DirectoryExists(folder + "data")) timeProblems.push_back("a folder data");
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            FILETIME c{}, a{}, w{};
            FileTimes(CopyPath(folder, static_cast<uint32_t>(i)), &c, &a, &w);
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
    // No side file is left beside the installed ones.
    EXPECT_EQ(ListFolder(box.game),
              (std::vector<std::string>{"a.txt", "c.txt", "data", "list.mfm"}));
    EXPECT_EQ(ListFolder(box.game + "data"), std::vector<std::string>{"maps.dat"});
    EXPECT_TRUE(ListFolder(box.tmp).empty());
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

SE_PRINT_CASE_AS_LABEL(LoopFailure)

class ExtractionFailure : public ::testing::TestWithParam<LoopFailure> {};

TEST_P(ExtractionFailure, RollsBackEveryTemporaryCopy) {
    const LoopFailure& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(c.entries)));
    const Snapshot game = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.Run();

    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.message)});
    std::vector<std::string> expected = {FailureBox(c.message)};
    for (const auto& l : RollbackLines(c.rollbackBar)) expected.push_back(l);
    EXPECT_EQ(run.From(FailureBox(c.message)), expected);
    EXPECT_TRUE(LeftAsItWas(box, game));
}

std::vector<Entry> WithMiddle(Entry middle) {
    auto e = ThreeEntries();
    e[1] = middle;
    return e;
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractionFailure,
                         ::testing::Values(LoopFailure{"size_zero_in_the_middle",
                                                       WithMiddle({"b.txt", "", 0}),
                                                       DefaultValue(se::kTextEntrySize),
                                                       {33, 0}},
                                           LoopFailure{"failure_at_entry_0",
                                                       {{"a.txt", "", 0}, {"b.txt", "x"}},
                                                       DefaultValue(se::kTextEntrySize),
                                                       {0}}),
                         testdata::ByLabel());

// Entries' data go from the merge temp file through one block of 1 MiB: sizes on both sides of
// the block's, and several blocks, come out byte for byte.
TEST(Loops, EntriesStreamAcrossBlockBoundaries) {
    constexpr size_t kBlock = 1 << 20;
    std::vector<Entry> entries;
    int n = 0;
    for (size_t size : {kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 3, size_t{7}}) {
        Bytes data(size, '\0');
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + n * 7) >> 3);
        entries.push_back({"e" + std::to_string(n++) + ".bin", data});
    }
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(entries)));
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.handOff.size(), 2u);
    for (const Entry& e : entries)
        EXPECT_TRUE(ReadFileBytes(box.game + e.name) == e.data) << e.name;
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

// Data that fails or ends within an entry, or whose check fails once every entry is out, is
// refused before anything goes into the game, with the extraction's message for a short entry or
// the decompression's: the temporary copies are rolled back, the game is as it was. A patch's
// entries are read from its merge temp file (a read there that fails or comes back short makes a
// short entry); a payload of whole files is read as a stream straight into the copies.
TEST(Loops, DataFailingOrEndingWithinAnEntryRollsBackBeforeTheGame) {
    const Bytes merge = BuildMerge({{"a.txt", "first"}, {"b.bin", Bytes(2500000, 'b')}});
    const Bytes patch =
        Gzip(testdata::BuildPatch({{"a.txt", se::EntryKind::kWhole, "", "first"},
                                   {"b.bin", se::EntryKind::kWhole, "", Bytes(2500000, 'b')}}));
    Bytes badCheck = Gzip(merge);
    badCheck[badCheck.size() - 6] ^= 0x01;  // the CRC-32 in the trailer
    struct Case {
        const char* label;
        Bytes payload;
        int mergeReadsLeft;  // the header, the table, a.txt, then b.bin's first block
        bool shortRead;
        se::ProfileField message;
    } cases[] = {
        {"patch: a read failing within b.bin", patch, 4, false, se::kTextWriteEntry},
        {"patch: a read coming back short within b.bin", patch, 4, true, se::kTextWriteEntry},
        {"stream cut off within b.bin", Gzip(merge).substr(0, Gzip(merge).size() / 2), -1, false,
         se::kTextDecompress},
        {"stream's data ending within b.bin", Gzip(merge.substr(0, merge.size() - 1000)), -1, false,
         se::kTextWriteEntry},
        {"stream's check failing after the last entry", badCheck, -1, false, se::kTextDecompress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        WriteFileBytes(box.game + "b.bin", "the game's own b");
        box.UsePayload(c.payload);
        const Snapshot game = TakeSnapshot(box.game);
        WorkerRun run(box);
        run.mergeReadsLeft = c.mergeReadsLeft;
        run.shortMergeRead = c.shortRead;
        run.Run();
        const std::string failure = FailureBox(DefaultValue(c.message));
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{failure});
        std::vector<std::string> expected = {failure};
        for (const auto& l : RollbackLines({50, 0})) expected.push_back(l);
        EXPECT_EQ(run.From(failure), expected);
        EXPECT_TRUE(LeftAsItWas(box, game));
        EXPECT_TRUE(run.handOff.empty());
    }
}

// A cancel at any checkpoint of the loops leaves the game and the temporary folder exactly as
// they were: replaced files are put back, new ones removed. Before the copy loop nothing was in
// the game yet; after the copy loop everything was, and still goes back.
struct LoopCancel {
    const char* label;
    se::Checkpoint checkpoint;
    int occurrence;                     // the how-manieth time that checkpoint is reached
    std::vector<std::string> rollback;  // the display from the rollback line on; empty: none
};

SE_PRINT_CASE_AS_LABEL(LoopCancel)

class LoopCancelTable : public ::testing::TestWithParam<LoopCancel> {};

TEST_P(LoopCancelTable, LeavesEverythingAsItWas) {
    const LoopCancel& c = GetParam();
    Sandbox box;
    ThreeEntryGame game(box);
    WorkerRun run(box);
    run.cancelAt = c.checkpoint;
    run.cancelOccurrence = c.occurrence;
    run.Run();

    EXPECT_TRUE(LeftAsItWas(box, game.before));
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_TRUE(run.handOff.empty());
    if (c.rollback.empty()) {
        EXPECT_EQ(std::count(run.view.calls.begin(), run.view.calls.end(),
                             "status Rollback the updated file..."),
                  0);
        EXPECT_EQ(std::vector<std::string>(run.view.calls.end() - 5, run.view.calls.end()),
                  CleanupLines());
    } else {
        EXPECT_EQ(run.From("status Rollback the updated file..."), c.rollback);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, LoopCancelTable,
    ::testing::Values(
        LoopCancel{"entry_extracted_1", se::Checkpoint::kEntryExtracted, 2, RollbackLines({33, 0})},
        LoopCancel{"all_extracted", se::Checkpoint::kAllExtracted, 1, {}},
        LoopCancel{"entry_installed_0", se::Checkpoint::kEntryInstalled, 1, RollbackLines({0})},
        LoopCancel{"entry_installed_1", se::Checkpoint::kEntryInstalled, 2, RollbackLines({33, 0})},
        LoopCancel{"all_installed", se::Checkpoint::kAllInstalled, 1, {}}),
    testdata::ByLabel());

// A close that comes while a file goes in, not at a checkpoint, is seen at the next one whatever
// the wait a game's profile gives the checkpoints: with none at all a checkpoint still looks at
// the event, and the run still ends in the rollback with the game as it was.
TEST(LoopCancel, ACloseDuringTheCopyIsSeenAtTheNextCheckpointWithAnyWait) {
    for (const DWORD wait : {0u, 1u, 100u}) {
        SCOPED_TRACE(wait);
        Sandbox box;
        ThreeEntryGame game(box);
        WorkerRun run(box);
        run.checkpointWait = wait;
        run.beforeInstall = [&box](uint32_t entry) {
            if (entry == 1) SetEvent(box.session.cancelEvent);
        };
        run.Run();
        EXPECT_EQ(std::count(run.checkpoints.begin(), run.checkpoints.end(),
                             se::Checkpoint::kEntryInstalled),
                  2);
        EXPECT_EQ(run.checkpoints.back(), se::Checkpoint::kEntryInstalled);
        EXPECT_EQ(run.From("status Rollback the updated file..."), RollbackLines({33, 0}));
        EXPECT_TRUE(LeftAsItWas(box, game.before));
        EXPECT_TRUE(run.view.Boxes().empty());
        EXPECT_TRUE(run.handOff.empty());
    }
}

// An exception in the copy loop, whatever its code, ends in the rollback and the game is put
// back; one after the loops (the files are committed) leaves the update installed.
struct CopyFault {
    const char* label;
    std::function<void(WorkerRun&)> arrange;
    bool installed;  // the update stays installed
};

SE_PRINT_CASE_AS_LABEL(CopyFault)

class CopyFaultTable : public ::testing::TestWithParam<CopyFault> {};

TEST_P(CopyFaultTable, RollsBackAsFarAsTheUpdateGot) {
    const CopyFault& c = GetParam();
    Sandbox box;
    ThreeEntryGame game(box);
    WorkerRun run(box);
    c.arrange(run);
    run.Run();
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_NE(std::find(run.view.calls.begin(), run.view.calls.end(),
                        "status Rollback the updated file..."),
              run.view.calls.end());
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    if (c.installed) {
        for (const Entry& e : ThreeEntries()) EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data);
        EXPECT_EQ(ListFolder(box.game),
                  (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "list.mfm"}));
    } else {
        EXPECT_EQ(TakeSnapshot(box.game), game.before);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CopyFaultTable,
                         ::testing::Values(CopyFault{"access_violation_in_a_display_call",
                                                     [](WorkerRun& run) {
                                                         run.view.faultOn =
                                                             "status Copying ...\\c.txt";
                                                     },
                                                     false},
                                           CopyFault{"custom_code_right_before_a_file_goes_in",
                                                     [](WorkerRun& run) {
                                                         run.beforeInstall = [](uint32_t i) {
                                                             if (i == 2)
                                                                 RaiseException(0xE0C0FFEE, 0, 0,
                                                                                nullptr);
                                                         };
                                                     },
                                                     false},
                                           CopyFault{"breakpoint_after_the_loops",
                                                     [](WorkerRun& run) {
                                                         run.view.faultOn = "percent 50%";
                                                         run.view.faultOccurrence =
                                                             2;  // the version gate's stage
                                                         run.view.faultCode = EXCEPTION_BREAKPOINT;
                                                     },
                                                     true}),
                         testdata::ByLabel());

// A game file that another program holds when the run starts: the run stops before anything is
// written, naming it.
TEST(LoopCopyFailure, AFileHeldFromTheStartStopsTheRunBeforeAnythingIsWritten) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WriteFileBytes(box.game + "a.txt", "the game's own a");
    WriteFileBytes(box.game + "b.txt", "in use by the game");
    const Snapshot before = TakeSnapshot(box.game);
    HANDLE locked = CreateFileA((box.game + "b.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    WorkerRun run(box);
    run.Run();
    CloseHandle(locked);
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(
                                    "b.txt is in use by another program: close the game and start "
                                    "the update again, extracting process aborted!")});
    EXPECT_TRUE(LeftAsItWas(box, before));
    EXPECT_TRUE(run.handOff.empty());
    EXPECT_EQ(std::count(run.view.calls.begin(), run.view.calls.end(), "percent 33%"), 0);
}

// One that a program takes once the copy has begun: the copy fails and a.txt goes back at once.
// b.txt's old content also stays reachable under its side name while the program holds it; the
// journal keeps that, and the next run removes it before it installs.
TEST(LoopCopyFailure, AFileTakenDuringTheCopyIsSettledAtOnceOrByTheNextRun) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WriteFileBytes(box.game + "a.txt", "the game's own a");
    WriteFileBytes(box.game + "b.txt", "in use by the game");
    const Snapshot before = TakeSnapshot(box.game);
    HANDLE locked = nullptr;
    WorkerRun run(box);
    run.beforeInstall = [&](uint32_t i) {
        if (i == 1) {
            locked = CreateFileA((box.game + "b.txt").c_str(), GENERIC_READ, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        }
    };
    run.Run();
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    CloseHandle(locked);
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(
                  "Fail to copy b.txt into the game folder, extracting process aborted!")});
    EXPECT_TRUE(run.handOff.empty());
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    Snapshot after = TakeSnapshot(box.game);
    for (const auto& [name, data] : before.files) EXPECT_EQ(after.files[name], data) << name;
    for (const auto& [name, data] : after.files) {
        const bool known = before.files.count(name) > 0 || name == "SelfExtractor.journal" ||
                           name.rfind("b.txt.~", 0) == 0;
        EXPECT_TRUE(known) << name;
    }

    WorkerRun next(box);
    next.Run();
    EXPECT_EQ(next.handOff.size(), 2u);
    for (const Entry& e : ThreeEntries()) EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data);
    EXPECT_EQ(ListFolder(box.game),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "list.mfm"}));
}

// An old file that a program holds when the update is committed cannot be deleted yet: the run
// still completes, the journal keeps the old file's name, and the next run deletes it first.
TEST(LoopCopyFailure, AnOldFileHeldAtTheCommitIsDeletedByTheNextRun) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WriteFileBytes(box.game + "a.txt", "the game's own a");
    HANDLE held = INVALID_HANDLE_VALUE;
    WorkerRun run(box);
    run.journalStep = [&](const char* step, uint32_t) {
        if (std::string(step) != "commit") return;
        for (const std::string& name : ListFolder(box.game)) {
            if (name.rfind("a.txt.~", 0) != 0) continue;
            held = CreateFileA((box.game + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        }
    };
    run.Run();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    EXPECT_EQ(run.handOff.size(), 2u);  // the update is in
    EXPECT_TRUE(run.view.Boxes().size() == 1 &&
                run.view.Boxes()[0].find("successfully") != std::string::npos);
    std::vector<std::string> left = ListFolder(box.game);
    EXPECT_EQ(left.size(), 6u);  // a, b, c, list.mfm, the old a and the journal

    WorkerRun next(box);
    next.Run();
    EXPECT_EQ(next.handOff.size(), 2u);
    EXPECT_EQ(ListFolder(box.game),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "list.mfm"}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(LoopCopyFailure, SideNamesLeftByAnEarlierRunAreNeverTouched) {
    // Files named like this run's side names for an entry (as a killed earlier run may leave
    // them) are someone's only copies: the run takes other names and leaves them be. The run's
    // tag is the number in its private folder's name.
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}})));
    WriteFileBytes(box.game + "a.txt", "old a");
    WorkerRun run(box);
    std::vector<std::string> planted;
    run.beforeInstall = [&](uint32_t) {
        const std::string folder = PrivateFolder(box);
        ASSERT_EQ(folder.size(), box.tmp.size() + 11);
        const unsigned tag = std::stoul(folder.substr(box.tmp.size() + 2, 8), nullptr, 16);
        for (unsigned n : {tag, tag + 1}) {
            char name[32];
            std::snprintf(name, sizeof name, "a.txt.~%08X", n);
            planted.push_back(name);
            WriteFileBytes(box.game + name, "kept");
        }
    };
    run.Run();
    ASSERT_EQ(planted.size(), 2u);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
    for (const std::string& name : planted) EXPECT_EQ(ReadFileBytes(box.game + name), "kept");
    std::vector<std::string> expected = {"a.txt", planted[0], planted[1], "list.mfm"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(box.game), expected);
}

// Many files go in as groups of consecutive entries, their durable steps taken together: each
// group's records before the first is staged, every staged file's data flushed before the record
// that swaps any of them in, and one group done before the next begins. A group holds at most
// kGroupEntries; a name that may be a short alias starts one of its own, so that every earlier
// entry has its name when that name is checked.
TEST(Groups, StageTogetherAndFlushEveryFileBeforeTheirSwapIsRecorded) {
    Sandbox box;
    std::vector<Entry> entries;
    for (int k = 0; k < 80; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, k == 70 ? "long~%d.txt" : "f%02d.txt", k);
        entries.push_back({name, "new " + std::string(name)});
        if (k % 2 == 0) WriteFileBytes(box.game + name, "old");
    }
    box.UsePayload(Gzip(BuildMerge(entries)));
    WorkerRun run(box);
    std::map<std::string, size_t> at;
    size_t steps = 0;
    run.journalStep = [&](const char* step, uint32_t entry) {
        const std::string key = std::string(step) + ":" + std::to_string(entry);
        EXPECT_EQ(at.count(key), 0u) << key;  // each step once
        at[key] = steps++;
    };
    run.Run();
    ASSERT_EQ(run.handOff.size(), 2u);
    for (const Entry& e : entries) EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data) << e.name;
    const auto step = [&](const char* name, uint32_t k) {
        const auto found = at.find(std::string(name) + ":" + std::to_string(k));
        return found == at.end() ? SIZE_MAX : found->second;
    };
    const std::pair<uint32_t, uint32_t> groups[] = {{0, 64}, {64, 70}, {70, 80}};
    for (const auto& [first, end] : groups) {
        SCOPED_TRACE(first);
        size_t lastStaged = 0, lastFlushed = 0, firstFlushed = SIZE_MAX, firstSwap = SIZE_MAX;
        for (uint32_t k = first; k < end; ++k) {
            lastStaged = std::max(lastStaged, step(k % 2 == 0 ? "aside" : "staging", k));
            firstFlushed = std::min(firstFlushed, step("flushed", k));
            lastFlushed = std::max(lastFlushed, step("flushed", k));
            firstSwap = std::min(firstSwap, step("swapping", k));
            EXPECT_LT(step("swapping", k), step("done", k)) << k;
        }
        EXPECT_LT(lastStaged, firstFlushed);
        EXPECT_LT(lastFlushed, firstSwap);
        if (first > 0) {
            EXPECT_LT(step("done", first - 1), step("staging", first));
        }
    }
    EXPECT_LT(step("done", 79), step("commit", 80));
}

// The run's own files in the temporary folder are its own: a temporary copy can be neither
// written, deleted nor renamed by another program between its writing and its copy into the game.
TEST(PrivateFiles, NoOtherProgramCanChangeWhatGoesIntoTheGame) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(ThreeEntries())));
    WorkerRun run(box);
    std::vector<std::string> changed;
    run.beforeInstall = [&](uint32_t i) {
        if (i != 0) return;
        const std::string folder = PrivateFolder(box);
        for (uint32_t k = 0; k < 3; ++k) {
            const std::string copy = CopyPath(folder, k);
            HANDLE writer = CreateFileA(copy.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
            if (writer != INVALID_HANDLE_VALUE) {
                changed.push_back(copy + " opened for writing");
                CloseHandle(writer);
            }
            if (DeleteFileA(copy.c_str())) changed.push_back(copy + " deleted");
            if (MoveFileA(copy.c_str(), (copy + ".moved").c_str()))
                changed.push_back(copy + " moved");
        }
    };
    run.Run();
    EXPECT_TRUE(changed.empty()) << changed[0];
    for (const Entry& e : ThreeEntries()) EXPECT_EQ(ReadFileBytes(box.game + e.name), e.data);
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

// The private folder's access list (Wine keeps none on its files, so the list itself is read):
// protected from inheritance, one entry, full access for the run's own user.
TEST(PrivateFiles, TheFolderAdmitsOnlyTheRunsUser) {
    se::UniqueLocal descriptor(se::OwnersOnlyDescriptor(false));
    ASSERT_TRUE(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, FILE_ALL_ACCESS);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    union {
        TOKEN_USER user;
        BYTE bytes[256];
    } me;
    DWORD needed = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, &me, sizeof me, &needed));
    CloseHandle(token);
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), me.user.User.Sid));

    // An elevated run's: the administrators and SYSTEM, whoever the run's user is.
    se::UniqueLocal elevated(se::OwnersOnlyDescriptor(true));
    ASSERT_TRUE(elevated);
    ASSERT_TRUE(GetSecurityDescriptorDacl(elevated.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl != nullptr);
    EXPECT_EQ(dacl->AceCount, 2);
}

// A profile's create_folders, two runs in one process: the default game's refuses an entry whose
// folder the game lacks and leaves the game as it was; a game whose profile allows it gets the
// folder and the file.
TEST(ProfileOptions, FoldersAreMadeOnlyForAProfileThatAsks) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}, {"newdir\\b.txt", "new b"}})));
    const Snapshot before = TakeSnapshot(box.game);
    WorkerRun refused(box);
    refused.Run();
    char text[600];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextCopyEntry), "newdir\\b.txt");
    EXPECT_EQ(refused.view.Boxes(), std::vector<std::string>{FailureBox(text)});
    EXPECT_TRUE(LeftAsItWas(box, before));

    const se::GameProfile folders = ProfileWith({{se::kFieldCreateFolders, "1"}});
    box.session.profile = &folders;
    WorkerRun installed(box);
    installed.Run();
    box.session.profile = &DefaultProfile();
    EXPECT_EQ(installed.handOff, (std::vector<std::string>{"self-removal", "launch"}));
    EXPECT_EQ(ReadFileBytes(box.game + "newdir\\b.txt"), "new b");
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
}

// The run's log (a profile's `log`): every stage, every file installed or settled by name, every
// box with the system's error code; written as NAME.log.partial and renamed when the run ends, a
// killed run's partial log kept as NAME.interrupted.log.
TEST(RunLog, NamesEveryFileAndEveryFailureWithItsCode) {
    Sandbox box;
    const std::string log = box.root + "update.log";
    WriteFileBytes(log + ".partial", "a killed run's log");
    // A killed run to settle first: two files it had begun to stage.
    WriteFileBytes(box.game + se::kJournalName,
                   testdata::BuildJournal(box.game, {{"x.txt", se::JournalState::kStaging},
                                                     {"sub\\y.txt", se::JournalState::kStaging}}));
    // A name in the system's code page (1252 here: "cafe" with an accent), logged in UTF-8.
    ASSERT_EQ(GetACP(), 1252u);
    std::vector<Entry> entries = ThreeEntries();
    entries.push_back({"caf\xE9.txt", "accented"});
    const Bytes payload = Gzip(BuildMerge(entries));
    box.UsePayload(payload);
    WorkerRun installed(box);
    installed.logPath = log;
    installed.Run();
    ASSERT_EQ(installed.result, 0u);
    EXPECT_FALSE(FileExists(log + ".partial"));
    EXPECT_EQ(ReadFileBytes(box.root + "update.interrupted.log"), "a killed run's log");
    const std::string text = ReadFileBytes(log);
    char hex[2 * se::kSha256Size + 1];
    se::Sha256HexOf(payload.data(), payload.size(), hex);
    const std::string lines[] = {
        "Self-Extractor " SE_VERSION ", " + std::to_string(8 * sizeof(void*)) + "-bit: ",
        "version gate: " + box.game +
            "list.mfm begins \"20060305\", the update's minimum is "
            "20060305: passes",
        "payload: " + std::to_string(payload.size()) + " bytes in the image, SHA-256 " + hex,
        "the update: whole files, 4 entries",
        "stage set-up",
        "an interrupted update's journal: 2 records, not committed",
        "restore sub\\y.txt: put back",
        "restore x.txt: put back",
        "stage copy (extraction took ",
        "installed a.txt (10 bytes)",
        "installed b.txt (11 bytes)",
        "installed c.txt (10 bytes)",
        "installed caf\xC3\xA9.txt (8 bytes)",
        "commit a.txt: done",
        "handing over to"};
    for (const std::string& line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }

    // A run that fails: the box, with the code of the step that failed (a sharing violation).
    HANDLE locked = CreateFileA((box.game + "b.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    WorkerRun refused(box);
    refused.logPath = log;
    refused.Run();
    CloseHandle(locked);
    const std::string failed = ReadFileBytes(log);
    EXPECT_NE(failed.find("box \"Self-Extractor\": b.txt is in use by another program"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("(last system error 32)"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("installed "), std::string::npos) << failed;
    EXPECT_NE(failed.find("stage end"), std::string::npos) << failed;
}

// A close, as support reads it: where the run was when it heard it, and each file put back.
TEST(RunLog, SaysWhereThePlayerClosedTheWindowAndWhatWasPutBack) {
    Sandbox box;
    ThreeEntryGame game(box);
    const std::string log = box.root + "update.log";
    WorkerRun run(box);
    run.logPath = log;
    run.cancelAt = se::Checkpoint::kEntryInstalled;
    run.cancelOccurrence = 2;  // once b.txt is in
    run.Run();
    EXPECT_EQ(TakeSnapshot(box.game), game.before);
    const std::string text = ReadFileBytes(log);
    const size_t closed = text.find("closed by the player in the copy stage, at b.txt\r\n");
    ASSERT_NE(closed, std::string::npos) << text;
    for (const char* line : {"restore b.txt: put back", "restore a.txt: "}) {
        EXPECT_GT(text.find(line), closed) << line << " in\n" << text;
    }
    EXPECT_NE(text.find("stage end (copy took "), std::string::npos) << text;
}

// The log's folder and files are the player's to write (and an elevated run writes there too):
// a folder or a file of the log that is a link means no log, never a write through it. The run
// itself goes on as without a log.
TEST(RunLog, AFolderOrAFileThatIsALinkMeansNoLog) {
    Sandbox box;
    const std::string outside = box.root + "outside\\";
    CreateDirectoryA(outside.c_str(), nullptr);
    WriteFileBytes(outside + "update.log", "someone else's log");
    WriteFileBytes(outside + "victim.txt", "not the installer's");
    const std::string folderLink = box.root + "linked";
    const std::string realFolder = box.root + "logs\\";
    CreateDirectoryA(realFolder.c_str(), nullptr);
    ASSERT_TRUE(MakeUnixLink(outside, folderLink));
    ASSERT_TRUE(MakeUnixLink(outside + "victim.txt", realFolder + "update.log.partial"));
    const Snapshot before = TakeSnapshot(outside);
    ThreeEntryGame game(box);
    for (const std::string& log : {folderLink + "\\update.log", realFolder + "update.log"}) {
        SCOPED_TRACE(log);
        WorkerRun run(box);
        run.logPath = log;
        run.Run();
        EXPECT_EQ(run.handOff.size(), 2u);
        EXPECT_EQ(TakeSnapshot(outside), before);
        EXPECT_FALSE(FileExists(realFolder + "update.log"));
        EXPECT_FALSE(FileExists(realFolder + "update.interrupted.log"));
    }
    EXPECT_TRUE(RemoveUnixLink(folderLink));
    EXPECT_TRUE(RemoveUnixLink(realFolder + "update.log.partial"));
}

// A run killed before its journal was written (the journal comes with the first change in the
// game's folder) leaves only its private folder: the next run removes it, since no running
// installer holds its marker, and leaves alone the folder of a run that is alive.
TEST(PrivateFiles, AKilledRunsFolderGoesAndALiveRunsStays) {
    Sandbox box;
    ThreeEntryGame game(box);
    const std::string killed = box.tmp + "SE0000ABC1\\", alive = box.tmp + "SE0000ABC2\\";
    for (const std::string& folder : {killed, alive}) {
        CreateDirectoryA(folder.c_str(), nullptr);
        WriteFileBytes(folder + "SelfExtractor.run", "");
        WriteFileBytes(folder + "0.new", "a temporary copy");
    }
    HANDLE held = CreateFileA((alive + "SelfExtractor.run").c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WorkerRun run(box);
    run.Run();
    CloseHandle(held);
    EXPECT_EQ(run.handOff.size(), 2u);
    EXPECT_FALSE(DirectoryExists(killed));
    EXPECT_EQ(ReadFileBytes(alive + "0.new"), "a temporary copy");
    EXPECT_EQ(ListFolder(box.tmp), std::vector<std::string>{"SE0000ABC2"});
}

// Support can tell why a killed run's journal was set aside: the log says what was wrong with it.
TEST(RunLog, SaysWhyAJournalWasSetAside) {
    Sandbox box;
    ThreeEntryGame game(box);
    WriteFileBytes(box.game + se::kJournalName, "not a journal at all, but long enough to be read");
    const std::string log = box.root + "update.log";
    WorkerRun run(box);
    run.logPath = log;
    run.Run();
    EXPECT_EQ(run.handOff.size(), 2u);
    const std::string text = ReadFileBytes(log);
    EXPECT_NE(text.find("an interrupted update's journal is set aside: shorter than a journal's "
                        "header"),
              std::string::npos)
        << text;
}
