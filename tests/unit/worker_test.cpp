// The worker's frame driven through a recording view: display sequence, failures of the stages
// before extraction, cancels at the early checkpoints, and the fault guard.
#include "worker/worker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/fault_guard.h"
#include "base/session.h"
#include "handoff/handoff.h"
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
    WriteFileBytes(box.game + "list.mfm", "20060305\r\n");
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
    Append(expected, BarLines(50));  // the version gate
    Append(expected, PercentLines("50%"));
    Append(expected, ShowProgressLines(100, "100%", "Update completed."));
    expected.push_back("box owner=dialog caption=Self-Extractor style=0x40 text=" +
                       std::string(se::kCompletionText));
    Append(expected, CleanupLines());

    EXPECT_EQ(run.view.calls, expected);
    EXPECT_EQ(run.handOff, (std::vector<std::string>{"self-removal", "launch"}));
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(ReadFileBytes(box.game + "update.dat"), "new game data");
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, RawMergeFilePassesThroughTheGzipReader) {
    Sandbox box;
    box.UsePayload(BuildMerge({{"a.txt", "plain"}}));  // not gzip data at all
    WriteFileBytes(box.game + "list.mfm", "20060305");
    WorkerRun run(box);
    run.Run();
    EXPECT_TRUE(run.view.Boxes().size() == 1 &&
                run.view.Boxes()[0].find("successfully") != std::string::npos);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "plain");
}

// Failures before the extraction loop: the message, then the cleanup; nothing left in the
// temporary folder and nothing written to the game's folder.
struct EarlyFailure {
    const char* label;
    Bytes payload;
    bool resourcePresent;
    const char* message;
};

class WorkerEarlyFailure : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(WorkerEarlyFailure, ReportsAndLeavesNothing) {
    const EarlyFailure& c = GetParam();
    Sandbox box;
    box.UsePayload(c.payload, c.resourcePresent);
    WorkerRun run(box);
    run.Run();

    ASSERT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.message)});
    const std::vector<std::string> tail(run.view.calls.end() - 5, run.view.calls.end());
    EXPECT_EQ(tail, CleanupLines());
    for (const auto& line : run.view.calls) EXPECT_EQ(line.find("Rollback"), std::string::npos);
    EXPECT_TRUE(ListFolder(box.tmp).empty()) << ListFolder(box.tmp)[0];
    EXPECT_TRUE(ListFolder(box.game).empty());
    EXPECT_FALSE(FileExists(box.root + "evil.txt"));  // nothing escaped the two folders
    EXPECT_TRUE(run.handOff.empty());
}

Bytes Truncated(Bytes b) {
    b.resize(b.size() / 2);
    return b;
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
        EarlyFailure{"missing_resource", "", false, se::message::kNoResource},
        EarlyFailure{"truncated_gzip", Truncated(Gzip(BuildMerge({{"a.bin", kLongRandom}}))), true,
                     se::message::kDecompress},
        EarlyFailure{"empty_merge_file", Gzip(""), true, se::message::kEmptyMergeFile},
        EarlyFailure{"no_entries", Gzip(WithCount(0, BuildMerge({{"a", "x"}}))), true,
                     se::message::kNoEntries},
        EarlyFailure{"shorter_than_header", Gzip(Bytes(100, '\x01')), true, se::message::kDamaged},
        EarlyFailure{"table_past_end", Gzip(WithCount(5, BuildMerge({{"a", "x"}}))), true,
                     se::message::kDamaged},
        EarlyFailure{"table_size_wraps", Gzip(WithCount(0x0E000000, BuildMerge({{"a", "x"}}))),
                     true, se::message::kDamaged},
        EarlyFailure{"name_without_nul", Gzip(BuildMerge({{std::string(260, 'A'), "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"empty_name", Gzip(BuildMerge({{"", "x"}})), true, se::message::kBadName},
        EarlyFailure{"parent_component", Gzip(BuildMerge({{"ok.txt", "x"}, {"..\\evil.txt", "x"}})),
                     true, se::message::kBadName},
        EarlyFailure{"nested_parent", Gzip(BuildMerge({{"a\\..\\..\\evil.txt", "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"drive", Gzip(BuildMerge({{"C:\\evil.txt", "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"rooted", Gzip(BuildMerge({{"\\evil.txt", "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"forward_slash_parent", Gzip(BuildMerge({{"../evil.txt", "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"stream_colon", Gzip(BuildMerge({{"file.txt:hidden", "x"}})), true,
                     se::message::kBadName},
        EarlyFailure{"name_too_long_for_paths", Gzip(BuildMerge({{std::string(255, 'n'), "x"}})),
                     true, se::message::kNameTooLong}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Worker, EmptyResourceIsRefusedLikeAMissingOne) {
    Sandbox box;
    box.UseEmptyPayload();
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(se::message::kNoResource)});
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

TEST(Worker, UncreatableTemporaryFileIsReported) {
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    SetEnvironmentVariableA("TMP", (box.root + "missing\\").c_str());
    SetEnvironmentVariableA("TEMP", (box.root + "missing\\").c_str());
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(se::message::kCreatePayloadFile)});
    EXPECT_TRUE(ListFolder(box.game).empty());
}

// A cancel seen at each early checkpoint ends in the cleanup right there: no message, no
// rollback, the temporary files of the stages so far deleted.
struct EarlyCancel {
    const char* label;
    const char* signalAfter;                    // the recorded line that signals the event
    std::vector<std::string> (*linesBefore)();  // what is shown before the cleanup
};

class WorkerEarlyCancel : public ::testing::TestWithParam<EarlyCancel> {};

TEST_P(WorkerEarlyCancel, StopsAtTheCheckpoint) {
    const EarlyCancel& c = GetParam();
    Sandbox box;
    box.UsePayload(OneEntryPayload());
    WorkerRun run(box);
    run.view.cancelOn = c.signalAfter;
    run.Run();
    auto expected = c.linesBefore();
    Append(expected, CleanupLines());
    EXPECT_EQ(run.view.calls, expected);
    EXPECT_TRUE(ListFolder(box.tmp).empty());
    EXPECT_TRUE(ListFolder(box.game).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, WorkerEarlyCancel,
    ::testing::Values(
        EarlyCancel{"checkpoint_1", "status Preparing data file...", &LinesThroughSetUp},
        EarlyCancel{"checkpoint_3", "percent 25%", &LinesThroughNames},
        EarlyCancel{"checkpoint_4", "status Extracting file information...", &LinesThroughPayload},
        EarlyCancel{"checkpoint_5", "status Decompress merge data file...",
                    &LinesThroughDecompression}),
    [](const auto& info) { return std::string(info.param.label); });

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
    EXPECT_TRUE(ListFolder(box.tmp).empty());  // the payload temp file went with the cleanup
}

TEST(Worker, GuardLetsCppExceptionsAndDebugOutputThrough) {
    // Neither a C++ exception caught inside the body nor OutputDebugString is a fault.
    Sandbox box;
    bool caught = false;
    const bool normal = se::RunGuarded(
        [](void* flag) {
            OutputDebugStringA("not a fault\n");
            try {
                throw 7;
            } catch (int) {
                *static_cast<bool*>(flag) = true;
            }
        },
        &caught);
    EXPECT_TRUE(normal);
    EXPECT_TRUE(caught);
    EXPECT_FALSE(se::RunGuarded(
        [](void*) { RaiseException(EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0, nullptr); }, nullptr));
    EXPECT_TRUE(se::IsFaultCode(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_FALSE(se::IsFaultCode(0xE06D7363));  // MSVC C++ exception
    EXPECT_FALSE(se::IsFaultCode(0x20474343));  // gcc C++ exception
    EXPECT_FALSE(se::IsFaultCode(0x40010006));  // debug output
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
