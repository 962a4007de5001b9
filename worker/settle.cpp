// A run that was killed (a power cut, the task manager, a fault on another thread) left its
// journal in the game's folder. The next run for that folder reads it back before it writes
// anything and settles it: what the killed run changed and had not committed goes back as it was,
// the leftovers of a committed one go, and its private folder goes. Anyone who can write the
// game's folder can write the journal too, so it is acted on only when every byte of it passed
// its checks and it names this very folder; otherwise it is set aside under a name that says so,
// the player is told once, and the update installs as usual.
#include <cstring>

#include "base/bounded_format.h"
#include "base/game_files.h"
#include "base/paths.h"
#include "payload/limits.h"
#include "worker/worker_state.h"

namespace se {
namespace {

// Renames the journal (a file, never a link) to a name that says it could not be read. False when
// no such name is free.
bool SetAside(const char* gameFolder, char (&aside)[kPathCapacity]) {
    char from[kPathCapacity], to[kPathCapacity];
    if (!JoinPath(from, gameFolder, kJournalName)) return false;
    for (int n = 1; n <= 9; ++n) {
        const bool fits = n == 1 ? SE_FORMAT(aside, "%s", kUnreadableJournalName)
                                 : SE_FORMAT(aside, "%s.%d", kUnreadableJournalName, n);
        if (!fits || !JoinPath(to, gameFolder, aside)) return false;
        if (MoveFileExA(from, to, 0)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return false;
}

// A journal that is not to be acted on: set aside and the player told; false (after the journal
// box) only when it cannot even be moved out of the way.
bool Unreadable(WorkerState& w, const char* gameFolder) {
    char aside[kPathCapacity];
    if (!SetAside(gameFolder, aside)) {
        ShowFailure(w, kTextJournal);
        return false;
    }
    char text[3 * kPathCapacity];
    (void)w.profile().Fill(text, kTextJournalSetAside, {aside});
    w.view->ShowMessage(w.dialog, text, w.profile().Value(kTextCaption), MB_ICONWARNING);
    return true;
}

// What the player is told once a killed run is settled: the files left as they were (a warning),
// and the files still held when it could not end (a failure). False after that failure.
bool ReportSettle(WorkerState& w, bool settled, const JournalReport& report) {
    if (report.left[0] != '\0') {
        char text[3 * sizeof report.left];
        (void)w.profile().Fill(text, kTextSettleLeft, {report.left});
        w.view->ShowMessage(w.dialog, text, w.profile().Value(kTextCaption), MB_ICONWARNING);
    }
    if (settled) return true;
    char list[2 * sizeof report.held + 2];
    (void)SE_FORMAT(list, "%s%s%s", report.held,
                    report.held[0] != '\0' && report.pending[0] != '\0' ? ", " : "",
                    report.pending);
    char text[3 * sizeof report.held];
    (void)w.profile().Fill(text, kTextInUse, {list});
    ShowFailure(w, text);
    return false;
}

}  // namespace

bool SettleKilledRuns(WorkerState& w) {
    GameJournal killed;
    killed.gameFolder = w.place.installDirectory;
    killed.heldRetryWait = w.hooks->heldRetryWait;
    killed.beforeStep = w.hooks->journalStep;
    killed.context = w.hooks->context;
    killed.log = w.log;
    ResolveGameFolder(killed);
    UniqueFile file;
    const JournalFound found = OpenKilledRunJournal(killed, file);
    if (found == JournalFound::kNone) return true;
    SetStatusText(*w.view, w.profile().Value(kTextRestoring));
    if (found == JournalFound::kLink) {
        // Not even renamed: some systems would move what the link points to.
        ShowFailure(w, kTextJournalLink);
        return false;
    }

    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    KilledRun run = ReadKilledRun(file.get(), names.leadBytes);
    if (run.problem != JournalProblem::kNone ||
        !SameFileName(run.header.gameFolder, killed.gameFolder)) {
        file.reset();
        if (w.log != nullptr) {
            w.log->Line("an interrupted update's journal is set aside: %s",
                        run.problem != JournalProblem::kNone ? DescribeJournalProblem(run.problem)
                                                             : "it names another game folder");
        }
        return Unreadable(w, killed.gameFolder);
    }
    killed.records = LocalAs<JournalRecord>(run.records);
    killed.count = run.header.count;
    killed.runTag = run.header.runTag;
    killed.file = std::move(file);
    if (w.log != nullptr) {
        w.log->Line("an interrupted update's journal: %lu records, %s",
                    static_cast<unsigned long>(killed.count),
                    run.header.phase == JournalPhase::kCommitted
                        ? "committed: finishing it"
                        : "not committed: putting the game back");
    }
    JournalReport report;
    const bool settled = run.header.phase == JournalPhase::kCommitted
                             ? CommitGame(killed, &report)
                             : RestoreGame(killed, &report);
    RemoveKilledRunFolder(run.header.privateFolder);
    EndJournal(killed, settled);
    return ReportSettle(w, settled, report);
}

}  // namespace se
