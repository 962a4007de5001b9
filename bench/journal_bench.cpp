// What the durable journal costs per game file: the real game-side replacing (InstallIntoGame, then
// CommitGame) of COUNT small files, once with the journal file written through to the disk at every
// step and once without a journal file, alternated RUNS times. Under Wine.
//   journal_bench WORKDIR COUNT RUNS
// Prints: JOURNAL <median ms per file with the journal> <median ms per file without>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "worker/game_journal.h"

namespace {

double Now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return 1000.0 * static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

double OneRun(const std::string& work, uint32_t count, bool durable) {
    const std::string game = work + "\\game\\", copies = work + "\\copies\\";
    std::vector<se::JournalRecord> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(records[i].name, sizeof records[i].name, "file%u.dat", i);
        // Half the files replace one the game has, half are new.
        if (i % 2 == 0) {
            HANDLE f = CreateFileA((game + records[i].name).c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, 0, nullptr);
            DWORD n = 0;
            WriteFile(f, "old", 3, &n, nullptr);
            CloseHandle(f);
        }
    }
    se::GameJournal journal;
    journal.records = records.data();
    journal.count = count;
    journal.gameFolder = game.c_str();
    journal.runTag = 0x1000u;
    se::ResolveGameFolder(journal);
    HANDLE copy = CreateFileA((copies + "copy.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    static char buffer[1 << 20];
    const se::NewContent content{copy, buffer, sizeof buffer, {}, {}, {}};
    const double start = Now();
    if (durable && (!se::BeginJournal(journal, copies.c_str()) || !se::RecordEntries(journal))) {
        std::fprintf(stderr, "journal_bench: no journal\n");
        std::exit(3);
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!se::InstallIntoGame(journal, i, content)) std::exit(4);
    }
    const bool committed = se::CommitGame(journal);
    se::EndJournal(journal, committed);
    const double ms = Now() - start;
    CloseHandle(copy);
    for (uint32_t i = 0; i < count; ++i) DeleteFileA((game + records[i].name).c_str());
    return ms / count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: journal_bench WORKDIR COUNT RUNS\n");
        return 2;
    }
    const std::string work = argv[1];
    const uint32_t count = static_cast<uint32_t>(std::atoi(argv[2]));
    const int runs = std::atoi(argv[3]);
    CreateDirectoryA(work.c_str(), nullptr);
    CreateDirectoryA((work + "\\game").c_str(), nullptr);
    CreateDirectoryA((work + "\\copies").c_str(), nullptr);
    HANDLE f = CreateFileA((work + "\\copies\\copy.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    std::vector<char> data(16384, 'd');
    DWORD n = 0;
    WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
    CloseHandle(f);
    std::vector<double> with, without;
    for (int r = 0; r < runs; ++r) {
        with.push_back(OneRun(work, count, true));
        without.push_back(OneRun(work, count, false));
    }
    std::sort(with.begin(), with.end());
    std::sort(without.begin(), without.end());
    std::printf("JOURNAL %.3f %.3f\n", with[with.size() / 2], without[without.size() / 2]);
    return 0;
}
