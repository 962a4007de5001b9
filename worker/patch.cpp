// A patch payload (payload/diff_format.h): the plan made at the load, before anything is written
// (every delta's base and every deletion's file checked in the game's folder), the rebuilding of
// each delta's file as its temporary copy, and the folders the deletions leave.
//
// A delta is applied reading the base in place from the game's folder, through the run's block as
// a read-ahead buffer: the copies of a delta mostly read the base in order. The rebuilt file's
// SHA-256 is checked before it can go into the game.
#include <cstdio>
#include <cstring>

#include "base/bounded_format.h"
#include "base/game_profile.h"
#include "base/paths.h"
#include "payload/decompress.h"
#include "payload/diff_format.h"
#include "payload/gzip_reader.h"
#include "payload/vcdiff.h"
#include "worker/worker_state.h"

namespace se {
namespace {

bool SameDigest(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kSha256Size) == 0; }

bool SeekMerge(WorkerState& w, uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(w.temp.mergeFile.get(), at, nullptr, FILE_BEGIN) != FALSE;
}

// Reads `size` bytes of the merge temp file at `offset`, in full.
bool ReadMergeAt(WorkerState& w, uint64_t offset, void* into, DWORD size) {
    DWORD read = 0;
    return SeekMerge(w, offset) && ReadMergeFile(w, into, size, &read) && read == size;
}

// Opens a game file to be read (others may read it too, nobody may change it meanwhile); null
// when it is not there, is no plain file or is reached through a link.
UniqueFile OpenGameFile(WorkerState& w, const char* name) {
    char path[kPathCapacity];
    if (!JoinPath(path, w.place.installDirectory, name)) return UniqueFile();
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !StaysInFolder(w.place.installDirectory, w.game.resolvedFolder, name)) {
        return UniqueFile();
    }
    return UniqueFile(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

enum class Digest { kMade, kUnreadable, kClosed };

// The open file's SHA-256, read through the run's block; a close is heard between blocks.
Digest DigestOf(WorkerState& w, HANDLE file, uint8_t (&digest)[kSha256Size]) {
    Sha256 sha;
    uint8_t* block = LocalAs<uint8_t>(w.update.block);
    CloseWatch close{&w};
    for (uint64_t done = 0;;) {
        if (close.Look(done)) return Digest::kClosed;
        DWORD read = 0;
        if (!ReadFile(file, block, kCopyBlockSize, &read, nullptr)) return Digest::kUnreadable;
        if (read == 0) break;
        sha.Update(block, read);
        done += read;
        AddWork(w, read);
        w.meter.stageDone += read;
        ShowStageFraction(
            w, static_cast<double>(w.meter.stageDone) / static_cast<double>(w.meter.stageTotal));
    }
    sha.Finish(digest);
    return Digest::kMade;
}

// What a game file is to a patch's entry: not there (or unreadable), one of the versions it was
// made for, the version it makes, or another; or the player closed the window while it was read.
enum class Found { kNone, kOld, kNew, kOther, kClosed };

// What was found of a game file, for the log: its size when it is there, its SHA-256 when it was
// read (a file of no size the entry names is not).
struct Seen {
    bool there = false;
    uint64_t size = 0;
    bool hashed = false;
    uint8_t sha[kSha256Size] = {};
};

bool SizeNamed(const PatchHead& head, uint32_t source, bool withNew, uint64_t size) {
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        if (head.bases[i].from == source && head.bases[i].size == size) return true;
    }
    return withNew && head.newSize == size;
}

// The game file `name`, against the bases of an entry that are that file (`source`: the entry's
// own, or the other entry whose name it is; a deletion's contents are its own) and, `withNew`,
// the file the delta makes; `*base` is the base it is, when it is one.
Found Identify(WorkerState& w, const char* name, const PatchHead& head, uint32_t source,
               bool withNew, Seen* seen, uint8_t* base) {
    UniqueFile file = OpenGameFile(w, name);
    LARGE_INTEGER length{};
    if (!file || !GetFileSizeEx(file.get(), &length)) return Found::kNone;
    // A file of no size the entry names is read no further.
    const uint64_t size = static_cast<uint64_t>(length.QuadPart);
    seen->there = true;
    seen->size = size;
    if (!SizeNamed(head, source, withNew, size)) return Found::kOther;
    char line[kPathCapacity];
    (void)w.profile().Fill(line, kTextChecking, {name});
    SetStatusText(*w.view, line);
    const Digest made = DigestOf(w, file.get(), seen->sha);
    if (made == Digest::kClosed) return Found::kClosed;
    if (made != Digest::kMade) return Found::kNone;
    seen->hashed = true;
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        const BaseFile& b = head.bases[i];
        if (b.from == source && size == b.size && SameDigest(seen->sha, b.sha)) {
            *base = static_cast<uint8_t>(i);
            return Found::kOld;
        }
    }
    if (withNew && size == head.newSize && SameDigest(seen->sha, head.newSha)) return Found::kNew;
    return Found::kOther;
}

// The game file delta entry `self` makes: one of its bases at its own name, the new file already,
// or else one of its bases at another entry's name (the file a moved or copied one was), each
// such file read once.
Found IdentifyDelta(WorkerState& w, const MergeEntry* entries, uint32_t self, const PatchHead& head,
                    Seen* seen, uint8_t* base) {
    const Found own = Identify(w, entries[self].fileName, head, kThisEntry, true, seen, base);
    if (own == Found::kOld || own == Found::kNew || own == Found::kClosed) return own;
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        const uint32_t source = head.bases[i].from;
        bool seenBefore = source == kThisEntry;
        for (uint32_t k = 0; k < i && !seenBefore; ++k) seenBefore = head.bases[k].from == source;
        if (seenBefore) continue;
        Seen other;
        const Found found =
            Identify(w, entries[source].fileName, head, source, false, &other, base);
        if (found == Found::kOld || found == Found::kClosed) return found;
    }
    return own;
}

// Why a game file is not the one an entry wants, as support reads it: what was expected (each
// version the patch was made for, and the one it makes when `withNew`) and what was found.
void LogFound(WorkerState& w, const char* what, const char* name, const Seen& seen,
              const PatchHead& head, bool withNew) {
    // The log cuts a line longer than it holds; so is this one, with many bases.
    char expected[kMaxBases * 96 + 64] = "";
    size_t used = 0;
    const auto add = [&](const char* piece) {
        const size_t n = std::strlen(piece);
        if (used + n >= sizeof expected) return;
        std::memcpy(expected + used, piece, n + 1);
        used += n;
    };
    char hex[2 * kSha256Size + 1];
    char piece[128];
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        Sha256Hex(head.bases[i].sha, hex);
        (void)SE_FORMAT(piece, "%s%llu bytes, SHA-256 %s", i == 0 ? "" : " or ",
                        static_cast<unsigned long long>(head.bases[i].size), hex);
        add(piece);
    }
    add(head.baseCount == 1 ? " (the version the patch was made for)"
                            : " (the versions the patch was made for)");
    if (withNew) {
        Sha256Hex(head.newSha, hex);
        (void)SE_FORMAT(piece, " or %llu bytes, SHA-256 %s (the new version)",
                        static_cast<unsigned long long>(head.newSize), hex);
        add(piece);
    }
    char found[128] = "no such file, or it cannot be read";
    if (seen.there && seen.hashed) {
        Sha256Hex(seen.sha, hex);
        (void)SE_FORMAT(found, "%llu bytes, SHA-256 %s", static_cast<unsigned long long>(seen.size),
                        hex);
    } else if (seen.there) {
        (void)SE_FORMAT(found, "%llu bytes (another size: not read)",
                        static_cast<unsigned long long>(seen.size));
    }
    w.log->Line("%s %s: expected %s; found %s", what, name, expected, found);
}

// Shows a failure that names a file; false.
bool FailNamed(WorkerState& w, ProfileField format, const char* name) {
    char text[2 * kPathCapacity + 256];
    (void)w.profile().Fill(text, format, {name});
    ShowFailure(w, text);
    return false;
}

bool Fail(WorkerState& w, ProfileField text) {
    ShowFailure(w, text);
    return false;
}

// The delta's bytes, its base and its target for the decoder.
struct Rebuild {
    WorkerState* w;
    uint32_t deltaLeft;
    HANDLE base;
    uint64_t cachedAt;  // the base's offset of the block's first byte
    DWORD cached;       // bytes of the base in the block
    HANDLE target;
    Sha256 sha;
    uint64_t written;
    uint32_t entry;
    CloseWatch close;
    uint64_t newSize;  // what the delta makes, for the bar
    bool first;        // the first link of the entry's rebuild (the rebuilding hook's)
    // The entry's data read from the payload's stream, or null: from the merge temp file. What
    // the stream could not give, when it failed.
    EntryStream* stream = nullptr;
    StreamRead streamFailure = StreamRead::kDone;
};

bool RebuildClosed(void* context) {
    Rebuild& r = *static_cast<Rebuild*>(context);
    return r.close.Look(r.written);
}

long ReadDelta(void* context, uint8_t* out, size_t size) {
    Rebuild& r = *static_cast<Rebuild*>(context);
    const DWORD part = static_cast<DWORD>(size < r.deltaLeft ? size : r.deltaLeft);
    if (part == 0) return 0;
    if (r.stream != nullptr) {
        r.streamFailure = r.stream->Read(out, part);
        if (r.streamFailure != StreamRead::kDone) return -1;
        r.deltaLeft -= part;
        return static_cast<long>(part);
    }
    DWORD read = 0;
    if (!ReadMergeFile(*r.w, out, part, &read) || read != part) return -1;
    r.deltaLeft -= part;
    return static_cast<long>(part);
}

bool ReadBase(void* context, uint64_t offset, uint8_t* out, size_t size) {
    Rebuild& r = *static_cast<Rebuild*>(context);
    uint8_t* block = LocalAs<uint8_t>(r.w->update.block);
    while (size > 0) {
        if (offset < r.cachedAt || offset >= r.cachedAt + r.cached) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            r.cachedAt = offset;
            r.cached = 0;
            if (!SetFilePointerEx(r.base, at, nullptr, FILE_BEGIN) ||
                !ReadFile(r.base, block, kCopyBlockSize, &r.cached, nullptr) || r.cached == 0) {
                return false;
            }
        }
        const uint64_t inBlock = r.cachedAt + r.cached - offset;
        const size_t n = size < inBlock ? size : static_cast<size_t>(inBlock);
        std::memcpy(out, block + (offset - r.cachedAt), n);
        out += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool WriteTarget(void* context, const uint8_t* data, size_t size) {
    Rebuild& r = *static_cast<Rebuild*>(context);
    DWORD written = 0;
    if (!WriteFile(r.target, data, static_cast<DWORD>(size), &written, nullptr) ||
        written != size) {
        return false;
    }
    r.sha.Update(data, size);
    const WorkerHooks& hooks = *r.w->hooks;
    if (r.written == 0 && r.first && hooks.rebuilding != nullptr) {
        hooks.rebuilding(hooks.context, r.entry);
    }
    r.written += size;
    // The base read for it and the file written: twice its bytes.
    AddWork(*r.w, 2 * uint64_t{size});
    const double count = r.w->update.count();
    ShowStageFraction(*r.w, (r.entry + static_cast<double>(r.written) /
                                           static_cast<double>(r.newSize ? r.newSize : 1)) /
                                count);
    return true;
}

// An entry's head, whatever its kind, read from where its data begins; false when the entry is
// damaged.
bool ReadEntryHead(WorkerState& w, const MergeEntry& entry, uint64_t cursor, PatchHead* head) {
    uint8_t data[kMaxPatchHeadSize];
    const DWORD available = entry.sizeLow < sizeof data ? entry.sizeLow : DWORD{sizeof data};
    EntryKind kind = EntryKind::kWhole;
    // A whole file's data holds no head, and a base's no data: nothing is read for them.
    if ((KindOf(entry, &kind) && (kind == EntryKind::kWhole || kind == EntryKind::kBase)) ||
        available == 0) {
        return ReadPatchHead(entry, data, 0, head);
    }
    return ReadMergeAt(w, cursor, data, available) && ReadPatchHead(entry, data, available, head);
}

// The largest of the sizes a game file is read at to be identified (at most one is).
uint64_t LargestBase(const PatchHead& head) {
    uint64_t largest = 0;
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        if (head.bases[i].size > largest) largest = head.bases[i].size;
    }
    return largest;
}

// The work of a patch's plan (the bases hashed) and of the loops after it (each file rebuilt,
// its base read and the new file written, or extracted whole; then installed), in bytes. A
// damaged entry counts nothing: the plan refuses it.
struct PatchWork {
    uint64_t hashed = 0;
    uint64_t after = 0;
};
// Entries before `from` were planned already: their files are not hashed again.
PatchWork MeasurePatch(WorkerState& w, uint32_t from) {
    const UpdateBeingRead& u = w.update;
    PatchWork work;
    uint64_t cursor = MergeDataOffset(u.count());
    for (uint32_t i = 0; i < u.count(); cursor += u.entries()[i].sizeLow, ++i) {
        PatchHead head;
        if (!ReadEntryHead(w, u.entries()[i], cursor, &head)) continue;
        if (head.kind == EntryKind::kWhole) {
            work.after += 2 * uint64_t{u.entries()[i].sizeLow};
        } else {
            if (i >= from) work.hashed += LargestBase(head);
            if (IsDeltaEntry(head.kind)) work.after += 3 * head.newSize;
        }
    }
    return work;
}

// Entry i's plan (of the `entries` of a patch's table, `count` of them) from its head: the game's
// file it names checked for what the entry needs. False when the run ends: a refusal shown, or a
// close heard while a file was read.
bool PlanEntry(WorkerState& w, const MergeEntry* entries, uint32_t count, uint32_t i,
               const PatchHead& head, EntryPlan& plan, uint64_t* rebuilt) {
    const MergeEntry& entry = entries[i];
    plan = EntryPlan{EntryPlan::kWrite, 0, 0};
    if (!BasesNameEntries(head, i, count)) return Fail(w, kTextDamaged);
    if (head.kind == EntryKind::kWhole) return true;
    if (head.kind == EntryKind::kBase) {
        // A file other entries' deltas read: left as it is.
        plan.action = EntryPlan::kKeep;
        return true;
    }
    const bool delta = IsDeltaEntry(head.kind);
    Seen seen;
    const Found found =
        delta ? IdentifyDelta(w, entries, i, head, &seen, &plan.base)
              : Identify(w, entry.fileName, head, kThisEntry, false, &seen, &plan.base);
    if (found == Found::kClosed) return false;
    const auto logFound = [&](const char* what) {
        if (w.log != nullptr) LogFound(w, what, entry.fileName, seen, head, delta);
    };
    if (!delta) {
        const bool old = found == Found::kOld;
        plan.action = old ? EntryPlan::kDelete : EntryPlan::kKeep;
        plan.foldersGone = head.foldersGone;
        if (!old) logFound("kept, not deleted:");
        return true;
    }
    if (found == Found::kOld) {
        plan.action = EntryPlan::kRebuild;
    } else if (found == Found::kNew) {
        // Already the new version (a run killed after its commit, a patch run twice).
        plan.action = EntryPlan::kKeep;
        if (w.log != nullptr) w.log->Line("%s is the new version already", entry.fileName);
        return true;
    } else if (head.wholeLength != 0) {
        plan.action = EntryPlan::kFallback;
        logFound("installed whole, not the version the patch was made for:");
    } else {
        logFound("refused, not the version the patch was made for:");
        return FailNamed(w, kTextNotThisVersion, entry.fileName);
    }
    *rebuilt += head.newSize;
    return true;
}

// Counts the bar's share of a plan's hashing from its start.
void BeginHashing(WorkerState& w, uint64_t hashed) {
    w.meter.stageDone = 0;
    w.meter.stageTotal = hashed == 0 ? 1 : hashed;
    w.progress.shownPercent = 0;
}

}  // namespace

bool PlanPatch(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    // The entries planned before the payload was unpacked keep their plans, when the table the
    // load read is the one they were planned from.
    const uint32_t early = u.earlyCount;
    if (early != 0 &&
        (early > u.count() || std::memcmp(LocalAs<MergeEntry>(u.earlyTable), u.entries(),
                                          sizeof(MergeEntry) * size_t{u.count()}) != 0)) {
        return Fail(w, kTextDamaged);
    }
    for (uint32_t i = 0; i < early; ++i) u.plans()[i] = LocalAs<EntryPlan>(u.earlyPlans)[i];
    u.earlyTable.reset();
    u.earlyPlans.reset();
    if (u.stream) {
        // Read as a stream: the early plan covered every entry with a head (its work is
        // estimated), the rest are whole files.
        for (uint32_t i = early; i < u.count(); ++i) {
            EntryKind kind = EntryKind::kWhole;
            if (!KindOf(u.entries()[i], &kind) || kind != EntryKind::kWhole) {
                return Fail(w, kTextDamaged);
            }
            u.plans()[i] = EntryPlan{EntryPlan::kWrite, 0, 0};
        }
        const uint64_t rebuilt = u.earlyRebuilt;
        return rebuilt == 0 || CheckRoomFor(w, SpaceNeeded{rebuilt, rebuilt});
    }
    const PatchWork work = MeasurePatch(w, early);
    EstimateWorkLeft(w, work.hashed + work.after);
    BeginHashing(w, work.hashed);
    uint64_t cursor = MergeDataOffset(u.count());
    uint64_t rebuilt = u.earlyRebuilt;
    for (uint32_t i = 0; i < u.count(); cursor += u.entries()[i].sizeLow, ++i) {
        PatchHead head;
        if (!ReadEntryHead(w, u.entries()[i], cursor, &head)) return Fail(w, kTextDamaged);
        if (i < early) continue;
        if (!PlanEntry(w, u.entries(), u.count(), i, head, u.plans()[i], &rebuilt)) return false;
    }
    // Each rebuilt file is a temporary copy, then a file in the game, beyond the merge data file.
    return rebuilt == 0 || CheckRoomFor(w, SpaceNeeded{rebuilt, rebuilt});
}

namespace {

// The payload's stream, inflated from its start as the decompression will inflate it, read in
// order and never kept: what the early plan needs of it.
class StreamStart {
  public:
    StreamStart(GzipSource source, uint8_t* block)
        : reader_(source, kReadBufferSize), block_(block) {}
    // The next `size` bytes in full (into null: passed over); false when the stream ends first
    // or is damaged.
    bool Read(void* into, uint64_t size) {
        uint8_t* out = static_cast<uint8_t*>(into);
        while (size > 0) {
            if (at_ == have_) {
                if (ended_) return false;
                unsigned produced = 0;
                const GzipReader::Status status = reader_.Read(block_, kReadBlockSize, &produced);
                ended_ = status != GzipReader::kMore;
                if (status == GzipReader::kDamaged) return false;
                at_ = 0;
                have_ = produced;
                continue;
            }
            const uint64_t n = size < have_ - at_ ? size : have_ - at_;
            if (out != nullptr) {
                std::memcpy(out, block_ + at_, static_cast<size_t>(n));
                out += n;
            }
            at_ += static_cast<unsigned>(n);
            size -= n;
        }
        return true;
    }

  private:
    GzipReader reader_;
    uint8_t* block_;
    unsigned at_ = 0, have_ = 0;
    bool ended_ = false;
};

// The bytes of an entry's data its head may take.
uint32_t HeadBytes(const MergeEntry& entry) {
    return entry.sizeLow < kMaxPatchHeadSize ? entry.sizeLow : kMaxPatchHeadSize;
}

// The table (`*entries` records) and the heads of the entries before the first whole file
// (`*count` of them), read from the stream; *restWhole when every entry after them is a whole
// file. False for a payload that is no patch, a lack of memory or a stream the load will refuse:
// the plan is then the load's.
bool ReadEarlyHeads(WorkerState& w, StreamStart& stream, uint32_t* entries, uint32_t* count,
                    UniqueLocal* heads, bool* restWhole) {
    UpdateBeingRead& u = w.update;
    *count = 0;
    uint8_t headerBytes[kMergeHeaderSize];
    if (!stream.Read(headerBytes, sizeof headerBytes)) return false;
    const MergeHeader header = ReadMergeHeader(headerBytes);
    if (!IsPatchPayload(header) || header.entryCount == 0 ||
        uint64_t{header.entryCount} * kMergeEntrySize > UINT32_MAX / 2) {
        return false;
    }
    *entries = header.entryCount;
    u.earlyTable.reset(Allocate(w, SIZE_T{kMergeEntrySize} * *entries));
    if (!u.earlyTable) return false;
    MergeEntry* table = LocalAs<MergeEntry>(u.earlyTable);
    if (!stream.Read(table, uint64_t{kMergeEntrySize} * *entries)) return false;
    // Only names the load would take open a game file; anything else is left to its refusal.
    LeadBytes leadBytes;
    const NameOptions names = SystemNameOptions(leadBytes);
    uint64_t headBytes = 0;
    uint32_t early = 0;
    for (uint32_t i = 0; i < *entries; ++i) {
        EntryKind kind = EntryKind::kWhole;
        if (!CheckEntryName(table[i], i, names).ok()) return false;
        const bool known = KindOf(table[i], &kind);
        if (early == i && known && kind != EntryKind::kWhole) {
            ++early;
            headBytes += HeadBytes(table[i]);
        } else if (!known || kind != EntryKind::kWhole) {
            *restWhole = false;
        }
    }
    if (early == 0 || headBytes > UINT32_MAX / 2) return false;
    heads->reset(Allocate(w, static_cast<SIZE_T>(headBytes) + 1));
    if (!*heads) return false;
    uint8_t* at = LocalAs<uint8_t>(*heads);
    for (uint32_t i = 0; i < early; ++i) {
        const uint32_t head = HeadBytes(table[i]);
        if (!stream.Read(at, head) || !stream.Read(nullptr, table[i].sizeLow - head)) return false;
        at += head;
    }
    *count = early;
    return true;
}

}  // namespace

bool PlanBeforeUnpacking(WorkerState& w) {
    UpdateBeingRead& u = w.update;
    u.earlyCount = 0;
    u.earlyRebuilt = 0;
    u.patchStreams = false;
    UniqueLocal block(Allocate(w, kReadBlockSize));
    // The game's files are read through the run's block, as at the load.
    if (!u.block) u.block.reset(Allocate(w, kCopyBlockSize));
    if (!block || !u.block || (u.payload == nullptr && !u.ownFile)) return true;
    uint32_t entries = 0, early = 0;
    UniqueLocal heads;
    bool read = false, restWhole = true;
    {
        PayloadCursor cursor;
        StreamStart stream(PayloadSource(u, &cursor), LocalAs<uint8_t>(block));
        read = ReadEarlyHeads(w, stream, &entries, &early, &heads, &restWhole);
    }
    const MergeEntry* table = LocalAs<MergeEntry>(u.earlyTable);
    // Each head read, and what is hashed for the bar; a head the load would refuse leaves the
    // whole plan to it.
    PatchHead* parsed = nullptr;
    UniqueLocal parsedHeads;
    if (read) {
        u.earlyPlans.reset(Allocate(w, SIZE_T{sizeof(EntryPlan)} * early));
        parsedHeads.reset(Allocate(w, SIZE_T{sizeof(PatchHead)}));
        parsed = LocalAs<PatchHead>(parsedHeads);
    }
    // The work left, for the bar: these files hashed, the whole stream unpacked, then each file
    // rebuilt (its base read, the file written) or extracted whole, and installed.
    uint64_t hashed = 0;
    uint64_t after = MergeDataOffset(entries);
    const uint8_t* at = LocalAs<uint8_t>(heads);
    for (uint32_t i = 0; read && i < early; at += HeadBytes(table[i]), ++i) {
        read = u.earlyPlans && parsed != nullptr &&
               ReadPatchHead(table[i], at, HeadBytes(table[i]), parsed) &&
               BasesNameEntries(*parsed, i, entries);
        if (read) hashed += LargestBase(*parsed);
        if (read && IsDeltaEntry(parsed->kind)) after += 3 * parsed->newSize;
        after += table[i].sizeLow;
    }
    if (!read) {
        u.earlyTable.reset();
        u.earlyPlans.reset();
        return true;
    }
    for (uint32_t i = early; i < entries; ++i) after += 3 * uint64_t{table[i].sizeLow};
    EstimateWorkLeft(w, hashed + after);
    BeginHashing(w, hashed);
    at = LocalAs<uint8_t>(heads);
    for (uint32_t i = 0; i < early; at += HeadBytes(table[i]), ++i) {
        (void)ReadPatchHead(table[i], at, HeadBytes(table[i]), parsed);
        if (!PlanEntry(w, table, entries, i, *parsed, LocalAs<EntryPlan>(u.earlyPlans)[i],
                       &u.earlyRebuilt)) {
            return false;
        }
    }
    u.earlyCount = early;
    // Every entry with a head planned here, the rest whole files: the payload is read as a
    // stream, never unpacked into a file of its own.
    u.patchStreams = restWhole;
    return true;
}

namespace {

// One delta of entry i applied: its base read from `base` (a game file, or the link before it),
// what it makes written to `target` and checked by size and SHA-256; false with its box shown
// (none for a close).
bool ApplyLink(WorkerState& w, uint32_t i, uint64_t data, EntryStream* stream, const BaseFile& link,
               HANDLE base, const char* baseName, HANDLE target, uint64_t makesSize,
               const uint8_t* makesSha, bool first) {
    if (stream != nullptr) {
        // The links of a chain lie in its order (the bases' order); one behind the part read
        // last cannot be what the patch says.
        if (link.deltaOffset < stream->at) return Fail(w, kTextDamaged);
        const StreamRead read = stream->SkipTo(link.deltaOffset);
        if (read == StreamRead::kClosed) return false;  // a close: no box
        if (read != StreamRead::kDone) return Fail(w, StreamFailureText(read));
    } else if (!SeekMerge(w, data + link.deltaOffset)) {
        return Fail(w, kTextDamaged);
    }
    Rebuild r{&w, link.deltaLength, base,      0,    0, target, Sha256(), 0,
              i,  CloseWatch{&w},   makesSize, first};
    r.stream = stream;
    DeltaIo io;
    io.context = &r;
    io.readDelta = &ReadDelta;
    io.readBase = &ReadBase;
    io.baseSize = link.size;
    io.writeTarget = &WriteTarget;
    // Never more than the file the delta says it makes: a delta that goes on is damaged, and
    // the disk is not filled with it.
    io.targetSize = makesSize;
    io.cancelled = &RebuildClosed;
    const DeltaResult result = DecodeDeltaOf(link.deltaKind, io);
    uint8_t digest[kSha256Size];
    r.sha.Finish(digest);
    if (result == DeltaResult::kCancelled) return false;  // a close: no box
    if (r.streamFailure != StreamRead::kDone) return Fail(w, StreamFailureText(r.streamFailure));
    if (result == DeltaResult::kNoMemory) return Fail(w, kTextNoMemory);
    if (result == DeltaResult::kWriteFailed) return Fail(w, kTextWriteEntry);
    if (result == DeltaResult::kBaseFailed) return FailNamed(w, kTextNotThisVersion, baseName);
    // A delta that did not make exactly what it names is damaged data, whatever the cause.
    if (result != DeltaResult::kOk || r.deltaLeft != 0 || r.written != makesSize ||
        !SameDigest(digest, makesSha)) {
        return Fail(w, kTextDamaged);
    }
    return true;
}

}  // namespace

bool RebuildEntry(WorkerState& w, uint32_t i) {
    const MergeEntry& entry = w.update.entries()[i];
    const EntryPlan& plan = w.update.plans()[i];
    const uint64_t data = w.update.dataCursor;
    PatchHead head;
    // From the stream: the head, then each part the entry needs, in order; the rest passed over.
    uint8_t headBytes[kMaxPatchHeadSize];
    EntryStream entryStream{&w, headBytes, HeadBytes(entry)};
    EntryStream* stream = w.update.stream ? &entryStream : nullptr;
    if (stream != nullptr) {
        const StreamRead read = ReadPayloadStream(w, headBytes, entryStream.headLength);
        if (read != StreamRead::kDone) return Fail(w, StreamFailureText(read));
        if (!ReadPatchHead(entry, headBytes, entryStream.headLength, &head)) {
            return Fail(w, kTextDamaged);
        }
    } else if (!ReadEntryHead(w, entry, data, &head)) {
        return Fail(w, kTextDamaged);
    }
    if (!IsDeltaEntry(head.kind) || plan.base >= head.baseCount) return Fail(w, kTextDamaged);
    // The stream passed over to the entry's end once what it needs is read.
    const auto done = [&] {
        const StreamRead read =
            stream == nullptr ? StreamRead::kDone : stream->SkipTo(entry.sizeLow);
        if (read == StreamRead::kClosed) return false;
        return read == StreamRead::kDone || Fail(w, StreamFailureText(read));
    };
    if (plan.action == EntryPlan::kFallback) {
        // The whole file, after the deltas.
        if (stream != nullptr) {
            StreamRead read = stream->SkipTo(head.wholeOffset);
            if (read == StreamRead::kDone) read = stream->CopyTo(head.wholeLength);
            if (read == StreamRead::kClosed) return false;
            if (read != StreamRead::kDone) return Fail(w, StreamFailureText(read));
            return done();
        }
        if (!CopyMergeData(w, data + head.wholeOffset, head.wholeLength)) {
            return Fail(w, kTextWriteEntry);
        }
        return true;
    }
    const BaseFile* link = &head.bases[plan.base];
    // The base: this entry's file, or the one a moved or copied file was (its name another
    // entry's), read in place before anything in the game's folder is changed.
    const char* baseName =
        link->from == kThisEntry ? entry.fileName : w.update.entries()[link->from].fileName;
    UniqueFile gameFile = OpenGameFile(w, baseName);
    if (!gameFile) return FailNamed(w, kTextNotThisVersion, baseName);
    char line[kPathCapacity];
    (void)w.profile().Fill(line, kTextRebuilding, {entry.fileName});
    SetStatusText(*w.view, line);
    // A chain: each link makes a later base's content into a file of the private folder (held
    // without sharing, deleted when closed), which the next link reads; the last makes the new
    // file. Two such files serve any length of chain.
    UniqueFile made[2];
    HANDLE base = gameFile.get();
    for (int step = 0;; ++step) {
        const bool last = link->makes == kNewFile;
        HANDLE target = w.temp.openFile.get();
        if (!last) {
            UniqueFile& slot = made[step % 2];
            slot.reset();
            char path[kPathCapacity];
            if (!SE_FORMAT(path, "%s%u.link%d", w.temp.folder, static_cast<unsigned>(i),
                           step % 2)) {
                return Fail(w, kTextCreateEntry);
            }
            slot.reset(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
            if (!slot) return Fail(w, kTextCreateEntry);
            target = slot.get();
        }
        const BaseFile* next = last ? nullptr : &head.bases[link->makes];
        if (!ApplyLink(w, i, data, stream, *link, base, baseName, target,
                       last ? head.newSize : next->size, last ? head.newSha : next->sha,
                       step == 0)) {
            return false;
        }
        if (last) break;
        base = target;
        link = next;
    }
    SetStatusText(*w.view, w.profile().Value(kTextExtracting));
    return done();
}

void RemoveDeletedFolders(WorkerState& w) {
    const UpdateBeingRead& u = w.update;
    if (!u.patch || !u.planTable) return;
    for (uint32_t i = u.count(); i-- > 0;) {
        // A kept file keeps its folders; one deleted by a run whose commit a kill cut short
        // leaves them to this one.
        const EntryPlan& plan = u.plans()[i];
        if (plan.foldersGone != 0) {
            RemoveEmptyFolders(w.game, u.entries()[i].fileName, plan.foldersGone);
        }
    }
}

}  // namespace se
