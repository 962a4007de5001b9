// The game journal and the settle of a killed run: kills at every step of a run and of the settle
// that follows it, side files a player deleted, journals someone else wrote, and links in the game
// folder. A "kill" here is an exception raised from the journal's step hook inside a guarded body:
// no cleanup of the journal runs, and the journal file is closed as the system closes a dead
// process's handles.
#include "worker/game_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/fault_guard.h"
#include "base/game_files.h"
#include "handoff/handoff.h"
#include "tests/common/case_label.h"
#include "tests/common/journal_builder.h"
#include "tests/support/test_support.h"
#include "worker/worker_state.h"

using namespace test;
using testdata::BuildJournal;
using testdata::JournalEntry;

namespace {

constexpr DWORD kKill = 0xE0DEAD00;

// Counts the journal's steps and raises the kill at the chosen one (0: never).
struct Killer {
    int killAt = 0;
    int steps = 0;
    std::vector<std::string> names;  // every step reached, "step:entry"
    static void Hook(void* context, const char* step, uint32_t entry) {
        auto* k = static_cast<Killer*>(context);
        k->names.push_back(std::string(step) + ":" + std::to_string(entry));
        if (++k->steps == k->killAt) RaiseException(kKill, 0, 0, nullptr);
    }
};

// A file of new content, held open without write or delete sharing. With `moves` it is held as
// the worker holds its temporary copies (with delete access, handed over as the run's own): the
// journal may move it into the game; without, it can only be copied.
struct Content {
    Content(const std::string& path, const Bytes& data, bool moves = false)
        : path(path), moves(moves) {
        WriteFileBytes(path, data);
        file = CreateFileA(path.c_str(), GENERIC_READ | (moves ? GENERIC_WRITE | DELETE : 0),
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Content() {
        if (file != nullptr) CloseHandle(file);
    }
    se::NewContent Get() {
        se::NewContent content{file, buffer, sizeof buffer, {}, {}, {}};
        if (moves) {
            content.own = &file;
            content.ownPath = path.c_str();
        }
        return content;
    }
    std::string path;
    bool moves;
    HANDLE file;
    char buffer[4096];
};

const std::vector<Entry> kUpdate = {
    {"a.txt", "new a"}, {"b.txt", "new b, added"}, {"data\\c.txt", "new c"}};

// A file a patch deletes, after kUpdate's entries, in the runs that delete.
const char* const kDeleted = "gone.txt";

// The game before the update: a.txt and data\c.txt replaced, b.txt added; gone.txt. a.txt and
// gone.txt are read-only, as a game installed from a disc keeps its files.
void MakeOldGame(const Sandbox& box) {
    RemoveTree(box.game);
    CreateDirectoryA(box.game.c_str(), nullptr);
    CreateDirectoryA((box.game + "data").c_str(), nullptr);
    WriteFileBytes(box.game + "list.mfm",
                   std::string(DefaultValue(se::kFieldMinimumVersion)) + "\r\n");
    WriteFileBytes(box.game + "a.txt", "old a");
    WriteFileBytes(box.game + "data\\c.txt", "old c");
    WriteFileBytes(box.game + kDeleted, "old gone");
    for (const char* name : {"a.txt", kDeleted}) {
        SetFileAttributesA((box.game + name).c_str(), FILE_ATTRIBUTE_READONLY);
    }
}

bool IsReadOnly(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

Snapshot NewGame(const Snapshot& old) {
    Snapshot game = old;
    for (const Entry& e : kUpdate) game.files[e.name] = e.data;
    return game;
}

// The game side of a run of kUpdate (journal, three entries, with `deletes` the deletion of
// gone.txt, commit), killed at step `killAt`; with `moves` the new contents are the run's own
// copies, moved into the game; with `grouped` the three go in as one group (staged together,
// swapped together), else each on its own. Returns the steps it reached.
Killer RunKilledAt(const Sandbox& box, int killAt, bool deletes = false, bool moves = false,
                   bool grouped = false) {
    std::vector<se::JournalRecord> records(kUpdate.size() + (deletes ? 1 : 0));
    if (deletes) std::snprintf(records.back().name, sizeof records.back().name, "%s", kDeleted);
    std::vector<std::unique_ptr<Content>> contents;
    for (size_t i = 0; i < kUpdate.size(); ++i) {
        std::snprintf(records[i].name, sizeof records[i].name, "%s", kUpdate[i].name.c_str());
        contents.push_back(std::make_unique<Content>(box.root + std::to_string(i) + ".new",
                                                     kUpdate[i].data, moves));
    }
    struct Run {
        se::GameJournal journal;
        std::vector<std::unique_ptr<Content>>* contents;
        bool grouped;
    } run;
    run.grouped = grouped;
    Killer killer;
    killer.killAt = killAt;
    run.journal.records = records.data();
    run.journal.count = static_cast<uint32_t>(records.size());
    run.journal.gameFolder = box.game.c_str();
    run.journal.runTag = 0x2468ACE0u;
    run.journal.beforeStep = &Killer::Hook;
    run.journal.context = &killer;
    run.contents = &contents;
    se::ResolveGameFolder(run.journal);
    (void)se::RunGuarded(
        [](void* context) {
            Run& r = *static_cast<Run*>(context);
            if (!se::BeginJournal(r.journal, "") || !se::RecordEntries(r.journal)) return;
            uint32_t i = 0;
            if (r.grouped) {
                const auto entries = static_cast<uint32_t>(r.contents->size());
                if (se::BeginGroup(r.journal, 0, entries) != entries) return;
                for (; i < entries; ++i) {
                    if (!se::StageEntry(r.journal, i, (*r.contents)[i]->Get())) return;
                }
                uint32_t failed = 0;
                if (!se::SwapGroup(r.journal, &failed)) return;
            }
            for (; i < r.journal.count; ++i) {
                const bool installed =
                    i < r.contents->size()
                        ? se::InstallIntoGame(r.journal, i, (*r.contents)[i]->Get())
                        : se::DeleteFromGame(r.journal, i);
                if (!installed) return;
            }
            se::EndJournal(r.journal, se::CommitGame(r.journal));
        },
        &run);
    run.journal.file.reset();  // the process is gone
    return killer;
}

// The settle of the journal in the game's folder, as the next run makes it, killed at `killAt`.
Killer SettleKilledAt(const Sandbox& box, int killAt) {
    struct Settle {
        se::GameJournal journal;
        se::KilledRun read;
    } s;
    Killer killer;
    killer.killAt = killAt;
    s.journal.gameFolder = box.game.c_str();
    s.journal.beforeStep = &Killer::Hook;
    s.journal.context = &killer;
    se::ResolveGameFolder(s.journal);
    se::UniqueFile file;
    if (se::OpenKilledRunJournal(s.journal, file) != se::JournalFound::kFile) return killer;
    s.read = se::ReadKilledRun(file.get(), nullptr);
    EXPECT_EQ(s.read.problem, se::JournalProblem::kNone);
    s.journal.records = se::LocalAs<se::JournalRecord>(s.read.records);
    s.journal.count = s.read.header.count;
    s.journal.runTag = s.read.header.runTag;
    s.journal.file = std::move(file);
    (void)se::RunGuarded(
        [](void* context) {
            Settle& t = *static_cast<Settle*>(context);
            const bool settled = t.read.header.phase == se::JournalPhase::kCommitted
                                     ? se::CommitGame(t.journal)
                                     : se::RestoreGame(t.journal);
            se::EndJournal(t.journal, settled);
        },
        &s);
    s.journal.file.reset();
    return killer;
}

// A box the settle shows to warn, with the dialog as owner.
std::string WarningBox(const std::string& text) {
    return std::string("box owner=dialog caption=") + DefaultValue(se::kTextCaption) +
           " style=0x30 text=" + text;
}

// The completion box a run that installed shows last.
std::string CompletionBox() {
    return std::string("box owner=dialog caption=") + DefaultValue(se::kTextCaption) +
           " style=0x40 text=" + DefaultValue(se::kTextCompletion);
}

std::vector<std::string> SideFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : ListFolder(folder)) {
        if (name.find(".~") != std::string::npos) found.push_back(name);
        if (DirectoryExists(folder + name)) {
            for (const std::string& inner : SideFiles(folder + name + "\\")) {
                found.push_back(name + "\\" + inner);
            }
        }
    }
    return found;
}

}  // namespace

// A run killed at any step, then its settle killed at any step, then settled in full: every game
// file is all-old (or all-new once the commit was recorded), no side file and no journal left.
// The run replaces, adds and deletes (a patch's deletion goes through the same journal), its new
// contents copied in or (the worker's own copies) moved in.
TEST(KilledSettle, EveryKillOfARunAndOfItsSettleEndsWholeAndClean) {
    for (const auto& [moves, grouped] : {std::pair{false, false}, std::pair{true, false},
                                         std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(moves ? "moved in" : "copied in") +
                     (grouped ? ", as one group" : ", one by one"));
        Sandbox box;
        MakeOldGame(box);
        const Snapshot old = TakeSnapshot(box.game);
        Snapshot updated = NewGame(old);
        updated.files.erase(kDeleted);
        const Killer full = RunKilledAt(box, 0, /*deletes=*/true, moves, grouped);
        ASSERT_EQ(TakeSnapshot(box.game), updated);
        const int commitStep = static_cast<int>(
            std::find(full.names.begin(), full.names.end(), "commit:4") - full.names.begin() + 1);
        ASSERT_LE(commitStep, full.steps);
        for (int runKill = 1; runKill <= full.steps; ++runKill) {
            MakeOldGame(box);
            const Killer killed = RunKilledAt(box, runKill, /*deletes=*/true, moves, grouped);
            ASSERT_EQ(killed.steps, runKill);
            const Snapshot expected = runKill >= commitStep ? updated : old;
            // The settle killed at each of its own steps, until one kill point is past its last.
            for (int settleKill = 1;; ++settleKill) {
                SCOPED_TRACE(killed.names.back() + " then settle step " +
                             std::to_string(settleKill));
                if (settleKill > 1) {
                    MakeOldGame(box);
                    (void)RunKilledAt(box, runKill, /*deletes=*/true, moves, grouped);
                }
                const Killer settle = SettleKilledAt(box, settleKill);
                (void)SettleKilledAt(box, 0);
                EXPECT_EQ(TakeSnapshot(box.game), expected);
                EXPECT_TRUE(SideFiles(box.game).empty());
                EXPECT_FALSE(FileExists(box.game + se::kJournalName));
                // An old file is read-only again once it is back; the new a.txt is not.
                EXPECT_EQ(IsReadOnly(box.game + "a.txt"), runKill < commitStep);
                EXPECT_EQ(IsReadOnly(box.game + kDeleted), runKill < commitStep);
                if (settle.steps < settleKill) break;
            }
        }
    }
}

// The worker's own temporary copy goes into the game without a second write: moved through its
// handle, held all the way (no other program can change or delete it as the staged file), and
// the handle let go once the entry has its name. Content that is not the run's own is copied
// and stays where it was.
TEST(MovedCopy, BecomesTheGameFileHeldAllTheWayOrIsCopiedWhenNotTheRunsOwn) {
    for (const bool canMove : {true, false}) {
        SCOPED_TRACE(canMove ? "moved" : "copied");
        Sandbox box;
        MakeOldGame(box);
        se::JournalRecord record;
        std::snprintf(record.name, sizeof record.name, "a.txt");
        Content content(box.root + "a.new", "new a", canMove);
        struct Seen {
            std::string game, copy;
            bool copyThere = false, stagedChangeable = true, stagedThere = false;
        } seen{box.game, content.path};
        se::GameJournal journal;
        journal.records = &record;
        journal.count = 1;
        journal.gameFolder = box.game.c_str();
        journal.runTag = 0x10u;
        journal.beforeStep = [](void* context, const char* step, uint32_t) {
            if (std::string(step) != "flushed") return;
            auto* s = static_cast<Seen*>(context);
            const std::string staged = s->game + "a.txt.~00000010";
            s->stagedThere = FileExists(staged);
            s->copyThere = FileExists(s->copy);
            HANDLE other = CreateFileA(staged.c_str(), GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
            s->stagedChangeable = other != INVALID_HANDLE_VALUE;
            if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        };
        journal.context = &seen;
        se::ResolveGameFolder(journal);
        ASSERT_TRUE(se::InstallIntoGame(journal, 0, content.Get()));
        EXPECT_TRUE(seen.stagedThere);
        EXPECT_EQ(seen.copyThere, !canMove);
        EXPECT_TRUE(!canMove || !seen.stagedChangeable);
        EXPECT_EQ(content.file == nullptr, canMove);  // the run's own copy is let go once in
        EXPECT_EQ(FileExists(content.path), !canMove);
        EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
        ASSERT_TRUE(se::CommitGame(journal));
        EXPECT_TRUE(SideFiles(box.game).empty());
    }
}

// A player who deletes the side files a killed run left (they are visible) wedges nothing: the
// next run settles what it can, installs, and leaves no litter; never an "in use" box.
TEST(KilledSettle, SideFilesDeletedAfterAKillStillEndInTheUpdate) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(kUpdate)));
    MakeOldGame(box);
    const Snapshot old = TakeSnapshot(box.game);
    const int steps = RunKilledAt(box, 0).steps;
    for (int runKill = 1; runKill < steps; ++runKill) {
        MakeOldGame(box);
        const Killer killed = RunKilledAt(box, runKill);
        SCOPED_TRACE(killed.names.back());
        for (const std::string& side : SideFiles(box.game)) DeleteFileA((box.game + side).c_str());
        WorkerRun next(box);
        next.Run();
        // The player is told the killed run's changes are being put back.
        const std::vector<std::string> restoring = StatusLines(DefaultValue(se::kTextRestoring));
        EXPECT_NE(std::search(next.view.calls.begin(), next.view.calls.end(), restoring.begin(),
                              restoring.end()),
                  next.view.calls.end());
        EXPECT_EQ(next.view.Boxes(), std::vector<std::string>{CompletionBox()});
        EXPECT_EQ(next.handOff.size(), 2u);
        EXPECT_EQ(TakeSnapshot(box.game), NewGame(old));
        EXPECT_TRUE(ListFolder(box.tmp).empty());
    }
}

// Journals that someone else wrote, or that a fault damaged: never acted on in part. Each is set
// aside under a name that says so, the player is told once, and the update installs. The records
// name keep.txt (as a file the killed run made) and a side file of its: both stay.
struct ForeignJournal {
    const char* label;
    std::function<void(const Sandbox&, const std::string& bytes)> plant;  // the journal's bytes
    std::function<std::string(const Sandbox&)> journal;
};

SE_PRINT_CASE_AS_LABEL(ForeignJournal)

class ForeignJournalTable : public ::testing::TestWithParam<ForeignJournal> {};

std::string JournalKeeping(const std::string& gameFolder) {
    return BuildJournal(gameFolder, {{"keep.txt", se::JournalState::kDone, 0, false, 4, 0},
                                     {"a.txt", se::JournalState::kDone, 0, true}});
}

TEST_P(ForeignJournalTable, IsSetAsideAndTheUpdateInstalls) {
    const ForeignJournal& c = GetParam();
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}})));
    WriteFileBytes(box.game + "keep.txt", "mine");
    WriteFileBytes(box.game + "a.txt.~13572469", "a side file");
    c.plant(box, c.journal(box));
    WorkerRun run(box);
    run.Run();
    const std::string aside = std::string(se::kUnreadableJournalName);
    char text[1024];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextJournalSetAside), aside.c_str());
    EXPECT_EQ(run.view.Boxes(), (std::vector<std::string>{WarningBox(text), CompletionBox()}));
    EXPECT_TRUE(FileExists(box.game + aside) || DirectoryExists(box.game + aside));
    EXPECT_EQ(ReadFileBytes(box.game + "keep.txt"), "mine");
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt.~13572469"), "a side file");
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
    EXPECT_EQ(run.handOff.size(), 2u);
}

void Plant(const Sandbox& box, const std::string& bytes) {
    WriteFileBytes(box.game + se::kJournalName, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignJournalTable,
    ::testing::Values(
        ForeignJournal{"unknown_state", Plant,
                       [](const Sandbox& box) {
                           std::string j = JournalKeeping(box.game);
                           j[testdata::JournalRecordByte(1, 0)] = 9;
                           return j;
                       }},
        ForeignJournal{"unterminated_name", Plant,
                       [](const Sandbox& box) {
                           std::string j = JournalKeeping(box.game);
                           j.replace(testdata::JournalRecordByte(1, 20), 260, 260, 'n');
                           return j;
                       }},
        ForeignJournal{
            "parent_name", Plant,
            [](const Sandbox& box) {
                return BuildJournal(box.game, {{"..\\outside.txt", se::JournalState::kDone}});
            }},
        ForeignJournal{"length_that_does_not_match", Plant,
                       [](const Sandbox& box) { return JournalKeeping(box.game) + "x"; }},
        ForeignJournal{"another_game_folder", Plant,
                       [](const Sandbox&) { return JournalKeeping("C:\\Other\\Game\\"); }},
        ForeignJournal{
            "sparse_with_a_count_past_any_update",
            [](const Sandbox& box, const std::string& bytes) {
                // Gigabytes long on paper, a few bytes on the disk.
                HANDLE f = CreateFileA((box.game + se::kJournalName).c_str(), GENERIC_WRITE, 0,
                                       nullptr, CREATE_ALWAYS, 0, nullptr);
                DWORD n = 0;
                WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
                LARGE_INTEGER end;
                end.QuadPart = static_cast<LONGLONG>(se::JournalFileSize(se::kMaxJournalEntries));
                SetFilePointerEx(f, end, nullptr, FILE_BEGIN);
                SetEndOfFile(f);
                CloseHandle(f);
            },
            [](const Sandbox& box) {
                std::string j = JournalKeeping(box.game);
                uint8_t count[4];
                se::StoreU32(count, se::kMaxJournalEntries);
                j.replace(12, 4, reinterpret_cast<char*>(count), 4);
                return j;
            }}),
    testdata::ByLabel());

// A journal that is a link to a file outside the game: never read, renamed or deleted (the
// system could act on what it points to); the run stops and says why.
TEST(KilledSettle, AJournalThatIsALinkIsNeverFollowed) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}})));
    const std::string outside = box.root + "outside.journal";
    WriteFileBytes(outside, JournalKeeping(box.game));
    ASSERT_TRUE(MakeUnixLink(outside, box.game + se::kJournalName));
    WriteFileBytes(box.game + "keep.txt", "mine");
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(DefaultValue(se::kTextJournalLink))});
    EXPECT_EQ(ReadFileBytes(outside), JournalKeeping(box.game));
    EXPECT_TRUE(RemoveUnixLink(box.game + se::kJournalName));
    EXPECT_EQ(ReadFileBytes(box.game + "keep.txt"), "mine");
    EXPECT_FALSE(FileExists(box.game + "a.txt"));
    EXPECT_TRUE(ListFolder(box.tmp).empty());
}

// A journal in the start (download) folder while the game is elsewhere is not this run's to
// settle: the download folder stays exactly as it was, the game is updated.
TEST(KilledSettle, AJournalInTheStartFolderIsNotTouchedWhenTheGameIsElsewhere) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}})));
    WriteFileBytes(box.start + "keep.txt", "mine");
    WriteFileBytes(box.start + se::kJournalName,
                   BuildJournal(box.start, {{"keep.txt", se::JournalState::kDone}}));
    const Snapshot start = TakeSnapshot(box.start);
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{CompletionBox()});
    EXPECT_EQ(TakeSnapshot(box.start), start);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
}

// A well-formed journal whose record says the run made keep.txt, when keep.txt is not the file it
// made (another size and time): the player's file stays, the settle says it left it.
TEST(KilledSettle, AFileTheKilledRunDidNotMakeIsNeverDeleted) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge({{"a.txt", "new a"}})));
    WriteFileBytes(box.game + "keep.txt", "mine");
    WriteFileBytes(box.game + se::kJournalName,
                   BuildJournal(box.game, {{"keep.txt", se::JournalState::kDone, 0, false, 1, 2}}));
    WorkerRun run(box);
    run.Run();
    char text[1024];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextSettleLeft), "keep.txt");
    EXPECT_EQ(run.view.Boxes(), (std::vector<std::string>{WarningBox(text), CompletionBox()}));
    EXPECT_EQ(ReadFileBytes(box.game + "keep.txt"), "mine");
    EXPECT_FALSE(FileExists(box.game + se::kJournalName));
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
}

// Links below the game folder (Wine shows the host's symbolic links as they are): nothing outside
// the game changes, whether the payload or a killed run's journal names a path through one, and a
// killed run's "private folder" that is a link is not removed.
TEST(Links, NothingOutsideTheGameIsTouchedThroughALink) {
    // Each scenario in a sandbox of its own: a folder outside the game with a file and a private
    // folder's marker, a folder link and a file link in the game, a link in the temporary folder
    // shaped like a private folder.
    struct World {
        explicit World(const Bytes& payload) {
            box.UsePayload(payload);
            CreateDirectoryA(outside.c_str(), nullptr);
            WriteFileBytes(outside + "victim.txt", "not the game's");
            WriteFileBytes(outside + se::kPrivateFolderMarker, "");
            EXPECT_TRUE(MakeUnixLink(outside, box.game + "linkdir"));
            EXPECT_TRUE(MakeUnixLink(outside + "victim.txt", box.game + "linkfile.txt"));
            EXPECT_TRUE(MakeUnixLink(outside, box.tmp + "SE12345678"));
            before = TakeSnapshot(outside);
        }
        ~World() {
            for (const std::string& link :
                 {box.game + "linkdir", box.game + "linkfile.txt", box.tmp + "SE12345678"}) {
                EXPECT_TRUE(RemoveUnixLink(link));
            }
        }
        Sandbox box;
        std::string outside = box.root + "outside\\";
        Snapshot before;
    };

    for (const char* name : {"linkdir\\victim.txt", "linkfile.txt"}) {
        SCOPED_TRACE(name);
        World world(Gzip(BuildMerge({{"a.txt", "new a"}, {name, "through a link"}})));
        WorkerRun run(world.box);
        run.Run();
        char text[1024];
        std::snprintf(text, sizeof text, DefaultValue(se::kTextThroughLink), name);
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(text)});
        EXPECT_FALSE(FileExists(world.box.game + "a.txt"));
        EXPECT_EQ(TakeSnapshot(world.outside), world.before);
    }

    // A killed run's journal naming paths through the links, with the victim's own size and time,
    // and the linked folder as its private folder.
    World world(Gzip(BuildMerge({{"a.txt", "new a"}})));
    Sandbox& box = world.box;
    const FILETIME write = LastWriteTime(world.outside + "victim.txt");
    const uint64_t time = uint64_t{write.dwLowDateTime} | uint64_t{write.dwHighDateTime} << 32;
    WriteFileBytes(
        box.game + se::kJournalName,
        BuildJournal(box.game,
                     {{"linkdir\\victim.txt", se::JournalState::kDone, 0, false, 14, time},
                      {"linkfile.txt", se::JournalState::kDone, 0, false, 14, time}},
                     se::JournalPhase::kInstalling, 0x13572468u, box.tmp + "SE12345678\\"));
    WorkerRun run(box);
    run.Run();
    char text[1024];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextSettleLeft),
                  "linkfile.txt, linkdir\\victim.txt");
    EXPECT_EQ(run.view.Boxes(), (std::vector<std::string>{WarningBox(text), CompletionBox()}));
    EXPECT_EQ(TakeSnapshot(world.outside), world.before);
    EXPECT_EQ(ReadFileBytes(box.game + "a.txt"), "new a");
    EXPECT_FALSE(FileExists(box.game + se::kJournalName));
}

// Game files that another program holds while the run puts them back: the box names every one,
// and the next run finishes them.
TEST(HeldRestore, TheBoxNamesEveryFileLeftNewAndTheNextRunFinishes) {
    Sandbox box;
    box.UsePayload(Gzip(BuildMerge(kUpdate)));
    MakeOldGame(box);
    const Snapshot old = TakeSnapshot(box.game);
    std::vector<HANDLE> held;
    WorkerRun run(box);
    run.journalStep = [&](const char* step, uint32_t entry) {
        if (std::string(step) != "done" || entry > 1) return;
        held.push_back(CreateFileA((box.game + kUpdate[entry].name).c_str(), GENERIC_READ, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    };
    run.cancelAt = se::Checkpoint::kAllInstalled;
    run.Run();
    for (HANDLE h : held) CloseHandle(h);
    ResetEvent(box.session.cancelEvent);
    ResetEvent(box.session.cancelEvent);
    char text[1024];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextNotPutBack), "b.txt, a.txt");
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(text)});

    WorkerRun next(box);
    next.Run();
    EXPECT_EQ(next.view.Boxes(), std::vector<std::string>{CompletionBox()});
    EXPECT_EQ(TakeSnapshot(box.game), NewGame(old));
}

// An entry named as the short alias that the system gives a file an earlier entry of the same run
// makes: refused when its turn comes (the box names the long name), and the game goes back.
TEST(Aliases, AnEntryReachingAFileAnEarlierEntryMadeIsRefused) {
    Sandbox box;
    // The alias this system gives that long name, learnt on a file of the same name elsewhere.
    const std::string probe = box.root + "gamedata_longname.dat";
    WriteFileBytes(probe, "x");
    char shortPath[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameA(probe.c_str(), shortPath, MAX_PATH), 0u);
    std::string alias = shortPath;
    alias = alias.substr(alias.rfind('\\') + 1);
    ASSERT_NE(alias, "gamedata_longname.dat");
    box.UsePayload(Gzip(BuildMerge({{"gamedata_longname.dat", "long"}, {alias, "short"}})));
    const Snapshot before = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.Run();
    char text[1024];
    std::snprintf(text, sizeof text, DefaultValue(se::kTextOtherName), alias.c_str(),
                  "gamedata_longname.dat");
    EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(text)});
    EXPECT_EQ(TakeSnapshot(box.game), before);
}

// With folder creation on (a game profile's create_folders), an entry gets the folders the game
// lacks; undoing it removes exactly those, in this run or, after a kill, in the next; a folder
// the game had stays, and a file where a folder must go stops the entry.
TEST(GameJournal, MakesTheFoldersAnEntryNeedsAndUndoesThem) {
    Sandbox box;
    ASSERT_TRUE(CreateDirectoryA((box.game + "data").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(box.game + "blocked", "a file, not a folder"));
    Content content(box.root + "copy.bin", "new");
    const Snapshot before = TakeSnapshot(box.game);
    for (bool killed : {false, true}) {
        se::JournalRecord records[3];
        std::snprintf(records[0].name, sizeof records[0].name, "data\\maps\\deep\\a.map");
        std::snprintf(records[1].name, sizeof records[1].name, "new/b.txt");
        std::snprintf(records[2].name, sizeof records[2].name, "blocked\\c.txt");
        se::GameJournal journal;
        journal.records = records;
        journal.count = 3;
        journal.gameFolder = box.game.c_str();
        journal.runTag = 0x1234;
        journal.createFolders = true;
        se::ResolveGameFolder(journal);
        ASSERT_TRUE(se::BeginJournal(journal, ""));
        ASSERT_TRUE(se::RecordEntries(journal));
        ASSERT_TRUE(se::InstallIntoGame(journal, 0, content.Get()));
        ASSERT_TRUE(se::InstallIntoGame(journal, 1, content.Get()));
        EXPECT_FALSE(se::InstallIntoGame(journal, 2, content.Get()));
        EXPECT_EQ(ReadFileBytes(box.game + "data\\maps\\deep\\a.map"), "new");
        EXPECT_EQ(ReadFileBytes(box.game + "new\\b.txt"), "new");
        EXPECT_EQ(records[0].folders, 2);
        EXPECT_EQ(records[1].folders, 1);
        EXPECT_EQ(records[2].folders, 0);
        if (!killed) {
            EXPECT_TRUE(se::RestoreGame(journal));
            se::EndJournal(journal, true);
        } else {
            // The process ends here: the next run reads what the journal recorded and undoes it.
            journal.file.reset();
            se::GameJournal next;
            next.gameFolder = box.game.c_str();
            se::ResolveGameFolder(next);
            ASSERT_EQ(se::OpenKilledRunJournal(next, next.file), se::JournalFound::kFile);
            se::KilledRun run = se::ReadKilledRun(next.file.get(), nullptr);
            ASSERT_EQ(run.problem, se::JournalProblem::kNone);
            auto* read = se::LocalAs<se::JournalRecord>(run.records);
            EXPECT_EQ(read[0].folders, 2);
            EXPECT_EQ(read[1].folders, 1);
            next.records = read;
            next.count = run.header.count;
            next.runTag = run.header.runTag;
            EXPECT_TRUE(se::RestoreGame(next));
            se::EndJournal(next, true);
        }
        EXPECT_EQ(TakeSnapshot(box.game), before) << (killed ? "killed" : "restored");
        EXPECT_EQ(GetFileAttributesA((box.game + "new").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesA((box.game + "data\\maps").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesA((box.game + "data").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}
