// A patch through the whole worker with a recording view: every decision it can fail on made
// before the first write (read-only files, a base that differs, a file in use), a close heard
// within a long step, the order of the durable steps, and what a refused run leaves; and the
// SHA-256 that checks the files, as the installer's build runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/fault_guard.h"
#include "base/game_profile.h"
#include "payload/sha256.h"
#include "tests/common/case_label.h"
#include "tests/common/patch_builder.h"
#include "tests/support/test_support.h"

using namespace test;
using K = se::EntryKind;

namespace {

// A game file of records, so that a change to a few of them makes a small delta.
Bytes Pack(size_t records, char version) {
    Bytes out;
    for (size_t i = 0; i < records; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "record %08zu of pack %c\n", i,
                      i % 97 == 0 ? version : 'x');
        out += line;
    }
    return out;
}

// Version 1 of a small game and the patch to version 2: pack.dat rebuilt from a delta, old.txt
// deleted, readme.txt replaced whole, new.txt added.
struct SmallGame {
    explicit SmallGame(Sandbox& box) : box(box) {
        WriteFileBytes(box.game + "pack.dat", pack1);
        WriteFileBytes(box.game + "old.txt", "the old version's file");
        WriteFileBytes(box.game + "readme.txt", "version 1");
        box.UsePayload(
            Gzip(testdata::BuildPatch({{"new.txt", K::kWhole, "", "added in 2"},
                                       {"old.txt", K::kDeletion, "the old version's file", ""},
                                       {"pack.dat", K::kDelta, pack1, pack2},
                                       {"readme.txt", K::kWhole, "", "version 2"}})));
        before = TakeSnapshot(box.game);
    }
    void MakeReadOnly(const char* name) const {
        SetFileAttributesA((box.game + name).c_str(), FILE_ATTRIBUTE_READONLY);
    }
    bool IsReadOnly(const char* name) const {
        const DWORD attributes = GetFileAttributesA((box.game + name).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    }
    Sandbox& box;
    const Bytes pack1 = Pack(20000, '1'), pack2 = Pack(20000, '2');
    Snapshot before;
};

const char* const kPatched[] = {"old.txt", "pack.dat", "readme.txt"};

void ExpectVersion2(const SmallGame& game) {
    EXPECT_TRUE(ReadFileBytes(game.box.game + "pack.dat") == game.pack2);
    EXPECT_EQ(ReadFileBytes(game.box.game + "readme.txt"), "version 2");
    EXPECT_EQ(ReadFileBytes(game.box.game + "new.txt"), "added in 2");
    EXPECT_FALSE(FileExists(game.box.game + "old.txt"));
}

// The folder's last-write time, which any file made and removed in it moves.
FILETIME FolderTime(const std::string& folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

void SetFolderTime(const std::string& folder, FILETIME time) {
    HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
    CloseHandle(handle);
}

}  // namespace

// Games installed from a disc keep their files read-only. A patch replaces and deletes them like
// any other file (decided at the plan: no failure after the first write, none on every later
// run); the files it brings are not read-only, and an undo gives the old ones their attribute
// back.
TEST(ReadOnlyFiles, AreReplacedAndDeletedAndGetTheirAttributeBackOnAnUndo) {
    Sandbox box;
    SmallGame game(box);
    for (const char* name : kPatched) game.MakeReadOnly(name);

    WorkerRun cancelled(box);
    cancelled.cancelAt = se::Checkpoint::kAllInstalled;
    cancelled.Run();
    EXPECT_EQ(cancelled.view.Boxes(), std::vector<std::string>{});
    EXPECT_TRUE(LeftAsItWas(box, game.before));
    for (const char* name : kPatched) EXPECT_TRUE(game.IsReadOnly(name)) << name;

    ResetEvent(box.session.cancelEvent);  // the next start of the installer
    WorkerRun installed(box);
    installed.Run();
    // The recorded updater launch returns: the completion box is the run's last word.
    EXPECT_EQ(installed.view.Boxes(),
              std::vector<std::string>{std::string("box owner=dialog caption=") +
                                       DefaultValue(se::kTextCaption) +
                                       " style=0x40 text=" + DefaultValue(se::kTextCompletion)});
    EXPECT_EQ(installed.handOff, (std::vector<std::string>{"self-removal", "launch"}));
    ExpectVersion2(game);
    for (const char* name : {"pack.dat", "readme.txt"}) EXPECT_FALSE(game.IsReadOnly(name)) << name;
}

// A run refused at the plan (a base that differs, a file in use) writes nothing in the game's
// folder: not even a file made and removed, so the folder's own time stays.
TEST(Refusal, LeavesTheGameFolderItselfUntouched) {
    const std::pair<const char*, void (*)(const std::string& game)> refusals[] = {
        {"a base that differs",
         [](const std::string& folder) { WriteFileBytes(folder + "pack.dat", "another pack"); }},
        {"a file in use", nullptr},
    };
    for (const auto& [label, change] : refusals) {
        SCOPED_TRACE(label);
        Sandbox box;
        SmallGame game(box);
        if (change != nullptr) change(box.game);
        const Snapshot before = TakeSnapshot(box.game);
        HANDLE held = change == nullptr
                          ? CreateFileA((box.game + "readme.txt").c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr)
                          : INVALID_HANDLE_VALUE;
        const FILETIME old{0x12345678u, 0x01D00000u};
        SetFolderTime(box.game, old);
        WorkerRun run(box);
        run.Run();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_EQ(run.view.Boxes().size(), 1u);
        EXPECT_TRUE(LeftAsItWas(box, before));
        const FILETIME after = FolderTime(box.game);
        EXPECT_EQ(after.dwLowDateTime, old.dwLowDateTime);
        EXPECT_EQ(after.dwHighDateTime, old.dwHighDateTime);
    }
}

// What support reads of a game file the patch does not take as it is: the size and SHA-256
// expected, and those found (a file of another size is not read).
TEST(Refusal, TheLogSaysWhatWasExpectedAndWhatWasFound) {
    const auto hex = [](const Bytes& data) {
        char text[2 * se::kSha256Size + 1];
        se::Sha256HexOf(data.data(), data.size(), text);
        return std::string(text);
    };
    Bytes changed = Pack(20000, '1');
    changed[100] ^= 1;
    const Bytes pack1 = Pack(20000, '1'), pack2 = Pack(20000, '2');
    const std::string packWanted =
        "pack.dat: expected " + std::to_string(pack1.size()) + " bytes, SHA-256 " + hex(pack1) +
        " (the version the patch was made for) or " + std::to_string(pack2.size()) +
        " bytes, SHA-256 " + hex(pack2) + " (the new version); found ";
    const struct {
        const char* file;
        Bytes content;
        std::string line;
    } cases[] = {
        {"pack.dat", "another pack",
         "refused, not the version the patch was made for: " + packWanted +
             "12 bytes (another size: not read)\r\n"},
        {"pack.dat", changed,
         "refused, not the version the patch was made for: " + packWanted +
             std::to_string(changed.size()) + " bytes, SHA-256 " + hex(changed) + "\r\n"},
        {"old.txt", "changed by the player",
         "kept, not deleted: old.txt: expected 22 bytes, SHA-256 " + hex("the old version's file") +
             " (the version the patch was made for); found 21 bytes (another size: not read)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Sandbox box;
        SmallGame game(box);
        WriteFileBytes(box.game + c.file, c.content);
        WorkerRun run(box);
        run.logPath = box.root + "update.log";
        run.Run();
        const std::string log = ReadFileBytes(run.logPath);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

// The percentages shown from the first line equal to `from` to the next "status" line after it.
std::vector<int> PercentsWhile(const std::vector<std::string>& calls, const std::string& from) {
    std::vector<int> shown;
    auto it = std::find(calls.begin(), calls.end(), from);
    if (it == calls.end()) return shown;
    for (++it; it != calls.end() && it->rfind("status ", 0) != 0; ++it) {
        if (it->rfind("percent ", 0) == 0) shown.push_back(std::stoi(it->substr(8)));
    }
    return shown;
}

// A patch's long steps keep the window current whatever the file's size: the status line names
// the file being checked, then rebuilt, and the bar moves with its bytes, never back.
TEST(Progress, APatchShowsTheFileCheckedAndRebuiltAndMovesWithItsBytes) {
    Sandbox box;
    const Bytes pack1 = Pack(300000, '1'), pack2 = Pack(300000, '2');  // about 8 MB
    WriteFileBytes(box.game + "pack.dat", pack1);
    box.UsePayload(Gzip(testdata::BuildPatch({{"pack.dat", K::kDelta, pack1, pack2}})));
    WorkerRun run(box);
    run.Run();
    ASSERT_EQ(run.result, 0u);
    ASSERT_TRUE(ReadFileBytes(box.game + "pack.dat") == pack2);
    for (const char* step : {"status Checking ...\\pack.dat", "status Rebuilding ...\\pack.dat"}) {
        SCOPED_TRACE(step);
        const std::vector<int> shown = PercentsWhile(run.view.calls, step);
        EXPECT_GE(shown.size(), 3u);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
        EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
    }
}

// With the profile's progress "bytes", one bar for the whole run: it never goes back, the stages'
// own percentages are not shown, and once the run has a rate the caption tells the time left;
// at the end the title is the game's again.
TEST(Progress, CountedInBytesTheBarNeverGoesBackAndTheCaptionTellsTheTimeLeft) {
    const se::GameProfile bytes = ProfileWith({{se::kFieldProgress, "bytes"}});
    Sandbox box(bytes);
    WriteFileBytes(box.game + "pack.dat", Pack(300000, '1'));
    WriteFileBytes(box.game + "readme.txt", "version 1");
    box.UsePayload(
        Gzip(testdata::BuildPatch({{"new.txt", K::kWhole, "", Bytes(3000000, 'n')},
                                   {"pack.dat", K::kDelta, Pack(300000, '1'), Pack(300000, '2')},
                                   {"readme.txt", K::kWhole, "", "version 2"}})));
    WorkerRun run(box);
    DWORD now = 0;
    run.clock = [&now] { return now += 250; };
    run.Run();
    ASSERT_EQ(run.result, 0u);
    ASSERT_TRUE(run.view.Boxes().size() == 1u);  // the completion
    std::vector<int> positions;
    std::vector<std::string> titles;
    for (const std::string& call : run.view.calls) {
        if (call.rfind("pos ", 0) == 0) positions.push_back(std::stoi(call.substr(4)));
        if (call.rfind("title ", 0) == 0) titles.push_back(call.substr(6));
        EXPECT_NE(call, "percent 25%");
        EXPECT_NE(call, "percent 75%");
    }
    // The set-up's 0 first, the completion's 100 and the end's 0 last.
    ASSERT_GE(positions.size(), 10u);
    EXPECT_EQ(positions[positions.size() - 2], 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end() - 1));
    ASSERT_GE(titles.size(), 2u);
    for (size_t i = 0; i + 1 < titles.size(); ++i) {
        EXPECT_TRUE(std::regex_match(titles[i],
                                     std::regex("Self-Extractor - About [0-9]+:[0-5][0-9] left")))
            << titles[i];
    }
    EXPECT_EQ(titles.back(), "Self-Extractor");
}

// A delta is held to the size it declares: one that goes on making bytes past it is damaged data,
// stopped before they are written (a hostile delta cannot fill the temporary disk).
TEST(Rebuild, ADeltaThatMakesMoreThanItDeclaresIsDamaged) {
    Sandbox box;
    const Bytes pack1 = Pack(20000, '1'), pack2 = Pack(20000, '2');
    WriteFileBytes(box.game + "pack.dat", pack1);
    testdata::PatchEntry entry{"pack.dat", K::kDelta, pack1, pack2};
    entry.declaredSize = 1;
    box.UsePayload(Gzip(testdata::BuildPatch({entry})));
    const Snapshot before = TakeSnapshot(box.game);
    WorkerRun run(box);
    run.Run();
    EXPECT_EQ(run.view.Boxes(),
              std::vector<std::string>{FailureBox(DefaultValue(se::kTextDamaged))});
    EXPECT_TRUE(LeftAsItWas(box, before));
}

// A close while a base is hashed or a file rebuilt is heard within that step, whatever the file's
// size (not only at the next checkpoint after it): no box, the game as it was.
struct LongStepClose {
    const char* label;
    int occurrence;  // the long steps, in order: old.txt's and pack.dat's hashing, the rebuild
};
SE_PRINT_CASE_AS_LABEL(LongStepClose)
class LongStepCloseTable : public ::testing::TestWithParam<LongStepClose> {};

TEST_P(LongStepCloseTable, EndsTheRunThereWithTheGameAsItWas) {
    Sandbox box;
    SmallGame game(box);
    WorkerRun run(box);
    run.cancelAt = se::Checkpoint::kLongStep;
    run.cancelOccurrence = GetParam().occurrence;
    run.Run();
    EXPECT_EQ(std::count(run.checkpoints.begin(), run.checkpoints.end(), se::Checkpoint::kLongStep),
              GetParam().occurrence);
    EXPECT_EQ(run.checkpoints.back(), se::Checkpoint::kLongStep);
    EXPECT_TRUE(run.view.Boxes().empty());
    EXPECT_TRUE(run.handOff.empty());
    EXPECT_TRUE(LeftAsItWas(box, game.before));
}

INSTANTIATE_TEST_SUITE_P(Steps, LongStepCloseTable,
                         ::testing::Values(LongStepClose{"hashing_a_deleted_file", 1},
                                           LongStepClose{"hashing_a_base", 2},
                                           LongStepClose{"rebuilding", 3}),
                         testdata::ByLabel());

// The order the journal needs: each staged file's data are flushed before the record that swaps it
// in, and every one before the commit; one flush per file.
TEST(DurableSteps, EachStagedFileIsFlushedBeforeItsSwapAndAllBeforeTheCommit) {
    Sandbox box;
    SmallGame game(box);
    WorkerRun run(box);
    std::vector<std::string> steps;
    run.journalStep = [&](const char* step, uint32_t entry) {
        steps.push_back(std::string(step) + ":" + std::to_string(entry));
    };
    run.Run();
    ExpectVersion2(game);
    const auto at = [&](const std::string& step) {
        return std::find(steps.begin(), steps.end(), step) - steps.begin();
    };
    const auto commit = at("commit:4");
    ASSERT_LT(commit, static_cast<long>(steps.size()));
    // new.txt, pack.dat and readme.txt are staged; old.txt is only deleted.
    for (const int entry : {0, 2, 3}) {
        const std::string i = ":" + std::to_string(entry);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "flushed" + i), 1) << entry;
        EXPECT_LT(at("staging" + i), at("flushed" + i)) << entry;
        EXPECT_LT(at("flushed" + i), at("swapping" + i)) << entry;
        EXPECT_LT(at("flushed" + i), commit) << entry;
    }
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "flushed:1"), 0);
}

// A patch whose entries with a head all come first (as mkpayload diff writes them) is never
// unpacked into a file of its own: its delta is applied as its bytes come out of the stream, its
// deletion's data are passed over and its whole files go straight into their copies; damage
// after them (data ending within the last file, the check at the stream's end) is found before
// anything goes into the game, once the rebuild has run.
TEST(Stream, APatchWithItsDeltasFirstIsReadWhereItLies) {
    const Bytes pack1 = Pack(20000, '1'), pack2 = Pack(20000, '2');
    const Bytes patch =
        testdata::BuildPatch({{"pack.dat", K::kDelta, pack1, pack2},
                              {"old.txt", K::kDeletion, "the old version's file", ""},
                              {"readme.txt", K::kWhole, "", Bytes(300000, 'r')},
                              {"new.txt", K::kWhole, "", "added in 2"}});
    Bytes badCheck = Gzip(patch);
    badCheck[badCheck.size() - 6] ^= 0x01;  // the CRC-32 in the trailer
    const struct {
        const char* label;
        Bytes payload;
        int extracted;                        // entries out before the end
        std::optional<se::ProfileField> box;  // none: installed
    } cases[] = {
        {"whole", Gzip(patch), 4, std::nullopt},
        {"its data ending within the last file", Gzip(patch.substr(0, patch.size() - 3)), 3,
         se::kTextWriteEntry},
        // The check is read with the last entry's last bytes.
        {"its check failing after the last entry", badCheck, 3, se::kTextDecompress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        WriteFileBytes(box.game + "pack.dat", pack1);
        WriteFileBytes(box.game + "old.txt", "the old version's file");
        WriteFileBytes(box.game + "readme.txt", "version 1");
        box.UsePayload(c.payload);
        const Snapshot before = TakeSnapshot(box.game);
        WorkerRun run(box);
        int extracted = 0;
        // The merge temp file, were there one: eight hexadecimal digits in the private folder.
        std::vector<std::string> unpacked;
        run.atCheckpoint = [&](se::Checkpoint checkpoint) {
            if (checkpoint != se::Checkpoint::kEntryExtracted) return;
            ++extracted;
            for (const std::string& folder : ListFolder(box.tmp)) {
                for (const std::string& name : ListFolder(box.tmp + folder + "\\")) {
                    if (std::regex_match(name, std::regex("[0-9A-Fa-f]{8}"))) {
                        unpacked.push_back(name);
                    }
                }
            }
        };
        run.Run();
        EXPECT_EQ(extracted, c.extracted);
        EXPECT_TRUE(unpacked.empty()) << unpacked.front();
        if (!c.box) {
            EXPECT_EQ(run.handOff.size(), 2u);
            EXPECT_TRUE(ReadFileBytes(box.game + "pack.dat") == pack2);
            EXPECT_FALSE(FileExists(box.game + "old.txt"));
            EXPECT_TRUE(ReadFileBytes(box.game + "readme.txt") == Bytes(300000, 'r'));
            EXPECT_EQ(ReadFileBytes(box.game + "new.txt"), "added in 2");
            continue;
        }
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(DefaultValue(*c.box))});
        EXPECT_TRUE(LeftAsItWas(box, before));
        EXPECT_TRUE(run.handOff.empty());
    }
}

// Between the plan and the rebuild another program may take or change a delta's base: the
// rebuild names the file (gone, or held so that it cannot be read) or finds the result damaged
// (changed, its size kept), and the game is left as the plan found it but for that file.
TEST(Rebuild, ABaseTakenOrChangedAfterThePlanStopsTheRun) {
    const Bytes pack1 = Pack(20000, '1'), pack2 = Pack(20000, '2');
    char notThisVersion[600];
    std::snprintf(notThisVersion, sizeof notThisVersion, DefaultValue(se::kTextNotThisVersion),
                  "pack.dat");
    Bytes changed = pack1;
    changed[100] ^= 1;
    const struct {
        const char* label;
        std::function<HANDLE(const std::string& base)> take;  // a handle to close afterwards
        std::string box;
    } cases[] = {
        {"deleted",
         [](const std::string& base) {
             DeleteFileA(base.c_str());
             return INVALID_HANDLE_VALUE;
         },
         notThisVersion},
        {"held without sharing",
         [](const std::string& base) {
             return CreateFileA(base.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         },
         notThisVersion},
        {"changed, its size kept",
         [&changed](const std::string& base) {
             WriteFileBytes(base, changed);
             return INVALID_HANDLE_VALUE;
         },
         DefaultValue(se::kTextDamaged)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        WriteFileBytes(box.game + "pack.dat", pack1);
        box.UsePayload(Gzip(testdata::BuildPatch(
            {{"a.txt", K::kWhole, "", "new a"}, {"pack.dat", K::kDelta, pack1, pack2}})));
        WorkerRun run(box);
        HANDLE held = INVALID_HANDLE_VALUE;
        bool taken = false;
        run.atCheckpoint = [&](se::Checkpoint checkpoint) {
            // After a.txt's temporary copy, before pack.dat's rebuild.
            if (checkpoint != se::Checkpoint::kEntryExtracted || taken) return;
            taken = true;
            held = c.take(box.game + "pack.dat");
        };
        run.Run();
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        EXPECT_EQ(run.view.Boxes(), std::vector<std::string>{FailureBox(c.box)});
        EXPECT_TRUE(run.handOff.empty());
        EXPECT_FALSE(FileExists(box.game + "a.txt"));
        EXPECT_TRUE(ListFolder(box.tmp).empty());
    }
}

// The installer's own build of SHA-256, as it runs on the player's processor: the standard's
// vectors, and the SHA instructions (where this processor has them) against the portable code at
// every length around the padding's edges and across many blocks.
TEST(Sha256, TheStandardsVectorsAndBothCompressionsAgree) {
    const auto hex = [](se::Sha256& sha) {
        uint8_t digest[se::kSha256Size];
        sha.Finish(digest);
        std::string out;
        for (const uint8_t b : digest) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            out += two;
        }
        return out;
    };
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    const se::Sha256Blocks processor = se::ProcessorSha256Blocks();
    RecordProperty("sha_instructions", processor != nullptr ? "yes" : "no");
    for (const auto& v : vectors) {
        se::Sha256 chosen, portable(&se::PortableSha256Blocks);
        chosen.Update(v.message.data(), v.message.size());
        portable.Update(v.message.data(), v.message.size());
        EXPECT_EQ(hex(chosen), v.digest) << v.message.size();
        EXPECT_EQ(hex(portable), v.digest) << v.message.size();
    }
    // The installer hashes on its worker thread, whose stack the system aligns less than the
    // instructions' operands need (4 bytes in the 32-bit build).
    struct OnThread {
        static void Hash(void* digest) {
            se::Sha256 sha;
            sha.Update("abc", 3);
            sha.Finish(*static_cast<uint8_t(*)[se::kSha256Size]>(digest));
        }
        // A fault ends the thread with 1, as the installer's guard ends its worker.
        static DWORD WINAPI Run(void* digest) { return se::RunGuarded(&Hash, digest) ? 0 : 1; }
    };
    uint8_t onThread[se::kSha256Size] = {};
    HANDLE thread = CreateThread(nullptr, 0, &OnThread::Run, onThread, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u);
    se::Sha256 abc;
    abc.Update("abc", 3);
    uint8_t expected[se::kSha256Size];
    abc.Finish(expected);
    EXPECT_EQ(0, std::memcmp(onThread, expected, sizeof expected));
    if (processor == nullptr) return;
    Bytes data;
    for (size_t i = 0; i < 5000; ++i) data += static_cast<char>(i * 7919 >> 3);
    for (size_t size = 0; size <= data.size(); size += size < 200 ? 1 : 997) {
        se::Sha256 fast(processor), portable(&se::PortableSha256Blocks);
        fast.Update(data.data(), size);
        portable.Update(data.data(), size);
        EXPECT_EQ(hex(fast), hex(portable)) << size;
    }
}
