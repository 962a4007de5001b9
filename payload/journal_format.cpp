/*
 * Converts the journal's header and records between structs and their fixed little-endian bytes.
 * The writers fill fixed offsets, and a record's slot can be written alone to update it in place.
 * The readers answer with the first problem found and touch the output struct only once their
 * checks have passed. The header has to be read first: its count says how many records follow, and
 * its game folder's length goes into each record's name check.
 */
#include "payload/journal_format.h"

#include <cstring>

#include "payload/limits.h"

namespace se {
namespace {

// 20 + 2 * 260 = 540 for the header and 20 + 260 = 280 for a record. The code below uses some
// offsets as plain numbers, so a changed constant has to fail here.
static_assert(kJournalHeaderSize == 20 + 2 * kJournalFolderField, "header layout");
static_assert(kJournalRecordSize == kJournalSlotBytes + kJournalNameField, "record layout");
static_assert(kJournalNameField == kPathCapacity, "a record holds a path-sized name");

// Fails when the field holds no NUL, so that later strlen calls on the copy stay inside it. The
// whole field is copied, so `out` needs room for `size` bytes.
bool CopyTerminated(const uint8_t* field, size_t size, char* out) {
    if (std::memchr(field, '\0', size) == nullptr) return false;
    std::memcpy(out, field, size);
    return true;
}

// Folders of a name: its separators, walked by character.
size_t Separators(const char* name, const LeadBytes* leadBytes) {
    size_t count = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // In a double-byte code page a character's second byte may equal '\', so it is skipped
        // with its lead byte. A lead byte right before the NUL is taken alone, or the walk would
        // pass the end.
        if (leadBytes != nullptr && leadBytes->lead[c] && p[1] != '\0') {
            ++p;
        } else if (*p == '\\' || *p == '/') {
            ++count;
        }
    }
    return count;
}

}  // namespace

const char* DescribeJournalProblem(JournalProblem problem) {
    switch (problem) {
        case JournalProblem::kNone:
            return "no problem";
        case JournalProblem::kShort:
            return "shorter than a journal's header";
        case JournalProblem::kMagic:
            return "not an update journal";
        case JournalProblem::kVersion:
            return "a journal of another version";
        case JournalProblem::kPhase:
            return "an unknown phase";
        case JournalProblem::kCountTooLarge:
            return "more records than an update can have";
        case JournalProblem::kLength:
            return "a length that does not match its record count";
        case JournalProblem::kFolderNotTerminated:
            return "a folder that does not end within its field";
        case JournalProblem::kGameFolder:
            return "no game folder";
        case JournalProblem::kRecordsWhilePreparing:
            return "records before the entries were known";
        case JournalProblem::kState:
            return "a record with an unknown state";
        case JournalProblem::kVariant:
            return "a record with an unknown variant";
        case JournalProblem::kHadOld:
            return "a record with an unknown had-old flag";
        case JournalProblem::kFolders:
            return "a record with more folders than its name";
        case JournalProblem::kNameNotTerminated:
            return "a record whose name does not end within its field";
        case JournalProblem::kNameInvalid:
            return "a record with a name that is refused";
    }
    return "unknown problem";
}

void StoreJournalHeader(const JournalHeader& header, uint8_t out[kJournalHeaderSize]) {
    // Each folder copy stops one byte short of its field, so the zero set here ends even a folder
    // that fills it.
    std::memset(out, 0, kJournalHeaderSize);
    std::memcpy(out, kJournalMagic, 4);
    StoreU32(out + 4, kJournalVersion);
    StoreU32(out + 8, header.runTag);
    StoreU32(out + kJournalCountOffset, header.count);
    StoreU32(out + kJournalPhaseOffset, static_cast<uint32_t>(header.phase));
    std::memcpy(out + 20, header.privateFolder, kJournalFolderField - 1);
    std::memcpy(out + 20 + kJournalFolderField, header.gameFolder, kJournalFolderField - 1);
}

void StoreJournalSlot(const JournalRecord& record, uint8_t out[kJournalSlotBytes]) {
    out[0] = static_cast<uint8_t>(record.state);
    out[1] = record.variant;
    // The low two bits are 2 for a deletion, 1 for a replaced file and 0 for a new one; 4 is added
    // for a read-only old file. Deleting a read-only file thus gives 6, replacing one 5.
    out[2] = static_cast<uint8_t>((record.deletes  ? 2
                                   : record.hadOld ? 1
                                                   : 0) |
                                  (record.hadOld && record.oldReadOnly ? 4 : 0));
    out[3] = record.folders;
    StoreU64(out + 4, record.size);
    StoreU64(out + 12, record.lastWrite);
}

void StoreJournalRecord(const JournalRecord& record, uint8_t out[kJournalRecordSize]) {
    std::memset(out, 0, kJournalRecordSize);
    StoreJournalSlot(record, out);
    std::memcpy(out + kJournalSlotBytes, record.name, kJournalNameField - 1);
}

JournalProblem ReadJournalHeader(const uint8_t* in, uint64_t fileSize, JournalHeader* out) {
    if (fileSize < kJournalHeaderSize) return JournalProblem::kShort;
    if (std::memcmp(in, kJournalMagic, 4) != 0) return JournalProblem::kMagic;
    if (LoadU32(in + 4) != kJournalVersion) return JournalProblem::kVersion;
    JournalHeader h;
    h.runTag = LoadU32(in + 8);
    h.count = LoadU32(in + kJournalCountOffset);
    const uint32_t phase = LoadU32(in + kJournalPhaseOffset);
    if (phase > static_cast<uint32_t>(JournalPhase::kCommitted)) return JournalProblem::kPhase;
    h.phase = static_cast<JournalPhase>(phase);
    if (h.count > kMaxJournalEntries) return JournalProblem::kCountTooLarge;
    // Exact, not a minimum: 3 records need 540 + 3 * 280 = 1380 bytes, and a file one byte longer
    // is refused.
    if (JournalFileSize(h.count) != fileSize) return JournalProblem::kLength;
    if (h.phase == JournalPhase::kPreparing && h.count != 0) {
        return JournalProblem::kRecordsWhilePreparing;
    }
    if (!CopyTerminated(in + 20, kJournalFolderField, h.privateFolder) ||
        !CopyTerminated(in + 20 + kJournalFolderField, kJournalFolderField, h.gameFolder)) {
        return JournalProblem::kFolderNotTerminated;
    }
    const size_t gameLength = std::strlen(h.gameFolder);
    // The empty folder is tested first, or the index would wrap below zero.
    if (gameLength == 0 || h.gameFolder[gameLength - 1] != '\\') return JournalProblem::kGameFolder;
    *out = h;
    return JournalProblem::kNone;
}

JournalProblem ReadJournalRecord(const uint8_t in[kJournalRecordSize], const LeadBytes* leadBytes,
                                 size_t folderLength, JournalRecord* out) {
    JournalRecord r;
    if (in[0] > static_cast<uint8_t>(JournalState::kDone)) return JournalProblem::kState;
    if (in[1] >= kJournalVariants) return JournalProblem::kVariant;
    const uint8_t had = in[2] & 3, readOnly = in[2] & 4;
    // Passes 0, 1, 2, 5 and 6: bits above 4 are unknown, 3 is no kind, and 4 alone would mark a
    // read-only file that was never there.
    if ((in[2] & ~7) != 0 || had > 2 || (readOnly != 0 && had == 0)) return JournalProblem::kHadOld;
    r.state = static_cast<JournalState>(in[0]);
    r.variant = in[1];
    r.hadOld = had != 0;
    r.deletes = had == 2;
    r.oldReadOnly = readOnly != 0;
    r.folders = in[3];
    r.size = LoadU64(in + 4);
    r.lastWrite = LoadU64(in + 12);
    if (!CopyTerminated(in + kJournalSlotBytes, kJournalNameField, r.name)) {
        return JournalProblem::kNameNotTerminated;
    }
    // The sum must leave a byte for the NUL: with a folder of 20 bytes and 10 for the side name, a
    // name of 229 gives 259 and passes, one of 230 gives 260 and is refused.
    if (CheckName(r.name, leadBytes) != NameProblem::kNone ||
        folderLength + std::strlen(r.name) + kSideNameLength >= kPathCapacity) {
        return JournalProblem::kNameInvalid;
    }
    // A name such as data\maps\x.bin has two separators, so its entry can have created two folders
    // at most.
    if (r.folders > Separators(r.name, leadBytes)) return JournalProblem::kFolders;
    *out = r;
    return JournalProblem::kNone;
}

}  // namespace se
