// A run that was killed (a power cut, the task manager, a fault on another thread) left its
// journal in the game's folder. The next run reads it back before anything else and settles it:
// what the killed run changed and had not committed goes back as it was, the leftovers of a
// committed one go, and its private folder goes. Only what the journal names is touched, and
// only names the name rule accepts; a private folder is removed only when it carries this
// program's marker.
#include <cstring>

#include "base/bounded_format.h"
#include "payload/limits.h"
#include "worker/worker_state.h"

namespace se {
namespace {

struct NameCheck {
    const NameOptions* names;
    const char* folder;
};

bool NameOk(const char* name, void* context) {
    const NameCheck& c = *static_cast<const NameCheck*>(context);
    return CheckName(name, c.names->leadBytes) == NameProblem::kNone &&
           std::strlen(c.folder) + std::strlen(name) + kSideNameLength < kPathCapacity;
}

// The killed run's private folder, when it is one: "SE" and eight hexadecimal digits, with the
// marker inside.
void RemoveKilledRunFolder(const char* folder) {
    const size_t length = std::strlen(folder);
    if (length < 12 || folder[length - 1] != '\\') return;
    const char* name = folder + length - 11;
    if (name[-1] != '\\' || name[0] != 'S' || name[1] != 'E') return;
    for (int i = 2; i < 10; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return;
    }
    char marker[kPathCapacity];
    if (!JoinPath(marker, folder, kPrivateFolderMarker)) return;
    if (GetFileAttributesA(marker) == INVALID_FILE_ATTRIBUTES) return;
    RemoveFolderTree(folder);
}

// Settles the journal in one folder; false (after the in-use box) when a file it names is held
// and could not be put back.
bool SettleIn(WorkerState& w, const char* folder, const NameOptions& names) {
    HANDLE file = OpenKilledRunJournal(folder);
    if (file == nullptr) return true;
    SetStatusText(*w.view, "Restoring the files of an interrupted update...");
    NameCheck check{&names, folder};
    KilledRun killed = ReadKilledRun(file, &NameOk, &check);
    UniqueLocal entries(killed.entries), slots(killed.slots);
    GameJournal journal;
    journal.entries = LocalAs<MergeEntry>(entries);
    journal.count = killed.count;
    journal.gameFolder = folder;
    journal.runTag = killed.runTag;
    journal.slots = LocalAs<JournalSlot>(slots);
    journal.file = file;
    const bool settled =
        killed.phase == JournalPhase::kCommitted ? CommitGame(journal) : RestoreGame(journal);
    if (killed.privateFolder[0] != '\0') RemoveKilledRunFolder(killed.privateFolder);
    EndJournal(journal, settled);
    if (settled) return true;
    for (uint32_t i = 0; i < journal.count; ++i) {
        if (!SlotInUse(journal.slots[i])) continue;
        char text[2 * kPathCapacity];
        (void)SE_FORMAT(text, message::kInUse, journal.entries[i].fileName);
        ShowFailure(w, text);
        break;
    }
    return false;
}

}  // namespace

bool SettleKilledRuns(WorkerState& w) {
    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    const InstallPlace& p = w.place;
    if (!SettleIn(w, p.installDirectory, names)) return false;
    // The version gate may take the start directory for the game's folder: a run killed there
    // left its journal there.
    if (p.startDirectory[0] != '\0' && lstrcmpiA(p.startDirectory, p.installDirectory) != 0) {
        return SettleIn(w, p.startDirectory, names);
    }
    return true;
}

}  // namespace se
