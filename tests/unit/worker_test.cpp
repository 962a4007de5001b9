// The worker's frame driven through a recording view: display sequence, the check of the game
// before anything is written, failures of the stages before extraction, cancels at the early
// checkpoints and during decompression, and the fault guard.
#include "worker/worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "app/program.h"
#include "base/fault_guard.h"
#include "base/session.h"
#include "game/game.h"
#include "handoff/handoff.h"
#include "payload/payload_version.h"
#include "tests/common/case_label.h"
#include "tests/common/name_cases.h"
#include "tests/common/patch_builder.h"
#include "tests/support/test_support.h"

using namespace test;

namespace {

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

// What the dialog shows up to and including the end of each early stage of a good run.
std::vector<std::string> LinesThroughSetUp() {
    std::vector<std::string> l = {"range 1 100", "pos 0", "percent ", "paint bar"};
    Append(l, StatusLines("Preparing data file..."));
    return l;
}
std::vector<std::string> LinesThroughNames() {
    auto l = LinesThroughSetUp();
    Append(l, BarLines(25));
    Append(l, PercentLines("25%"));
    return l;
}
std::vector<std::string> LinesThroughPayload() {
    auto l = LinesThroughNames();
    Append(l, ShowProgressLines(50, "50%", "Extracting file information..."));
    return l;
}
std::vector<std::string> LinesThroughDecompression() {
    auto l = LinesThroughPayload();
    Append(l, ShowProgressLines(75, "75%", "Decompress merge data file..."));
    Append(l, ShowProgressLines(100, "100%", ""));
    return l;
}
std::vector<std::string> LinesThroughLoad() {
    auto l = LinesThroughDecompression();
    Append(l, ShowProgressLines(0, "0%", "Initialize file information..."));
    return l;
}

Bytes OneEntryPayload() { return Gzip(BuildMerge({{"update.dat", "new game data"}})); }

}  // namespace

TEST(Worker, GoodRunShowsEveryStageAndInstalls) {
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    WorkerRun run(box);
    run.Run();

    auto expected = LinesThroughLoad();
    Append(expected, StatusLines("Extracting file information..."));
    Append(expected, BarLines(100));
    Append(expected, PercentLines("100%"));
    Append(expected, ShowProgressLines(0, "0%", ""));
    Append(expected, BarLines(100));
    Append(expected, PercentLines("100%"));
    Append(expected, StatusLines("Copying ...\\update.dat"));
    Append(expected, BarLines(50));  // the version gate's stage
    Append(expected, PercentLines("50%"));
    Append(expected, ShowProgressLines(100, "100%", "Update completed."));
    expected.push_back("box owner=dialog caption=Self-Extractor style=0x40 text=" +
                       std::string(DefaultValue(se::kTextCompletion)));
    Append(expected, CleanupLines());

    EXPECT_EQ(run.view.calls, expected);
    EXPECT_EQ(run.handOff, (std::vector<std::string>{"self-removal", "launch"}));
    EXPECT_EQ(run.checkpoints,
              (std::vector<se::Checkpoint>{
                  se::Checkpoint::kSetUp, se::Checkpoint::kSetUpAgain,
                  se::Checkpoint::kTemporaryNames, se::Checkpoint::kPayloadWritten,
                  se::Checkpoint::kDecompressed, se::Checkpoint::kEntryExtracted,
                  se::Checkpoint::kAllExtracted, se::Checkpoint::kEntryInstalled,
                  se::Checkpoint::kAllInstalled, se::Checkpoint::kLaunchReturned}));
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(ReadFileBytes(box.game + "update.dat"), "new game data");
    EXPECT_EQ(ListFolder(box.game), (std::vector<std::string>{"list.mfm", "update.dat"}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, RawMergeFilePassesThroughTheGzipReader) {
    Sandbox box;
    box.UsePayload(BuildMerge({{"a.txt", "plain"}}));  // not gzip data at all
    WorkerRun run(box);
    run.Run();
    EXPECT_TRUE(run.view.Boxes().size() == 1 &&
                run.view.Boxes()[0].find("successfully") != std::string::npos);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "plain");
}

TEST(Worker, TemporaryFilesStayInAPrivateFolderAndOthersAreLeftAlone) {
    // Files of other programs in the temporary folder, named like what the run writes: the
    // entries, and eight hexadecimal digits like the merge temp file.
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"update.dat", "new"}, {"data\\maps\\a.map", "map"}})));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    CreateDirectoryA((box.game + "data\\maps").c_str(), nullptr);
    WriteFileBytes(box.tmp + "update.dat", "another program's file");
    CreateDirectoryA((box.tmp + "data").c_str(), nullptr);
    WriteFileBytes(box.tmp + "data\\keep.txt", "kept");
    char ticks[16];
    std::snprintf(ticks, sizeof ticks, "%08lX", GetTickCount());
    WriteFileBytes(box.tmp + ticks, "also kept");
    const Snapshot before = TakeSnapshot(box.tmp);

    WorkerRun run(box);
    std::vector<std::string> during;
    run.view.onLine = [&](const std::string& line) {
        if (line == "status Copying ...\\update.dat") during = ListFolder(box.tmp);
    };
    // The payload is read where it lies, never copied, and a payload of whole files is never
    // unpacked into a file of its own: when it is taken and when the decompression has started
    // its stream, the run's folder holds its marker only.
    const std::vector<std::string> others = ListFolder(box.tmp);
    std::vector<std::vector<std::string>> own;
    run.atCheckpoint = [&](se::Checkpoint at) {
        if (at != se::Checkpoint::kPayloadWritten && at != se::Checkpoint::kDecompressed) return;
        for (const std::string& name : ListFolder(box.tmp)) {
            if (std::count(others.begin(), others.end(), name) == 0) {
                own.push_back(ListFolder(box.tmp + name));
            }
        }
    };
    run.Run();

    EXPECT_EQ(TakeSnapshot(box.tmp), before);
    // While the run worked, one folder of its own was the only new thing there.
    ASSERT_EQ(during.size(), ListFolder(box.tmp).size() + 1);
    EXPECT_EQ(own, (std::vector<std::vector<std::string>>(2, {"SelfExtractor.run"})));
    EXPECT_EQ(ReadFileBytes(box.game + "data\\maps\\a.map"), "map");
    EXPECT_EQ(ReadFileBytes(box.game + "update.dat"), "new");
}

// The game is checked before anything is written: no game, or one too old, is refused with
// the gate's boxes and nothing anywhere changes.
// A payload that records the versions it is for (mkpayload pack and diff read the game's marker)
// is judged against the game's list.mfm in the set-up, before anything is unpacked, hashed or
// written: a newer game, a game a patch finds at its version and a game older than every base
// are refused as the gate refuses; a full installer over its own version installs.
TEST(Worker, TheVersionsAPayloadRecordsAreCheckedBeforeAnythingIsUnpacked) {
    const auto records = [](const char* version, const char* bases) {
        se::PayloadVersions v;
        v.version = version;
        v.patch = bases != nullptr;
        for (const char* b = bases; b != nullptr && *b != '\0';) {
            const char* end = std::strchr(b, ';');
            v.bases.emplace_back(b, end != nullptr ? end - b : std::strlen(b));
            b = end != nullptr ? end + 1 : b + std::strlen(b);
        }
        const std::vector<uint8_t> bytes = se::VersionRecords(v);
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string error = "box owner=none caption=error style=0x0 text=";
    const std::string patch = testdata::BuildPatch(
        {{"update.dat", se::EntryKind::kDelta, "the player's own file", "the new file"}});
    const std::string whole = BuildMerge({{"update.dat", "new"}});
    const struct {
        const char* label;
        std::string merge, extra;
        std::string box;  // empty: it installs
    } cases[] = {
        {"full installer, game newer", whole, records("20050101", nullptr),
         error + DefaultValue(se::kTextNewerGame)},
        {"full installer, same version", whole, records("20060305", nullptr), ""},
        {"patch, game newer", patch, records("20050101", "20040101"),
         error + DefaultValue(se::kTextNewerGame)},
        {"patch, game up to date", patch, records("20060305", "20050101"),
         error + DefaultValue(se::kTextUpToDate)},
        {"patch, game older than its bases", patch, records("20080101", "20070101;20070601"),
         error + DefaultValue(se::kFieldTooOld)},
        {"patch, game at a base", patch, records("20080101", "20060305"), ""},
        {"nothing recorded", patch, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        box.UsePayload(Gzip(c.merge, 6, c.extra));
        WriteFileBytes(box.game + "update.dat", "the player's own file");
        const Snapshot game = TakeSnapshot(box.game);
        WorkerRun run(box);
        run.Run();
        if (!c.box.empty()) {
            EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{c.box});
            EXPECT_TRUE(LeftAsItWas(box, game));
            EXPECT_TRUE(run.handOff.empty());
            // Refused in the set-up: no checkpoint after it, no file hashed.
            EXPECT_EQ(run.checkpoints, (std::vector<se::Checkpoint>{se::Checkpoint::kSetUp,
                                                                    se::Checkpoint::kSetUpAgain}));
        } else {
            EXPECT_EQ(run.handOff.size(), 2u);
            EXPECT_NE(ReadFileBytes(box.game + "update.dat"), "the player's own file");
        }
    }
}

TEST(Worker, GameCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* label;
        const char* marker;  // null: no list.mfm in the game's folder nor the start folder
        std::vector<std::string> boxes;
    };
    const std::string tooLow = "box owner=none caption=error style=0x0 text=" +
                               std::string(DefaultValue(se::kFieldTooOld));
    const Case cases[] = {
        {"missing",
         nullptr,
         {"box owner=none caption=error style=0x0 text=" +
          std::string(DefaultValue(se::kFieldMarkerMissing))}},
        {"too_low", "20060304", {"box owner=none caption=test style=0x0 text=5 > 4", tooLow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        box.UsePayload(Gzip(BuildMerge({{"update.dat", "new"}})));
        DeleteFileA((box.game + "list.mfm").c_str());
        if (c.marker) WriteFileBytes(box.game + "list.mfm", c.marker);
        WriteFileBytes(box.game + "update.dat", "the player's own file");
        const Snapshot game = TakeSnapshot(box.game), start = TakeSnapshot(box.start);
        WorkerRun run(box);
        run.Run();
        EXPECT_EQ(run.view.Boxes(), c.boxes);
        EXPECT_EQ(run.view.calls.back(), "close");
        EXPECT_EQ(TakeSnapshot(box.game), game);
        EXPECT_EQ(TakeSnapshot(box.start), start);
        EXPECT_TRUE(ListFolder(box.tmp).empty());
        EXPECT_TRUE(run.handOff.empty());
        EXPECT_EQ(run.checkpoints, (std::vector<se::Checkpoint>{se::Checkpoint::kSetUp,
                                                                se::Checkpoint::kSetUpAgain}));
    }
}

// Failures before the extraction loop: the message, then the cleanup; nothing left in the
// temporary folder and nothing written to the game's folder.
struct EarlyFailure {
    const char* label;
    Bytes payload;
    bool resourcePresent;
    const char* message;
};

SE_PRINT_CASE_AS_LABEL(EarlyFailure)

class WorkerEarlyFailure : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(WorkerEarlyFailure, ReportsAndLeavesNothing) {
    const EarlyFailure& c = GetParam();
    Sandbox box;
    box.UsePayload(c.payload, c.resourcePresent);
    const Snapshot game = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.Run();

    ASSERT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.message)});
    const std::vector<std::string> tail(run.view.calls.end() - 5, run.view.calls.end());
    EXPECT_EQ(tail, CleanupLines());
    for (const auto& line : run.view.calls) EXPECT_EQ(line.find("Rollback"), std::string::npos);
    EXPECT_TRUE(ListFolder(box.tmp).empty()) << ListFolder(box.tmp)[0];
    EXPECT_EQ(TakeSnapshot(box.game), game);
    EXPECT_FALSE(FileExists(box.root + "evil.txt"));  // nothing escaped the two folders
    EXPECT_TRUE(run.handOff.empty());
}

Bytes Truncated(Bytes b) {
    b.resize(b.size() / 2);
    return b;
}

// The merge data file without its last 3 bytes: the last entry's data runs past its end.
Bytes WithDataCut(Bytes merge) {
    merge.resize(merge.size() - 3);
    return merge;
}

Bytes WithCount(uint32_t count, Bytes merge) {
    std::memcpy(&merge[0], &count, 4);
    return merge;
}

const std::string kLongRandom = [] {
    std::string s;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>(x >> 24));
    }
    return s;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerEarlyFailure,
    ::testing::Values(
        EarlyFailure{"missing_resource", "", false, DefaultValue(se::kTextNoResource)},
        // A patch is unpacked first, whole: a stream cut short is refused before the load.
        EarlyFailure{"truncated_gzip",
                     Truncated(Gzip(testdata::BuildPatch({{"a.bin", se::EntryKind::kWhole, "",
                                                           kLongRandom}}))),
                     true, DefaultValue(se::kTextDecompress)},
        EarlyFailure{"damaged_gzip_start", Truncated(Gzip(BuildMerge({{"a.bin", "x"}}))), true,
                     DefaultValue(se::kTextDecompress)},
        EarlyFailure{"empty_merge_file", Gzip(""), true, DefaultValue(se::kTextEmptyMergeFile)},
        EarlyFailure{"no_entries", Gzip(WithCount(0, BuildMerge({{"a", "x"}}))), true,
                     DefaultValue(se::kTextNoEntries)},
        EarlyFailure{"shorter_than_header", Gzip(Bytes(100, '\x01')), true,
                     DefaultValue(se::kTextDamaged)},
        EarlyFailure{"table_past_end", Gzip(WithCount(5, BuildMerge({{"a", "x"}}))), true,
                     DefaultValue(se::kTextDamaged)},
        EarlyFailure{"table_size_wraps", Gzip(WithCount(0x0E000000, BuildMerge({{"a", "x"}}))),
                     true, DefaultValue(se::kTextDamaged)},
        EarlyFailure{"name_without_nul", Gzip(BuildMerge({{std::string(260, 'A'), "x"}})), true,
                     DefaultValue(se::kTextBadName)},
        EarlyFailure{"name_too_long_for_paths", Gzip(BuildMerge({{std::string(255, 'n'), "x"}})),
                     true, DefaultValue(se::kTextNameTooLong)},
        // The extraction's message for a patch's short entry, before anything is written (the
        // merge temp file's length is known).
        EarlyFailure{"data_past_the_end",
                     Gzip(WithDataCut(
                         testdata::BuildPatch({{"a.txt", se::EntryKind::kWhole, "", "first"},
                                               {"b.txt", se::EntryKind::kWhole, "", "short"}}))),
                     true, DefaultValue(se::kTextWriteEntry)}),
    testdata::ByLabel());

// The shared name rule, at the installer's loader: every name Windows would not keep as that exact
// file, and two names for one file, are refused before anything is written anywhere.
class WorkerNames : public ::testing::TestWithParam<testdata::NameCase> {};

TEST_P(WorkerNames, OnlyNamesWindowsKeepsAreInstalled) {
    const testdata::NameCase& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"first.txt", "1"}, {c.name, "2"}}, "h")));
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    CreateDirectoryA((box.game + "data\\maps").c_str(), nullptr);
    const Snapshot game = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.Run();
    if (c.problem == se::NameProblem::kNone) {
        EXPECT_EQ(run.handOff.size(), 2u);
        std::string installed = c.name;
        std::replace(installed.begin(), installed.end(), '/', '\\');
        EXPECT_EQ(ReadFileBytes(box.game + installed), "2");
    } else {
        EXPECT_EQ(run.view.Boxes(),
                  std::vector<std::string>{FailureBox(DefaultValue(se::kTextBadName))});
        EXPECT_EQ(TakeSnapshot(box.game), game);
        EXPECT_FALSE(FileExists(box.root + "evil.txt"));  // nothing escaped the two folders
    }
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Rule, WorkerNames, ::testing::ValuesIn(testdata::NameCases()),
                         testdata::ByLabel());

TEST(Worker, TwoNamesForOneFileAreRefused) {
    for (const auto& names : std::vector<std::pair<std::string, std::string>>{
             {"a.txt", "A.TXT"}, {"data\\x.dat", "DATA/X.DAT"}, {"caf\xE9.txt", "CAF\xC9.TXT"}}) {
        Sandbox box;
        CreateDirectoryA((box.game + "data").c_str(), nullptr);
        box.UsePayload(Gzip(BuildMerge({{names.first, "1"}, {"b.txt", "2"}, {names.second, "3"}})));
        const Snapshot game = TakeSnapshot(box.game);
        WorkerRun run(box);
        run.Run();
        EXPECT_EQ(run.view.Boxes(),
                  std::vector<std::string>{FailureBox(DefaultValue(se::kTextDuplicateName))})
            << names.first;
        EXPECT_TRUE(LeftAsItWas(box, game));
    }
}

// A short (8.3) alias reaches a game file under another name: the update would replace the
// long-named file and delete it at the commit. Refused before anything is written, for the file,
// for a folder of the name, and with the long name beside it; the long name in other letters is
// the same file and installs.
TEST(Worker, ShortAliasesOfGameFilesAreRefused) {
    Sandbox probe;
    ASSERT_TRUE(WriteFileBytes(probe.game + "gamedata_longname.dat", "old"));
    char shortPath[MAX_PATH];
    const DWORD n =
        GetShortPathNameA((probe.game + "gamedata_longname.dat").c_str(), shortPath, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string fileAlias = std::strrchr(shortPath, '\\') + 1;
    if (fileAlias == "gamedata_longname.dat") GTEST_SKIP() << "no short names on this volume";
    ASSERT_TRUE(CreateDirectoryA((probe.game + "longfoldername").c_str(), nullptr));
    ASSERT_GT(GetShortPathNameA((probe.game + "longfoldername").c_str(), shortPath, MAX_PATH), 0u);
    const std::string folderAlias = std::strrchr(shortPath, '\\') + 1;

    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        const char* reached;  // null: installed
    };
    const Case cases[] = {
        {{{"a.txt", "1"}, {fileAlias, "2"}}, "gamedata_longname.dat"},
        {{{folderAlias + "\\new.dat", "2"}}, "longfoldername"},
        // The folder found under its own name for an earlier entry does not let its alias by.
        {{{"longfoldername\\a.dat", "1"}, {folderAlias + "\\new.dat", "2"}}, "longfoldername"},
        {{{"gamedata_longname.dat", "1"}, {fileAlias, "2"}}, "gamedata_longname.dat"},
        {{{"GAMEDATA_LONGNAME.DAT", "2"}, {"LongFolderName\\new.dat", "3"}}, nullptr},
    };
    for (const Case& c : cases) {
        Sandbox box;
        ASSERT_TRUE(WriteFileBytes(box.game + "gamedata_longname.dat", "old"));
        ASSERT_TRUE(CreateDirectoryA((box.game + "longfoldername").c_str(), nullptr));
        std::vector<testdata::Entry> entries;
        for (const auto& [name, data] : c.entries) entries.push_back({name, data});
        box.UsePayload(Gzip(BuildMerge(entries)));
        const Snapshot game = TakeSnapshot(box.game);
        WorkerRun run(box);
        run.Run();
        if (c.reached == nullptr) {
            EXPECT_EQ(run.handOff.size(), 2u);
            EXPECT_EQ(ReadFileBytes(box.game + "gamedata_longname.dat"), "2");
            EXPECT_EQ(ReadFileBytes(box.game + "longfoldername\\new.dat"), "3");
            continue;
        }
        const std::string alias = c.entries.back().first;
        EXPECT_EQ(run.view.Boxes(),
                  std::vector<std::string>{FailureBox(alias +
                                                      " in the data file is another name of the "
                                                      "game's " +
                                                      c.reached + ", extracting process aborted!")})
            << alias;
        EXPECT_EQ(TakeSnapshot(box.game), game) << alias;
        EXPECT_TRUE(ListFolder(box.tmp).empty()) << alias;
    }
}

TEST(Worker, EmptyResourceIsRefusedLikeAMissingOne) {
    Sandbox box;
    box.UseEmptyPayload();
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(DefaultValue(se::kTextNoResource))});
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, UncreatableTemporaryFolderIsReported) {
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    const Snapshot game = TakeSnapshot(box.game);
    SetEnvironmentVariableA("TMP", (box.root + "missing\\").c_str());
    SetEnvironmentVariableA("TEMP", (box.root + "missing\\").c_str());
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(DefaultValue(se::kTextCreatePayloadFile))});
    EXPECT_EQ(TakeSnapshot(box.game), game);
    EXPECT_FALSE(DirectoryExists(box.root + "missing"));
}

// A cancel seen at each early checkpoint ends in the cleanup right there: no message, no
// rollback, the temporary files of the stages so far deleted with their folder.
struct EarlyCancel {
    const char* label;
    se::Checkpoint checkpoint;
    std::vector<std::string> (*linesBefore)();  // what is shown before the cleanup
};

SE_PRINT_CASE_AS_LABEL(EarlyCancel)

class WorkerEarlyCancel : public ::testing::TestWithParam<EarlyCancel> {};

TEST_P(WorkerEarlyCancel, StopsAtTheCheckpoint) {
    const EarlyCancel& c = GetParam();
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    const Snapshot game = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.cancelAt = c.checkpoint;
    run.Run();
    auto expected = c.linesBefore();
    Append(expected, CleanupLines());
    EXPECT_EQ(run.view.calls, expected);
    EXPECT_TRUE(LeftAsItWas(box, game));
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, WorkerEarlyCancel,
    ::testing::Values(EarlyCancel{"checkpoint_set_up", se::Checkpoint::kSetUp, &LinesThroughSetUp},
                      EarlyCancel{"checkpoint_set_up_again", se::Checkpoint::kSetUpAgain,
                                  &LinesThroughSetUp},
                      EarlyCancel{"checkpoint_temporary_names", se::Checkpoint::kTemporaryNames,
                                  &LinesThroughNames},
                      EarlyCancel{"checkpoint_payload_written", se::Checkpoint::kPayloadWritten,
                                  &LinesThroughPayload},
                      EarlyCancel{"checkpoint_decompressed", se::Checkpoint::kDecompressed,
                                  &LinesThroughDecompression}),
    testdata::ByLabel());

TEST(Worker, CancelDuringDecompressionStopsItThere) {
    // Several MiB of output: a cancel signalled once a patch's decompression has begun is seen
    // within it, so "100%" is never shown and the partial merge temp file goes with the private
    // folder.
    Sandbox box;
    box.UsePayload(
        Gzip(testdata::BuildPatch({{"big.bin", se::EntryKind::kWhole, "", Bytes(6 << 20, 'b')}})));
    WorkerRun run(box);
    run.view.cancelOn = "status Decompress merge data file...";
    run.Run();
    auto expected = LinesThroughPayload();
    Append(expected, ShowProgressLines(75, "75%", "Decompress merge data file..."));
    Append(expected, CleanupLines());
    EXPECT_EQ(run.view.calls, expected);
    EXPECT_EQ(run.checkpoints,
              (std::vector<se::Checkpoint>{se::Checkpoint::kSetUp, se::Checkpoint::kSetUpAgain,
                                           se::Checkpoint::kTemporaryNames,
                                           se::Checkpoint::kPayloadWritten}));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, CancelWhileAStreamIsUnpackedStopsItWithinTheEntry) {
    // A payload of whole files is unpacked as its entries are extracted: a cancel signalled at the
    // load (no checkpoint follows before the extraction) is seen within the one large entry, so
    // its checkpoint is never reached and the loop's 100% never shown.
    Sandbox box;
    WriteFileBytes(box.game + "big.bin", "the game's own");
    box.UsePayload(Gzip(BuildMerge({{"big.bin", Bytes(6 << 20, 'b')}})));
    const Snapshot game = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.view.cancelOn = "status Initialize file information...";
    run.Run();
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_EQ(run.checkpoints, (std::vector<se::Checkpoint>{
                                   se::Checkpoint::kSetUp, se::Checkpoint::kSetUpAgain,
                                   se::Checkpoint::kTemporaryNames, se::Checkpoint::kPayloadWritten,
                                   se::Checkpoint::kDecompressed}));
    const std::vector<std::string> after = run.From("status Initialize file information...");
    EXPECT_EQ(std::count(after.begin(), after.end(), "percent 100%"), 0);
    EXPECT_EQ(TakeSnapshot(box.game), game);
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, FaultInADisplayCallRollsBackWithoutMessage) {
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    WorkerRun run(box);
    run.view.faultOn = "status Decompress merge data file...";
    run.Run();
    auto expected = LinesThroughPayload();
    expected.push_back("pos 75");
    expected.push_back("paint bar");
    expected.push_back("percent 75%");
    expected.push_back("paint percent");
    expected.push_back("status Decompress merge data file...");  // faults here
    expected.push_back("status Rollback the updated file...");
    expected.push_back("paint dialog");
    Append(expected, CleanupLines());
    EXPECT_EQ(run.view.calls, expected);
    EXPECT_TRUE(ListFolder(box.tmp).empty());  // the run's folder went with the cleanup
}

// Whatever the body raises and does not handle itself ends the guarded run, on both builds;
// what the body handles itself does not.
TEST(FaultGuard, EndsTheBodyOnAnyExceptionItDoesNotHandle) {
    struct Case {
        const char* label;
        void (*body)(void*);
        bool completes;
    };
    const Case cases[] = {
        {"access_violation", [](void*) { RaiseAccessViolation(); }, false},
        {"custom_code", [](void*) { RaiseException(0xE0001234, 0, 0, nullptr); }, false},
        {"custom_code_not_continuable",
         [](void*) { RaiseException(0x20001234, EXCEPTION_NONCONTINUABLE, 0, nullptr); }, false},
        {"breakpoint", [](void*) { DebugBreak(); }, false},
        {"divide_by_zero",
         [](void*) { RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr); }, false},
        {"cpp_exception_leaving_the_body", [](void*) { throw 7; }, false},
        // A probe that handles the fault it expects, and a C++ exception caught inside.
        {"fault_handled_inside",
         [](void*) {
             if (!IsBadReadPtr(nullptr, 4)) RaiseAccessViolation();
         },
         true},
        {"cpp_exception_caught_inside",
         [](void*) {
             try {
                 throw 7;
             } catch (int) {
             }
             OutputDebugStringA("debug output is no exception to end the body\n");
         },
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(se::RunGuarded(c.body, nullptr), c.completes) << c.label;
        // The thread handles exceptions as before: a second guarded fault is caught again, and
        // a fault handled by system code still works (on i686 the SEH chain was put back).
        EXPECT_FALSE(se::RunGuarded([](void*) { RaiseAccessViolation(); }, nullptr)) << c.label;
        EXPECT_TRUE(IsBadReadPtr(nullptr, 4)) << c.label;
    }
}

TEST(FaultGuard, NestedGuardsEachCatchTheirOwn) {
    bool innerCaught = false;
    const bool outer = se::RunGuarded(
        [](void* flag) {
            *static_cast<bool*>(flag) =
                !se::RunGuarded([](void*) { RaiseException(0xE0000001, 0, 0, nullptr); }, nullptr);
            RaiseAccessViolation();
        },
        &innerCaught);
    EXPECT_TRUE(innerCaught);
    EXPECT_FALSE(outer);
}

// The program's own waits: a checkpoint waits 100 ms on the event before the run goes on (never
// less: a wait cannot end early), and a held file is tried again 100 ms later. Tests run with
// shorter ones; this is where the program's are held.
TEST(Worker, TheProgramsCheckpointWaitsATenthOfASecond) {
    const se::WorkerHooks hooks = se::RealWorkerHooks(DefaultProfile());
    EXPECT_EQ(hooks.checkpointWait, 100u);
    EXPECT_EQ(hooks.heldRetryWait, 100u);
    Sandbox box;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    EXPECT_FALSE(se::CancelRequested(box.session));
    QueryPerformanceCounter(&end);
    EXPECT_GE((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart, 99);
}

TEST(Worker, CheckpointReadsTheEventEachTime) {
    Sandbox box;
    EXPECT_FALSE(se::CancelRequested(box.session));
    HANDLE signalled = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE saved = box.session.cancelEvent;
    box.session.cancelEvent = signalled;
    EXPECT_TRUE(se::CancelRequested(box.session));
    box.session.cancelEvent = nullptr;  // no event: a failed wait means go on
    EXPECT_FALSE(se::CancelRequested(box.session));
    box.session.cancelEvent = saved;
    CloseHandle(signalled);
}
