// The update worker's frame: the stages in their order, the exception guard, the common cleanup
// and the close request. The load stage lives in load.cpp, the loops in install_loops.cpp, the
// private folder in private_folder.cpp, the game-side replacing in game_journal.cpp.
#include "worker/worker.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bounded_format.h"
#include "base/fault_guard.h"
#include "base/game_files.h"
#include "game/game.h"
#include "handoff/handoff.h"
#include "payload/decompress.h"
#include "payload/file_record.h"
#include "payload/gzip_format.h"
#include "payload/limits.h"
#include "payload/little_endian.h"
#include "payload/payload_version.h"
#include "payload/pe_format.h"
#include "payload/sha256.h"
#include "worker/worker_state.h"

namespace se {
namespace {

// `size` bytes of the file at `offset`; false when they cannot all be read.
bool ReadAt(HANDLE file, uint64_t offset, void* into, DWORD size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    auto* bytes = static_cast<uint8_t*>(into);
    for (DWORD done = 0; done < size;) {
        DWORD read = 0;
        if (!ReadFile(file, bytes + done, size - done, &read, nullptr) || read == 0) return false;
        done += read;
    }
    return true;
}

// What mkpayload build recorded of the exe's file (payload/file_record.h); false when the exe
// has no record (its resources made another way): nothing to check then.
bool ReadFileRecord(HMODULE module, FileRecord* record) {
    HRSRC info =
        FindResourceA(module, MAKEINTRESOURCEA(kFileRecordResourceId), kPayloadResourceType);
    HGLOBAL resource = info != nullptr ? LoadResource(module, info) : nullptr;
    const void* bytes = resource != nullptr ? LockResource(resource) : nullptr;
    return ReadFileRecord(static_cast<const uint8_t*>(bytes), SizeofResource(module, info), record);
}

// The exe's own file is the length it was written with (a download cut short or grown is
// damaged, wherever the payload is), and a payload after the image lies within it; it is kept
// open to read that payload from, and the payload is only taken with the digest the image
// records of it (checked before it is decompressed). False after the damaged-data box; nothing is
// written before.
bool CheckOwnFile(WorkerState& w) {
    HMODULE module = w.session->instance;
    FileRecord record{};
    UpdateBeingRead& u = w.update;
    // Opened at the program's start (or here, in a test), held without delete sharing: nobody
    // renames or replaces it while the run reads it.
    u.ownFile.reset(w.session->ownFile);
    w.session->ownFile = nullptr;
    if (!ReadFileRecord(module, &record)) {
        u.ownFile.reset();
        return true;
    }
    if (!u.ownFile) u.ownFile.reset(OpenOwnFile(*w.session));
    LARGE_INTEGER length{};
    if (!u.ownFile || !GetFileSizeEx(u.ownFile.get(), &length)) {
        ShowFailure(w, kTextNoResource);
        return false;
    }
    // A signature follows the recorded length, 8-byte aligned, to the end of the file: where the
    // headers' security directory says (read from the file: the module may be mapped as data).
    uint8_t headers[1024] = {};
    uint64_t signatureAt = 0, signatureSize = 0;
    if (ReadAt(u.ownFile.get(), 0, headers, sizeof headers)) {
        const uint32_t pe = LoadU32(headers + kPeOffsetField);
        const uint32_t optional = pe + 4 + kCoffHeaderSize;
        if (pe <= sizeof headers - 26 && LoadU32(headers + pe) == kPeSignature) {
            const uint16_t magic = LoadU16(headers + optional);
            const uint32_t directory = optional + DirectoriesAt(magic == kPe32PlusMagic) +
                                       kSecurityDirectory * kDirectorySize;
            if (directory + 8 <= sizeof headers) {
                signatureAt = LoadU32(headers + directory);
                signatureSize = LoadU32(headers + directory + 4);
            }
        }
    }
    const uint64_t size = static_cast<uint64_t>(length.QuadPart);
    const bool whole = signatureSize == 0 ? size == record.length
                                          : signatureAt == ((record.length + 7) & ~uint64_t{7}) &&
                                                signatureAt + signatureSize == size;
    if (!whole || record.payloadSize > MAXDWORD || !PayloadWithin(record) ||
        (record.payloadSize != 0 && !record.hasPayloadSha)) {
        ShowFailure(w, kTextDamaged);
        return false;
    }
    if (record.payloadSize == 0) {
        u.ownFile.reset();
    } else {
        u.payloadOffset = record.payloadOffset;
        u.payloadSize = static_cast<DWORD>(record.payloadSize);
        std::memcpy(u.payloadSha, record.payloadSha, sizeof u.payloadSha);
    }
    return true;
}

// The payload: after the image (CheckOwnFile found it), or the resource, read in place from the
// image; false when there is none (or it is empty), and then the payload stays null.
bool FindPayload(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    if (u.ownFile) return true;
    HINSTANCE module = w.session->instance;
    HGLOBAL resource = nullptr;
    if (HRSRC info =
            FindResourceA(module, MAKEINTRESOURCEA(kPayloadResourceId), kPayloadResourceType)) {
        u.payloadSize = SizeofResource(module, info);
        resource = LoadResource(module, info);
    }
    if (resource == nullptr || u.payloadSize == 0) return false;
    u.payload = LockResource(resource);
    return u.payload != nullptr;
}

// The versions the payload records against the game's marker, before anything is unpacked,
// hashed or written: a game newer than the update, one a patch finds at its version already, and
// one older than every version a patch was made from, are refused as the gate refuses. True to go
// on (and always for a payload that records no version).
bool CheckPayloadVersion(WorkerState& w, const char* markerBytes) {
    UpdateBeingRead& u = w.update;
    if (!FindPayload(w)) return true;  // the payload stage names a missing one
    std::vector<uint8_t> header(kGzipHeaderSize + 2);
    const auto headerAt = [&](size_t size) {
        header.resize(size);
        if (u.payload != nullptr) {
            if (size > u.payloadSize) return false;
            std::memcpy(header.data(), u.payload, size);
            return true;
        }
        return size <= u.payloadSize && ReadOwnFile(u, 0, header.data(), static_cast<DWORD>(size));
    };
    if (!headerAt(header.size())) return true;
    const size_t end = GzipExtraEnd(header.data(), header.size());
    if (end <= kGzipHeaderSize || !headerAt(end)) return true;
    const PayloadVersions versions = ReadPayloadVersions(header.data(), header.size());
    if (versions.version.empty()) return true;
    const std::string installed =
        MarkerVersion(reinterpret_cast<const uint8_t*>(markerBytes), std::strlen(markerBytes));
    const VersionVerdict verdict = JudgeVersion(installed, versions);
    if (w.log != nullptr) {
        std::string bases;
        for (const std::string& b : versions.bases) bases += (bases.empty() ? "" : ";") + b;
        static const char* const kVerdicts[] = {"goes on", "newer than the update, refused",
                                                "up to date already, nothing to do",
                                                "older than every base, refused"};
        w.log->Line("versions: the update brings %s%s%s%s, the game has %s: %s",
                    versions.version.c_str(), versions.patch ? " (a patch from " : "",
                    versions.patch ? (bases.empty() ? "unknown versions" : bases.c_str()) : "",
                    versions.patch ? ")" : "", installed.empty() ? "none" : installed.c_str(),
                    kVerdicts[static_cast<int>(verdict)]);
    }
    const ProfileField refusal = verdict == VersionVerdict::kNewerGame  ? kTextNewerGame
                                 : verdict == VersionVerdict::kUpToDate ? kTextUpToDate
                                                                        : kFieldTooOld;
    if (verdict == VersionVerdict::kGoOn) return true;
    w.view->ShowMessage(nullptr, w.profile().Value(refusal), w.profile().Value(kTextGateCaption),
                        MB_OK);
    return false;
}

// The set-up. Two identical tests in a row follow: a cancel seen at either stops before any file
// exists. Then the game must be there and recent enough before anything is written anywhere (a
// refusal leaves the game's folder, or a download folder taken for it, and the temporary folder
// as they were), and a run that was killed in the game's folder the gate settled on is settled.
StageEnd SetUp(WorkerState& w) {
    WorkerView& view = *w.view;
    view.SetBarRange(1, 100);
    view.SetBarPosition(0);
    view.SetItemText(kPercentTextId, "");
    view.RepaintItem(kProgressBarId);
    SetStatusText(view, w.profile().Value(kTextPreparing));
    if (CancelledAt(w, Checkpoint::kSetUp)) return StageEnd::Cleanup();
    if (CancelledAt(w, Checkpoint::kSetUpAgain)) return StageEnd::Cleanup();
    if (!CheckOwnFile(w)) return StageEnd::Cleanup();
    GateReading gate;
    const bool passes = CheckVersionGate(view, w.place, w.profile(), &gate);
    if (w.log != nullptr && gate.marker[0] == '\0') {
        w.log->Line("version gate: no %s in %s, refused", w.profile().Value(kFieldMarker),
                    w.place.installDirectory);
    } else if (w.log != nullptr) {
        w.log->Line("version gate: %s begins \"%s\", the update's minimum is %s: %s", gate.marker,
                    gate.installed, w.profile().Value(kFieldMinimumVersion),
                    passes ? "passes" : "too old, refused");
    }
    if (!passes || !CheckPayloadVersion(w, gate.installed)) return StageEnd::Cleanup();
    if (!SettleKilledRuns(w)) return StageEnd::Cleanup();
    return StageEnd::GoOn();
}

// The work a payload brings, as far as its gzip trailer tells before it is unpacked: its bytes
// read once when they follow the image, then the size it unpacks to (the trailer's, below 4 GiB as
// every payload is) decompressed, extracted and installed. A patch's plan tells its own work later.
uint64_t PayloadWork(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    uint8_t trailer[4] = {};
    if (u.payloadSize >= sizeof trailer) {
        if (u.payload != nullptr) {
            std::memcpy(trailer,
                        static_cast<const uint8_t*>(u.payload) + u.payloadSize - sizeof trailer,
                        sizeof trailer);
        } else if (u.ownFile) {
            (void)ReadOwnFile(u, u.payloadSize - sizeof trailer, trailer, sizeof trailer);
        }
    }
    // A payload after the image is read once to be checked before it is decompressed.
    const uint64_t check = u.payload == nullptr ? u.payloadSize : 0;
    return check + 3 * uint64_t{LoadU32(trailer)};
}

// Temporary names, in a folder of the run's own, once the disks are known to have room.
StageEnd MakeTemporaryNames(WorkerState& w) {
    ShowStagePercent(w, 25);
    TemporaryFiles& t = w.temp;
    if (FindPayload(w) && !CheckFreeSpace(w)) return StageEnd::Cleanup();
    if (CountsBytes(w)) EstimateWorkLeft(w, PayloadWork(w));
    if (!CreatePrivateFolder(w)) {
        ShowFailure(w, kTextCreatePayloadFile);
        return StageEnd::Cleanup();
    }
    // The journal is made in the game's folder only right before the first change there (the
    // copy loop): a run refused until then has written nothing in it. A kill before that leaves
    // only the private folder, which the next run removes (its marker is no longer held).
    w.game.gameFolder = w.place.installDirectory;
    ResolveGameFolder(w.game);
    w.game.heldRetryWait = w.hooks->heldRetryWait;
    w.game.beforeStep = w.hooks->journalStep;
    w.game.context = w.hooks->context;
    w.game.log = w.log;
    const uint32_t tick = GetTickCount();
    const bool mergeFits =
        SE_FORMAT(t.mergePath, "%s%08X", t.folder, static_cast<unsigned>((tick * 12345u) / 8725u));
    char longestCopy[kPathCapacity];
    if (!mergeFits || !TemporaryCopyPath(t, UINT32_MAX, longestCopy)) {
        // A cut-off name could point anywhere: never create or delete it.
        std::memset(t.mergePath, 0, sizeof t.mergePath);
        ShowFailure(w, kTextCreatePayloadFile);
        return StageEnd::Cleanup();
    }
    DeleteFileA(t.mergePath);
    if (CancelledAt(w, Checkpoint::kTemporaryNames)) return StageEnd::Cleanup();
    return StageEnd::GoOn();
}

// A payload carried after the image, read from the exe's file one block at a time (the block lives
// for the read only) and taken only when it is what the image vouches for; false after its box.
// The file is held so that nobody can write it: what the decompression reads from it after this
// is what was hashed here.
bool CheckPayloadInOwnFile(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    UniqueLocal block(Allocate(w, kCopyBlockSize));
    if (!block) {
        ShowFailure(w, kTextNoMemory);
        return false;
    }
    Sha256 sha;
    for (uint64_t done = 0; done < u.payloadSize;) {
        const DWORD part = static_cast<DWORD>(
            u.payloadSize - done < kCopyBlockSize ? u.payloadSize - done : kCopyBlockSize);
        if (!ReadOwnFile(u, done, block.get(), part)) {
            ShowFailure(w, kTextNoResource);
            return false;
        }
        sha.Update(block.get(), part);
        done += part;
        AddWork(w, part);
    }
    uint8_t digest[kSha256Size];
    sha.Finish(digest);
    if (std::memcmp(digest, u.payloadSha, sizeof digest) != 0) {
        ShowFailure(w, kTextDamaged);
        return false;
    }
    return true;
}

// The payload as support can match it with mkpayload list: its size, where the exe carries it and
// the SHA-256 of its gzip bytes (vouched for by the image when it comes after it, hashed here when
// it is the image's resource).
void LogPayload(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    char hex[2 * kSha256Size + 1];
    if (u.payload != nullptr) {
        Sha256HexOf(u.payload, u.payloadSize, hex);
    } else {
        Sha256Hex(u.payloadSha, hex);
    }
    w.log->Line("payload: %lu bytes %s, SHA-256 %s", static_cast<unsigned long>(u.payloadSize),
                u.payload != nullptr ? "in the image" : "after the image", hex);
}

// The payload taken where it lies: the resource found by the stage before (in place in the image),
// or the payload after the image once it is what the image vouches for. Nothing is written: the
// decompression reads it from there.
StageEnd TakePayload(WorkerState& w) {
    ShowStagePercent(w, 50);
    SetStatusText(*w.view, w.profile().Value(kTextExtracting));
    UpdateBeingRead& u = w.update;
    if (u.payload == nullptr && !u.ownFile) {
        ShowFailure(w, kTextNoResource);
        return StageEnd::Cleanup();
    }
    if (u.payload == nullptr && !CheckPayloadInOwnFile(w)) return StageEnd::Cleanup();
    if (w.log != nullptr) LogPayload(w);
    if (CancelledAt(w, Checkpoint::kPayloadWritten)) return StageEnd::Cleanup();
    return StageEnd::GoOn();
}

// A C stream writing to an open file through a handle of its own, so that closing the stream
// leaves the file open; null when it cannot be made.
std::FILE* OpenAsStream(HANDLE file) {
    HANDLE second = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &second, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(second), _O_BINARY);
    if (fd == -1) {
        CloseHandle(second);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) _close(fd);
    return stream;
}

// The decompression's cancel test, asked after each kCancelPollBytes of output: the event, without
// waiting; and the work those bytes were.
bool CancelSignalled(void* context) {
    WorkerState& w = *static_cast<WorkerState*>(context);
    AddWork(w, kCancelPollBytes);
    return WaitForSingleObject(w.session->cancelEvent, 0) == WAIT_OBJECT_0;
}

// The decompression's end: its bar full, then its checkpoint.
StageEnd Decompressed(WorkerState& w) {
    ShowStagePercent(w, 100);
    SetStatusText(*w.view, "");
    if (CancelledAt(w, Checkpoint::kDecompressed)) return StageEnd::Cleanup();
    return StageEnd::GoOn();
}

// The decompression: a payload of whole files, or a patch whose early plan covered every entry
// with a head, is read as a stream from here on (its header now); another patch is unpacked into
// the merge temp file. A patch's plan comes first.
StageEnd Decompress(WorkerState& w) {
    ShowStagePercent(w, 75);
    // A patch's files in the game are checked first, from the start of the stream: a game that
    // does not fit hears so before the rest is unpacked.
    if (!PlanBeforeUnpacking(w)) return StageEnd::Cleanup();
    SetStatusText(*w.view, w.profile().Value(kTextDecompressing));
    const PayloadStart start = StartPayloadStream(w);
    if (start == PayloadStart::kNoMemory || start == PayloadStart::kDamaged) {
        ShowFailure(w, start == PayloadStart::kNoMemory ? kTextNoMemory : kTextDecompress);
        return StageEnd::Cleanup();
    }
    if (start == PayloadStart::kStreamed) return Decompressed(w);
    DecompressOptions options;
    options.cancelled = &CancelSignalled;
    options.context = &w;
    TemporaryFiles& t = w.temp;
    // The merge temp file is made here and held open (the load reads it through this handle); the
    // decompression writes through a second handle to the same open file.
    t.mergeFile.reset(CreateFileA(t.mergePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::FILE* output = t.mergeFile ? OpenAsStream(t.mergeFile.get()) : nullptr;
    PayloadCursor cursor;
    int result = output == nullptr
                     ? static_cast<int>(kDecompressCannotCreateOutput)
                     : DecompressSource(PayloadSource(w.update, &cursor), output, options);
    if (output != nullptr && std::fclose(output) != 0 && result == kDecompressOk) {
        result = kDecompressShortWrite;
    }
    // A cancel takes effect within the decompression of a large payload, not after it.
    if (result == kDecompressCancelled) return StageEnd::Cleanup();
    if (result != kDecompressOk) {
        ShowFailure(w, kTextDecompress);
        return StageEnd::Cleanup();
    }
    // The exe's own file has given what it carries.
    w.update.ownFile.reset();
    return Decompressed(w);
}

// The hand-off: the self-removal and the hand-over to the updater. The game was checked before
// anything was written; what that check let through is not refused now that the files are in.
StageEnd HandOff(WorkerState& w) {
    // Every temporary file is gone before the process may be replaced.
    RemovePrivateFolder(w);
    ClearTimeLeft(w);
    ShowStagePercent(w, 50);
    w.hooks->startSelfRemoval(w.hooks->context, w.profile());
    // The updater replaces the process: the log is ended first.
    if (w.log != nullptr) {
        w.log->Line("handing over to %s%s", w.place.installDirectory,
                    w.profile().Value(kFieldUpdater));
        w.log->Close();
    }
    // Returns only when the updater did not start.
    w.hooks->launchUpdater(w.hooks->context, w.place, w.profile());
    if (CancelledAt(w, Checkpoint::kLaunchReturned)) return StageEnd::Cleanup();
    ReportCompletion(*w.view, w.dialog, w.profile());
    return StageEnd::Cleanup();
}

struct StageStep {
    Stage stage;
    StageEnd (*run)(WorkerState& w);
};
constexpr StageStep kStages[] = {
    {Stage::kSetUp, &SetUp},
    {Stage::kTemporaryNames, &MakeTemporaryNames},
    {Stage::kPayloadWrite, &TakePayload},
    {Stage::kDecompression, &Decompress},
    {Stage::kLoad, &LoadMergeFile},
    {Stage::kExtraction, &RunExtraction},
    {Stage::kInstallation, &RunInstallation},
    {Stage::kHandOff, &HandOff},
};

// The guarded body: each stage in turn, until one ends the run. Its result lives outside the
// guarded frames, so a fault leaves it as it was.
struct Body {
    WorkerState* w;
    StageEnd end;
};

void RunStages(void* context) {
    Body& body = *static_cast<Body*>(context);
    for (const StageStep& step : kStages) {
        StageBegins(*body.w, step.stage);
        body.end = step.run(*body.w);
        if (body.end.kind != StageEnd::kGoOn) return;
    }
}

// The player's close as support reads it: in which stage and at which file the run heard it; what
// was put back follows, a line per file.
void LogClose(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    const uint32_t at = w.progress.entryIndex;
    const bool atFile = (w.stage == Stage::kExtraction || w.stage == Stage::kInstallation) &&
                        u.entryTable && at < u.count();
    w.log->Line("closed by the player in the %s stage%s%s", StageName(w.stage),
                atFile ? ", at " : "", atFile ? u.entries()[at].fileName : "");
}

// The end of every run, whatever ended it: the files closed, the game put back unless the update
// was committed, the private folder and the journal gone, the dialog cleared and asked to close.
void EndRun(WorkerState& w) {
    TemporaryFiles& t = w.temp;
    t.openFile.reset();
    t.mergeFile.reset();
    CloseTemporaryCopies(t, w.update.count());
    t.copyFiles.reset();
    // Whatever the copy loop replaced and did not commit goes back as it was; what cannot (a file
    // held by another program) stays in the journal for the next run, and the player is told.
    JournalReport report;
    const bool restored = RestoreGame(w.game, &report);
    if (report.held[0] != '\0') {
        char text[2 * sizeof report.held];
        (void)w.profile().Fill(text, kTextNotPutBack, {report.held});
        ShowFailure(w, text);
    }
    for (const char* path : {t.mergePath, t.copyPath}) {
        if (path[0] != '\0') DeleteFileA(path);
    }
    RemovePrivateFolder(w);
    // The journal goes last, after the private folder it names.
    if (w.game.file) EndJournal(w.game, restored);
    w.game.records = nullptr;
    w.journalRecords.reset();
    w.update.entryTable.reset();
    w.update.block.reset();

    ClearTimeLeft(w);
    WorkerView& view = *w.view;
    view.SetBarPosition(0);
    view.SetItemText(kPercentTextId, "");
    view.SetItemText(kStatusTextId, "");
    view.RepaintDialog();
    view.RequestClose();
}

}  // namespace

HANDLE OpenOwnFile(const Session& session) {
    static wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(session.instance, path, sizeof path / sizeof path[0]);
    const wchar_t* file = session.file;
    if (file == nullptr && n > 0 && n < sizeof path / sizeof path[0]) file = path;
    if (file == nullptr) return nullptr;
    // Others may read it (a scanner), nobody may write, rename or delete it while it is held.
    HANDLE handle = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool ReadOwnFile(const UpdateBeingRead& u, uint64_t offset, void* into, DWORD size) {
    return ReadAt(u.ownFile.get(), u.payloadOffset + offset, into, size);
}

const char* StageName(Stage stage) {
    switch (stage) {
        case Stage::kSetUp:
            return "set-up";
        case Stage::kTemporaryNames:
            return "temporary-names";
        case Stage::kPayloadWrite:
            return "payload-write";
        case Stage::kDecompression:
            return "decompression";
        case Stage::kLoad:
            return "load";
        case Stage::kExtraction:
            return "extraction";
        case Stage::kInstallation:
            return "copy";
        case Stage::kHandOff:
            return "hand-off";
        case Stage::kEnd:
            return "end";
    }
    return "?";
}

void ShowFailure(WorkerState& w, const char* text) {
    w.view->ShowMessage(w.dialog, text, w.profile().Value(kTextCaption), MB_ICONERROR);
}

void ShowFailure(WorkerState& w, ProfileField text) { ShowFailure(w, w.profile().Value(text)); }

bool CancelRequested(const Session& session, DWORD wait) {
    return WaitForSingleObject(session.cancelEvent, wait) == WAIT_OBJECT_0;
}

bool CancelledAt(WorkerState& w, Checkpoint checkpoint) {
    const WorkerHooks& h = *w.hooks;
    if (h.beforeCheckpoint != nullptr) h.beforeCheckpoint(h.context, checkpoint);
    const bool cancelled = CancelRequested(*w.session, h.checkpointWait);
    if (h.afterCheckpoint != nullptr) h.afterCheckpoint(h.context, checkpoint);
    return cancelled;
}

bool CloseWatch::Look(uint64_t done) {
    if (done < nextReport) return CancelRequested(*w->session, 0);
    nextReport = done + kLongStepReport;
    const WorkerHooks& h = *w->hooks;
    if (h.beforeCheckpoint != nullptr) h.beforeCheckpoint(h.context, Checkpoint::kLongStep);
    const bool cancelled = CancelRequested(*w->session, 0);
    if (h.afterCheckpoint != nullptr) h.afterCheckpoint(h.context, Checkpoint::kLongStep);
    return cancelled;
}

void StageBegins(WorkerState& w, Stage stage) {
    const DWORD now = GetTickCount();
    if (w.log != nullptr && stage == Stage::kSetUp) {
        w.log->Line("stage %s", StageName(stage));
    } else if (w.log != nullptr) {
        w.log->Line("stage %s (%s took %lu ms)", StageName(stage), StageName(w.stage),
                    static_cast<unsigned long>(now - w.stageStart));
    }
    w.stage = stage;
    w.stageStart = now;
    if (w.hooks->stageBegins != nullptr) w.hooks->stageBegins(w.hooks->context, stage);
}

HLOCAL Allocate(WorkerState& w, SIZE_T bytes) {
    return w.hooks->allocate(w.hooks->context, LMEM_ZEROINIT, bytes);
}

bool ReadMergeFile(WorkerState& w, void* into, DWORD bytes, DWORD* read) {
    const WorkerHooks& h = *w.hooks;
    HANDLE file = w.temp.mergeFile.get();
    if (h.readMerge != nullptr) return h.readMerge(h.context, file, into, bytes, read) != FALSE;
    return ReadFile(file, into, bytes, read, nullptr) != FALSE;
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
    w.session = &session;
    w.view = hooks.wrapView != nullptr ? &hooks.wrapView(hooks.context, view) : &view;
    RunLog log;
    LoggingView loggingView(*w.view, log);
    if (hooks.logPath != nullptr && log.Open(hooks.logPath)) {
        w.log = &log;
        w.view = &loggingView;
        log.Line("Self-Extractor %s, %u-bit: %s, the game's folder %s, started in %s", SE_VERSION,
                 static_cast<unsigned>(8 * sizeof(void*)), w.profile().Value(kFieldTitle),
                 place.installDirectory, place.startDirectory);
    }
    w.dialog = dialog;
    w.hooks = &hooks;
    w.place = place;
    StartWorkMeter(w);
    Body body{&w, StageEnd::Cleanup()};
    if (!RunGuarded(&RunStages, &body)) {
        // A fault: no message, the status line changes and the temporary copies go from the
        // entry the loops were at.
        body.end = StageEnd::DeleteCopiesFrom(w.progress.entryIndex);
    }
    if (w.log != nullptr && CancelRequested(session, 0)) LogClose(w);
    if (body.end.kind == StageEnd::kDeleteCopies) DeleteTemporaryCopies(w, body.end.fromEntry);
    EndRun(w);
    StageBegins(w, Stage::kEnd);
    log.Close();
    return 0;
}

}  // namespace se
