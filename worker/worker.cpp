// The update worker's frame: set-up, the check of the game, temporary names, payload write,
// decompression, load, the exception guard, the common cleanup and the close request. The loops
// live in install_loops.cpp, the private folder in private_folder.cpp, the game-side replacing in
// game_update.cpp.
#include "worker/worker.h"

#include <cstring>

#include "base/bounded_format.h"
#include "base/fault_guard.h"
#include "base/handles.h"
#include "base/resource_ids.h"
#include "handoff/handoff.h"
#include "payload/decompress.h"
#include "worker/timing_probe.h"
#include "worker/worker_state.h"

namespace se {
namespace {

bool Fits(const char* folder, const char* name, size_t extra = 0) {
    return std::strlen(folder) + std::strlen(name) + extra < kPathCapacity;
}

// The decompression's cancel test: the event, without waiting.
bool CancelSignalled(void* context) {
    const WorkerState& w = *static_cast<const WorkerState*>(context);
    return WaitForSingleObject(w.session->cancelEvent, 0) == WAIT_OBJECT_0;
}

// Names as this system reads them: its ANSI code page's lead bytes, and letters folded to one
// case the way Windows compares file names (in Unicode).
size_t FoldForWindows(const char* name, uint8_t* out, size_t capacity, void*) {
    wchar_t wide[kPathCapacity];
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kPathCapacity);
    if (n <= 0) return 0;
    CharUpperBuffW(wide, static_cast<DWORD>(n - 1));
    const size_t bytes = static_cast<size_t>(n - 1) * sizeof(wchar_t);
    if (bytes > capacity) return 0;
    std::memcpy(out, wide, bytes);
    return bytes;
}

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

void* Allocate(WorkerState& w, SIZE_T bytes) {
    return w.hooks->allocate(w.hooks->context, LMEM_ZEROINIT, bytes);
}

// Stage 5: the merge temp file into memory, then the header copy and the entry table.
bool LoadMergeFile(WorkerState& w) {
    HANDLE file = CreateFileA(w.secondPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpenFile(file)) {
        ShowFailure(w, message::kReadMergeFile);
        return false;
    }
    w.openFile = file;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        ShowFailure(w, message::kReadMergeFile);
        return false;
    }
    // Its offsets are 32-bit: a file of 4 GiB or more cannot be what it claims.
    if (high != 0) {
        ShowFailure(w, message::kDamaged);
        return false;
    }
    if (size == 0) {
        ShowFailure(w, message::kEmptyMergeFile);
        return false;
    }
    w.mergeSize = size;
    w.mergeImage = static_cast<uint8_t*>(Allocate(w, size));
    if (w.mergeImage == nullptr) {
        ShowFailure(w, message::kNoMemory);
        return false;
    }
    SE_PROBE_STAGE("load: read");
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, w.mergeImage, size, &w.bytesRead, nullptr);
    const bool complete = w.bytesRead == size;
    CloseHandle(file);
    w.openFile = nullptr;
    SE_PROBE_STAGE("load: delete");
    DeleteFileA(w.secondPath);
    // A short read would leave zeros where the data should be: never install that.
    if (!complete) {
        ShowFailure(w, message::kReadMergeFile);
        return false;
    }

    SE_PROBE_STAGE("load: checks");
    const MergeCheck layout = CheckHeaderAndTable(w.mergeImage, size);
    if (layout.problem == MergeProblem::kShorterThanHeader) {
        ShowFailure(w, message::kDamaged);
        return false;
    }
    std::memset(&w.header, 0, sizeof w.header);
    std::memcpy(&w.header, w.mergeImage, sizeof w.header);
    if (w.header.entryCount == 0) {
        ShowFailure(w, message::kNoEntries);
        return false;
    }
    if (!layout.ok()) {
        ShowFailure(w, message::kDamaged);
        return false;
    }

    const uint32_t tableSize = kMergeEntrySize * w.header.entryCount;  // checked not to wrap
    w.entryTable = static_cast<MergeEntry*>(Allocate(w, tableSize));
    if (w.entryTable != nullptr) {
        w.journal =
            static_cast<JournalSlot*>(Allocate(w, sizeof(JournalSlot) * w.header.entryCount));
    }
    if (w.entryTable == nullptr || w.journal == nullptr) {
        ShowFailure(w, message::kNoMemory);
        return false;
    }
    std::memcpy(w.entryTable, w.mergeImage + kMergeHeaderSize, tableSize);

    // Every name is checked before any entry's file is written: it must end within its field, be
    // one Windows keeps as that exact file, fit every path built from it (the temporary copy, the
    // installed file and its side names in the game's folder), and name a file no other entry
    // names.
    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    for (uint32_t i = 0; i < w.header.entryCount; ++i) {
        const MergeEntry& entry = w.entryTable[i];
        if (!CheckEntryName(entry, i, names).ok()) {
            ShowFailure(w, message::kBadName);
            return false;
        }
        if (!Fits(w.tempFolder, entry.fileName) ||
            !Fits(w.place.installDirectory, entry.fileName, kSideNameLength)) {
            ShowFailure(w, message::kNameTooLong);
            return false;
        }
    }
    if (!CheckDuplicateNames(w.entryTable, w.header.entryCount, names).ok()) {
        ShowFailure(w, message::kDuplicateName);
        return false;
    }

    SetStatusText(*w.view, "Extracting file information...");
    w.dataCursor = MergeDataOffset(w.header.entryCount);
    return true;
}

WorkerEnd RunHandOff(WorkerState& w) {
    SE_PROBE_STAGE("hand-off");
    // Every temporary file is gone before the process may be replaced.
    RemovePrivateFolder(w);
    // 8. The version gate's stage. The game was checked before anything was written; what that
    // check let through is not refused now that the files are in.
    SetProgressBar(*w.view, 50);
    SetPercentText(*w.view, "50%");
    SE_PROBE_REPORT();
    w.hooks->startSelfRemoval(w.hooks->context);
    w.hooks->launchUpdater(w.hooks->context,
                           w.place);  // returns only when the updater did not start
    if (Checkpoint(w, 10)) return WorkerEnd::kCleanup;
    ReportCompletion(*w.view, w.dialog);
    return WorkerEnd::kCleanup;
}

WorkerEnd RunStages(WorkerState& w) {
    WorkerView& view = *w.view;

    // 1. Set-up.
    SE_PROBE_STAGE("set-up");
    view.SetBarRange(1, 100);
    view.SetBarPosition(0);
    view.SetItemText(kPercentTextId, "");
    view.RepaintItem(kProgressBarId);
    SetStatusText(view, "Preparing data file...");
    // Two identical tests in a row: a cancel seen at either stops before any file exists.
    if (Checkpoint(w, 1)) return WorkerEnd::kCleanup;
    if (Checkpoint(w, 2)) return WorkerEnd::kCleanup;

    // The game must be there and recent enough before anything is written anywhere: a refusal
    // leaves the game's folder (or a download folder taken for it) and the temporary folder as
    // they were.
    if (!CheckVersionGate(view, w.place)) return WorkerEnd::kCleanup;

    // 2. Temporary names, in a folder of the run's own.
    SE_PROBE_STAGE("temporary-names");
    SetProgressBar(view, 25);
    SetPercentText(view, "25%");
    if (!CreatePrivateFolder(w)) {
        ShowFailure(w, message::kCreatePayloadFile);
        return WorkerEnd::kCleanup;
    }
    const bool firstFits =
        SE_FORMAT(w.firstPath, "%s%08X", w.tempFolder, static_cast<unsigned>(GetTickCount()));
    const uint32_t tick = GetTickCount();
    const bool secondFits = SE_FORMAT(w.secondPath, "%s%08X", w.tempFolder,
                                      static_cast<unsigned>((tick * 12345u) / 8725u));
    if (!firstFits || !secondFits) {
        // A cut-off name could point anywhere: never create or delete it.
        std::memset(w.firstPath, 0, sizeof w.firstPath);
        std::memset(w.secondPath, 0, sizeof w.secondPath);
        ShowFailure(w, message::kCreatePayloadFile);
        return WorkerEnd::kCleanup;
    }
    DeleteFileA(w.firstPath);
    DeleteFileA(w.secondPath);
    if (Checkpoint(w, 3)) return WorkerEnd::kCleanup;

    // 3. Payload write.
    SE_PROBE_STAGE("payload-write");
    ShowProgress(view, 50, "50%", "Extracting file information...");
    HINSTANCE module = w.session->instance;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(SE_ID_PAYLOAD), SE_PAYLOAD_TYPE_NAME);
    if (info != nullptr) {
        w.payloadSize = SizeofResource(module, info);
        w.payloadResource = LoadResource(module, info);
    }
    if (w.payloadResource == nullptr || w.payloadSize == 0) {
        ShowFailure(w, message::kNoResource);
        return WorkerEnd::kCleanup;
    }
    w.payload = LockResource(w.payloadResource);
    HANDLE file = CreateFileA(w.firstPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpenFile(file)) {
        ShowFailure(w, message::kCreatePayloadFile);
        return WorkerEnd::kCleanup;
    }
    w.openFile = file;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    WriteFile(file, w.payload, w.payloadSize, &w.bytesWritten, nullptr);
    const bool written = w.bytesWritten == w.payloadSize;
    CloseHandle(file);
    w.openFile = nullptr;
    if (!written) {
        ShowFailure(w, message::kWritePayloadFile);
        return WorkerEnd::kCleanup;
    }
    if (Checkpoint(w, 4)) return WorkerEnd::kCleanup;

    // 4. Decompression.
    SE_PROBE_STAGE("decompression");
    ShowProgress(view, 75, "75%", "Decompress merge data file...");
    DecompressOptions decompress;
    decompress.cancelled = &CancelSignalled;
    decompress.context = &w;
    const int decompressed = DecompressFile(w.firstPath, w.secondPath, decompress);
    // A cancel takes effect within the decompression of a large payload, not after it.
    if (decompressed == kDecompressCancelled) return WorkerEnd::kCleanup;
    if (decompressed != kDecompressOk) {
        ShowFailure(w, message::kDecompress);
        return WorkerEnd::kCleanup;
    }
    DeleteFileA(w.firstPath);
    ShowProgress(view, 100, "100%", "");
    if (Checkpoint(w, 5)) return WorkerEnd::kCleanup;

    // 5. Load.
    SE_PROBE_STAGE("load");
    ShowProgress(view, 0, "0%", "Initialize file information...");
    if (!LoadMergeFile(w)) return WorkerEnd::kCleanup;

    // 6 and 7. Extraction and installation.
    const WorkerEnd loops = RunInstallLoops(w);
    if (loops != WorkerEnd::kHandOff) return loops;

    // 8 and 9. Version gate, self-removal and updater launch.
    return RunHandOff(w);
}

void GuardedBody(void* context) {
    WorkerState& w = *static_cast<WorkerState*>(context);
    w.end = RunStages(w);
}

void Cleanup(WorkerState& w) {
    if (w.openFile != nullptr) {
        CloseHandle(w.openFile);
        w.openFile = nullptr;
    }
    // Whatever the copy loop replaced and did not commit goes back as it was.
    RestoreGame(w);
    if (w.journal != nullptr) {
        LocalFree(w.journal);
        w.journal = nullptr;
    }
    if (w.entryTable != nullptr) {
        LocalFree(w.entryTable);
        w.entryTable = nullptr;
    }
    if (w.mergeImage != nullptr) {
        LocalFree(w.mergeImage);
        w.mergeImage = nullptr;
    }
    if (w.firstPath[0] != '\0') DeleteFileA(w.firstPath);
    if (w.secondPath[0] != '\0') DeleteFileA(w.secondPath);
    RemovePrivateFolder(w);

    WorkerView& view = *w.view;
    view.SetBarPosition(0);
    view.SetItemText(kPercentTextId, "");
    view.SetItemText(kStatusTextId, "");
    view.RepaintDialog();
    view.RequestClose();
}

}  // namespace

void ShowFailure(WorkerState& w, const char* text) {
    w.view->ShowMessage(w.dialog, text, kCaption, MB_ICONERROR);
}

WorkerHooks RealWorkerHooks() {
    WorkerHooks hooks;
    hooks.startSelfRemoval = [](void*) { StartSelfRemoval(); };
    hooks.launchUpdater = [](void*, const InstallPlace& place) { LaunchUpdater(place); };
    hooks.allocate = [](void*, UINT flags, SIZE_T bytes) { return LocalAlloc(flags, bytes); };
    return hooks;
}

bool CancelRequested(const Session& session) {
    HANDLE event = session.cancelEvent;
    SE_PROBE_WAIT_BEGINS();
    const bool cancelled = WaitForSingleObject(event, 100) == WAIT_OBJECT_0;
    SE_PROBE_WAIT_ENDS();
    return cancelled;
}

bool Checkpoint(WorkerState& w, int number) {
    if (w.hooks->beforeCheckpoint != nullptr) w.hooks->beforeCheckpoint(w.hooks->context, number);
    return CancelRequested(*w.session);
}

LONG ProgressPercent(uint32_t step, uint32_t count) {
    // Division first, each result rounded to double: the stored values keep x87 builds from
    // computing in extended precision, so both builds truncate the same number.
    volatile double quotient = static_cast<double>(step) / static_cast<double>(count);
    volatile double percent = quotient * 100.0;
    return static_cast<LONG>(percent);
}

DWORD RunUpdate(WorkerView& view, HWND dialog, Session& session, const InstallPlace& place,
                const WorkerHooks& hooks) {
    WorkerState w{};
#ifdef SE_TIMING_PROBE
    probe::TimedView timed(view);
    w.view = &timed;
#else
    w.view = &view;
#endif
    w.dialog = dialog;
    w.session = &session;
    w.hooks = &hooks;
    w.place = place;
    if (!RunGuarded(&GuardedBody, &w)) {
        // A fault: no message, the status line changes and the rollback starts where the
        // entry index stands.
        w.end = WorkerEnd::kRollback;
        w.rollbackStart = w.entryIndex;
    }
    if (w.end == WorkerEnd::kRollback) Rollback(w, w.rollbackStart);
    Cleanup(w);
    SE_PROBE_REPORT();
    return 0;
}

}  // namespace se
