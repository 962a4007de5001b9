// Stage 5, the load: the update's header and record table (from the merge temp file, or from the
// start of a payload of whole files read as a stream), every check of the records before any
// entry is written, and the journal the loops work with. The entries' data stay where they are
// until the extraction takes them out.
#include <cstring>

#include "base/bounded_format.h"
#include "base/game_profile.h"
#include "base/paths.h"
#include "payload/decompress.h"
#include "payload/diff_format.h"
#include "payload/limits.h"
#include "worker/worker_state.h"

namespace se {

// Names as this system reads them: its ANSI code page's lead bytes, and letters folded to one
// case the way Windows compares file names.
NameOptions SystemNameOptions(LeadBytes& leadBytes) {
    bool doubleByte = false;
    for (int b = 0; b < 256; ++b) {
        leadBytes.lead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) != FALSE;
        doubleByte = doubleByte || leadBytes.lead[b];
    }
    NameOptions options;
    options.leadBytes = doubleByte ? &leadBytes : nullptr;
    options.fold = &FoldForWindows;
    return options;
}

namespace {

// A failure shown, the run ended: one of the profile's texts, or a text made from one.
template <typename Text>
StageEnd Refuse(WorkerState& w, Text text) {
    ShowFailure(w, text);
    return StageEnd::Cleanup();
}

// Reads the next bytes of the merge temp file in full; false when it cannot.
bool ReadMerge(WorkerState& w, void* into, DWORD bytes) {
    DWORD read = 0;
    return ReadMergeFile(w, into, bytes, &read) && read == bytes;
}

StageEnd ReadTable(WorkerState& w, DWORD size);

// The header and the record table: a payload of whole files has them at its stream's start (its
// length is told only by its end: each entry's data is checked to be there as it is read).
StageEnd ReadStreamedHeader(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    // Nothing but the header has been read from it yet.
    if (u.streamed == 0) return Refuse(w, kTextEmptyMergeFile);
    if (u.streamed < kMergeHeaderSize) return Refuse(w, kTextDamaged);
    u.mergeSize = static_cast<DWORD>(kMaxMergeFileSize);
    return StageEnd::GoOn();
}

// A record table of `size` bytes from the stream; false after its box.
bool ReadStreamedTable(WorkerState& w, void* into, uint32_t size) {
    const StreamRead read = ReadPayloadStream(w, into, size);
    if (read == StreamRead::kDone) return true;
    ShowFailure(w, read == StreamRead::kEnded ? kTextDamaged : kTextDecompress);
    return false;
}

// The merge temp file, opened to be read until every entry is extracted: its length, its header
// and its record table, checked against each other.
StageEnd ReadHeaderAndTable(WorkerState& w) {
    TemporaryFiles& t = w.temp;
    UpdateBeingRead& u = w.update;
    if (u.stream) {
        const StageEnd end = ReadStreamedHeader(w);
        if (end.kind != StageEnd::kGoOn) return end;
        return ReadTable(w, u.mergeSize);
    }
    // The file the decompression wrote, held open since: read from its start.
    LARGE_INTEGER start{};
    if (!t.mergeFile || !SetFilePointerEx(t.mergeFile.get(), start, nullptr, FILE_BEGIN)) {
        return Refuse(w, kTextReadMergeFile);
    }
    DWORD high = 0;
    const DWORD size = GetFileSize(t.mergeFile.get(), &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return Refuse(w, kTextReadMergeFile);
    }
    // Its offsets are 32-bit: a file of 4 GiB or more cannot be what it claims.
    if (high != 0) return Refuse(w, kTextDamaged);
    if (size == 0) return Refuse(w, kTextEmptyMergeFile);
    u.mergeSize = size;
    if (size < kMergeHeaderSize) return Refuse(w, kTextDamaged);
    // A short read would leave zeros where the records should be: never take those.
    if (!ReadMerge(w, &u.header, sizeof u.header)) return Refuse(w, kTextReadMergeFile);
    return ReadTable(w, size);
}

// The record table after the header, checked to fit in `size` bytes, and what the run keeps per
// entry.
StageEnd ReadTable(WorkerState& w, DWORD size) {
    TemporaryFiles& t = w.temp;
    UpdateBeingRead& u = w.update;
    const MergeCheck layout = CheckTableFits(u.header.entryCount, size);
    if (u.header.entryCount == 0) return Refuse(w, kTextNoEntries);
    if (!layout.ok()) return Refuse(w, kTextDamaged);

    const uint32_t tableSize = kMergeEntrySize * u.count();  // checked not to wrap
    // Per entry: its journal record and the handle of its temporary copy, sized in 64 bits.
    const uint64_t recordsSize = uint64_t{sizeof(JournalRecord)} * u.count();
    const uint64_t copiesSize = uint64_t{sizeof(HANDLE)} * u.count();
    if (recordsSize > SIZE_MAX / 2 || copiesSize > SIZE_MAX / 2) {
        return Refuse(w, kTextNoMemory);
    }
    u.entryTable.reset(Allocate(w, tableSize));
    if (u.entryTable) w.journalRecords.reset(Allocate(w, static_cast<SIZE_T>(recordsSize)));
    if (w.journalRecords) t.copyFiles.reset(Allocate(w, static_cast<SIZE_T>(copiesSize)));
    if (t.copyFiles) u.block.reset(Allocate(w, kCopyBlockSize));
    u.patch = IsPatchPayload(u.header);
    if (u.patch && u.block) {
        u.planTable.reset(
            Allocate(w, static_cast<SIZE_T>(uint64_t{sizeof(EntryPlan)} * u.count())));
    }
    if (!u.entryTable || !w.journalRecords || !t.copyFiles || !u.block ||
        (u.patch && !u.planTable)) {
        return Refuse(w, kTextNoMemory);
    }
    if (u.stream) {
        if (!ReadStreamedTable(w, u.entries(), tableSize)) return StageEnd::Cleanup();
    } else if (!ReadMerge(w, u.entries(), tableSize)) {
        return Refuse(w, kTextReadMergeFile);
    }
    if (w.log != nullptr) {
        w.log->Line("the update: %s, %lu entries", u.patch ? "a patch" : "whole files",
                    static_cast<unsigned long>(u.count()));
    }
    return StageEnd::GoOn();
}

// Whether `component` is the last component of `longPath`, letters compared as Windows compares
// file names.
bool EndsWithComponent(const char* longPath, const char* component, const NameOptions& names) {
    const size_t length = std::strlen(longPath), tail = std::strlen(component);
    if (tail >= length || longPath[length - tail - 1] != '\\') return false;
    uint8_t a[kPathCapacity * 4], b[kPathCapacity * 4];
    const size_t na = names.fold(longPath + length - tail, a, sizeof a, names.foldContext);
    const size_t nb = names.fold(component, b, sizeof b, names.foldContext);
    return na != 0 && na == nb && std::memcmp(a, b, na) == 0;
}

// An entry must reach an existing game file or folder under that file's own long name: under a
// short (8.3) alias such as GAMEDA~1.DAT the update would replace the long-named file and then
// delete it at the commit. Each folder of the name and the name itself are checked while they
// exist. On a match `longName` gets the long name reached. (Two entries can then never reach one
// existing file: both would have to be its long name, which the duplicate check refuses.)
}  // namespace

bool ReachesAnotherName(const char* installDirectory, const char* name, const NameOptions& names,
                        char (&longName)[kPathCapacity], CheckedFolders* checked) {
    char path[kPathCapacity];
    if (!JoinPath(path, installDirectory, name)) return false;
    const size_t base = std::strlen(installDirectory);
    size_t ends[kPathCapacity];
    size_t count = FolderSeparators(path, base, ends);
    for (size_t k = 0; k < count; ++k) path[ends[k]] = '\\';
    const size_t folders = count;
    ends[count++] = std::strlen(path);  // the name's last component ends the path
    // The folders checked for an earlier entry: the components up to the longest of them.
    size_t from = 0;
    for (uint32_t c = 0; checked != nullptr && c < checked->count; ++c) {
        const size_t length = std::strlen(checked->names[c]);
        for (size_t k = from; k < folders; ++k) {
            if (ends[k] + 1 - base == length &&
                std::memcmp(path + base, checked->names[c], length) == 0) {
                from = k + 1;
            }
        }
    }
    size_t start = from == 0 ? base : ends[from - 1] + 1;
    for (size_t k = from; k < count; start = ends[k++] + 1) {
        const char separator = path[ends[k]];
        path[ends[k]] = '\0';
        char longPath[kPathCapacity];
        const bool exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
        const DWORD n = exists ? GetLongPathNameA(path, longPath, kPathCapacity) : 0;
        if (n == 0 || n >= kPathCapacity) return false;  // not there, or nothing to compare with
        if (!EndsWithComponent(longPath, path + start, names)) {
            const char* last = longPath + std::strlen(longPath);
            while (last > longPath && last[-1] != '\\') --last;
            (void)SE_FORMAT(longName, "%s", last);
            return true;
        }
        path[ends[k]] = separator;
        if (checked != nullptr && k < folders) {
            (void)SE_FORMAT(checked->names[checked->next], "%.*s",
                            static_cast<int>(ends[k] + 1 - base), path + base);
            checked->next = (checked->next + 1) % CheckedFolders::kMost;
            if (checked->count < CheckedFolders::kMost) ++checked->count;
        }
    }
    return false;
}

namespace {

bool Fits(const char* folder, const char* name, size_t extra = 0) {
    return std::strlen(folder) + std::strlen(name) + extra < kPathCapacity;
}

// Every record is checked before any entry's file is written. A name must end within its field,
// be one Windows keeps as that exact file, fit the paths built from it in the game's folder (the
// installed file and its side names; a temporary copy is named by its index), and name a file no
// other entry names. Every entry's data must lie inside the file.
StageEnd CheckRecords(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    for (uint32_t i = 0; i < u.count(); ++i) {
        const MergeEntry& entry = u.entries()[i];
        if (!CheckEntryName(entry, i, names).ok()) return Refuse(w, kTextBadName);
        if (!Fits(w.place.installDirectory, entry.fileName, kSideNameLength)) {
            return Refuse(w, kTextNameTooLong);
        }
    }
    if (!CheckDuplicateNames(u.entries(), u.count(), names).ok()) {
        return Refuse(w, kTextDuplicateName);
    }
    CheckedFolders checked;
    for (uint32_t i = 0; i < u.count(); ++i) {
        char longName[kPathCapacity];
        const char* name = u.entries()[i].fileName;
        if (ReachesAnotherName(w.place.installDirectory, name, names, longName, &checked)) {
            char text[3 * kPathCapacity];
            (void)w.profile().Fill(text, kTextOtherName, {name, longName});
            return Refuse(w, text);
        }
        if (!StaysInFolder(w.place.installDirectory, w.game.resolvedFolder, name)) {
            char text[2 * kPathCapacity];
            (void)w.profile().Fill(text, kTextThroughLink, {name});
            return Refuse(w, text);
        }
    }
    if (!CheckDataFits(u.entries(), u.count(), u.mergeSize).ok()) {
        return Refuse(w, kTextWriteEntry);
    }
    return StageEnd::GoOn();
}

// Every game file the update replaces or deletes must be free to be changed, so that the copy
// loop cannot fail on it (and fail again on every later run): one that a running game (or another
// program) holds, one the run may not change, and a folder where a file goes stop the run before
// anything is written, naming the file. A read-only file is changed as any other (the journal
// keeps the attribute for an undo): what the run needs of it is its attributes and its name.
StageEnd CheckNotInUse(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    for (uint32_t i = 0; i < u.count(); ++i) {
        // A player's file that a patch leaves as it is may be open.
        if (u.patch && u.plans()[i].action == EntryPlan::kKeep) continue;
        const char* name = u.entries()[i].fileName;
        char path[kPathCapacity];
        char text[2 * kPathCapacity];
        if (!JoinPath(path, w.place.installDirectory, name)) continue;
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            (void)w.profile().Fill(text, kTextCannotChange, {name});
            return Refuse(w, text);
        }
        const DWORD access = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                                 ? FILE_WRITE_ATTRIBUTES | DELETE
                                 : GENERIC_WRITE | DELETE;
        DWORD error = NO_ERROR;
        for (int attempt = 0; attempt < kHeldTries; ++attempt) {
            UniqueFile file(CreateFileA(path, access, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            error = file ? NO_ERROR : GetLastError();
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
            Sleep(w.hooks->heldRetryWait);
        }
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
            (void)w.profile().Fill(text, kTextInUse, {name});
            return Refuse(w, text);
        }
        if (error == ERROR_ACCESS_DENIED) {
            (void)w.profile().Fill(text, kTextCannotChange, {name});
            return Refuse(w, text);
        }
    }
    return StageEnd::GoOn();
}

}  // namespace

StageEnd LoadMergeFile(WorkerState& w) {
    ShowStagePercent(w, 0);
    SetStatusText(*w.view, w.profile().Value(kTextInitializing));
    for (StageEnd (*step)(WorkerState&) : {&ReadHeaderAndTable, &CheckRecords}) {
        const StageEnd end = step(w);
        if (end.kind != StageEnd::kGoOn) return end;
    }
    // A patch's bases are checked before anything is written (and its plan knows its work);
    // whole files are extracted, then installed.
    if (w.update.patch && !PlanPatch(w)) return StageEnd::Cleanup();
    if (!w.update.patch) {
        uint64_t bytes = 0;
        for (uint32_t i = 0; i < w.update.count(); ++i) bytes += w.update.entries()[i].sizeLow;
        // Extracted (unpacked on the way when the payload is read as a stream), then installed.
        EstimateWorkLeft(w, (w.update.stream ? 3 : 2) * bytes);
    }
    w.game.records = LocalAs<JournalRecord>(w.journalRecords);
    w.game.count = w.update.count();
    for (uint32_t i = 0; i < w.game.count; ++i) {
        (void)SE_FORMAT(w.game.records[i].name, "%s", w.update.entries()[i].fileName);
    }
    w.game.createFolders = w.profile().options().createFolders;
    const StageEnd inUse = CheckNotInUse(w);
    if (inUse.kind != StageEnd::kGoOn) return inUse;
    SetStatusText(*w.view, w.profile().Value(kTextExtracting));
    w.update.dataCursor = MergeDataOffset(w.update.count());
    return StageEnd::GoOn();
}

}  // namespace se
