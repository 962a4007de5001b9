/*
 * Checks a merge data image, turns its header and records into structs, and writes those structs
 * back as stored bytes. A full check works from the outside in: the length and entry count are
 * settled before any record is read, each record's name before its data, and duplicates once every
 * name has passed alone. The first failure ends the check and is the only one reported. The
 * readers do no bounds checks of their own and rely on CheckHeaderAndTable having passed. No state
 * is kept between calls.
 */
#include "payload/merge_format.h"

#include <cstring>
#include <vector>

#include "payload/little_endian.h"

namespace se {
namespace {

MergeFileTime LoadTime(const uint8_t* p) { return MergeFileTime{LoadU32(p), LoadU32(p + 4)}; }

void PutTime(uint8_t* p, const MergeFileTime& t) {
    StoreU32(p, t.low);
    StoreU32(p + 4, t.high);
}

}  // namespace

MergeCheck CheckHeaderAndTable(const uint8_t* image, uint32_t size) {
    if (size == 0 || image == nullptr) return {MergeProblem::kEmpty, 0};
    if (size < kMergeHeaderSize) return {MergeProblem::kShorterThanHeader, 0};
    return CheckTableFits(LoadU32(image), size);
}

MergeCheck CheckTableFits(uint32_t count, uint32_t size) {
    if (size == 0) return {MergeProblem::kEmpty, 0};
    if (size < kMergeHeaderSize) return {MergeProblem::kShorterThanHeader, 0};
    if (count == 0) return {MergeProblem::kNoEntries, 0};
    // Worked in 64 bits because the count comes from the file. At 14,510,024 entries the table
    // ends at 4,294,967,368, which 32 bits would wrap to 72, less than the header itself, and the
    // size test below would pass. One entry fewer ends at 4,294,967,072 and still fits.
    const uint64_t tableEnd = uint64_t{kMergeHeaderSize} + uint64_t{kMergeEntrySize} * count;
    if (tableEnd > UINT32_MAX) return {MergeProblem::kTableTooLarge, 0};
    if (tableEnd > size) return {MergeProblem::kShorterThanTable, 0};
    return {};
}

MergeCheck CheckEntryName(const MergeEntry& entry, uint32_t index, const NameOptions& options) {
    // CheckName walks to the NUL, so one must be found inside the field first or the walk would
    // leave fileName.
    if (std::memchr(entry.fileName, '\0', kMergeNameField) == nullptr) {
        return {MergeProblem::kNameNotTerminated, index};
    }
    const NameProblem problem = CheckName(entry.fileName, options.leadBytes);
    if (problem != NameProblem::kNone) return {MergeProblem::kNameInvalid, index, problem};
    return {};
}

MergeCheck CheckDuplicateNames(const MergeEntry* table, uint32_t count,
                               const NameOptions& options) {
    uint32_t first = 0, second = 0;
    const auto nameOf = [](uint32_t i, void* names) {
        return static_cast<const MergeEntry*>(names)[i].fileName;
    };
    if (FindDuplicateNames(count, nameOf, const_cast<MergeEntry*>(table),
                           options.fold != nullptr ? options.fold : &FoldAscii, options.foldContext,
                           &first, &second)) {
        // The later entry is the one reported: for a.bin at 1 and A.BIN at 4, entry is 4 and other
        // is 1.
        return {MergeProblem::kDuplicateName, second, NameProblem::kDuplicate, first};
    }
    return {};
}

MergeCheck CheckDataFits(const MergeEntry* table, uint32_t count, uint32_t size) {
    // 64 bits, so that adding a size near 4 GiB cannot wrap back below the file's length. Two
    // entries put the data at 264 + 592 = 856; sizes 100 and 50 in a 1000-byte file give 956, then
    // 1006, so entry 1 is reported.
    uint64_t cursor = MergeDataOffset(count);
    for (uint32_t i = 0; i < count; ++i) {
        cursor += table[i].sizeLow;
        if (cursor > size) return {MergeProblem::kDataPastEnd, i};
    }
    return {};
}

MergeCheck CheckMergeImage(const uint8_t* image, uint32_t size, const NameOptions& options,
                           EntryCheck entryCheck) {
    MergeCheck check = CheckHeaderAndTable(image, size);
    if (!check.ok()) return check;
    const uint32_t count = LoadU32(image);
    uint64_t cursor = MergeDataOffset(count);
    // Allocated only after the table was found to fit, so the count cannot ask for more records
    // than the image holds.
    std::vector<MergeEntry> table(count);
    for (uint32_t i = 0; i < count; ++i) {
        table[i] = ReadMergeEntry(image, i);
        const MergeCheck name = CheckEntryName(table[i], i, options);
        if (!name.ok()) return name;
        // Only a payload whose entries are checked by kind (a patch) may carry an empty file.
        if (table[i].sizeLow == 0 && entryCheck == nullptr) return {MergeProblem::kZeroSize, i};
        if (cursor + table[i].sizeLow > size) return {MergeProblem::kDataPastEnd, i};
        // The data is known to end within the image by now. For an empty last entry the pointer
        // may be the image's very end, so an entry check has to look at sizeLow before it reads.
        if (entryCheck != nullptr && !entryCheck(table[i], image + cursor)) {
            return {MergeProblem::kEntryKind, i};
        }
        cursor += table[i].sizeLow;
    }
    // Left to the end because folding and comparing names needs every one of them terminated.
    return CheckDuplicateNames(table.data(), count, options);
}

const char* DescribeMergeProblem(MergeProblem problem) {
    switch (problem) {
        case MergeProblem::kNone:
            return "no problem";
        case MergeProblem::kEmpty:
            return "the merge data file is empty";
        case MergeProblem::kShorterThanHeader:
            return "shorter than its 264-byte header";
        case MergeProblem::kNoEntries:
            return "the header's entry count is 0";
        case MergeProblem::kTableTooLarge:
            return "the entry count makes the record table larger than 4 GiB";
        case MergeProblem::kShorterThanTable:
            return "the record table runs past the end of the file";
        case MergeProblem::kNameNotTerminated:
            return "a file name has no terminating NUL in its 260 bytes";
        case MergeProblem::kNameInvalid:
            return "a file name is not one Windows keeps as that file";
        case MergeProblem::kDuplicateName:
            return "two entries name the same file on Windows";
        case MergeProblem::kZeroSize:
            return "an entry has size 0";
        case MergeProblem::kDataPastEnd:
            return "an entry's data runs past the end of the file";
        case MergeProblem::kEntryKind:
            return "a patch entry of an unknown kind, or whose data does not hold its kind's "
                   "fields";
    }
    return "unknown problem";
}

MergeHeader ReadMergeHeader(const uint8_t* image) {
    MergeHeader header{};
    header.entryCount = LoadU32(image);
    std::memcpy(header.headerName, image + 4, sizeof(header.headerName));
    return header;
}

MergeEntry ReadMergeEntry(const uint8_t* image, uint32_t index) {
    // Fields are read byte by byte at fixed offsets, so the image needs no particular alignment.
    const uint8_t* p = image + kMergeHeaderSize + static_cast<size_t>(kMergeEntrySize) * index;
    MergeEntry entry{};
    entry.reserved = LoadU32(p);
    entry.creationTime = LoadTime(p + 4);
    entry.lastAccessTime = LoadTime(p + 12);
    entry.lastWriteTime = LoadTime(p + 20);
    entry.sizeHigh = LoadU32(p + 28);
    entry.sizeLow = LoadU32(p + 32);
    std::memcpy(entry.fileName, p + 36, sizeof(entry.fileName));
    return entry;
}

void StoreMergeHeader(const MergeHeader& header, uint8_t out[kMergeHeaderSize]) {
    StoreU32(out, header.entryCount);
    std::memcpy(out + 4, header.headerName, sizeof(header.headerName));
}

// Mirror of ReadMergeEntry: the offsets in the two must stay equal, or stored records read back
// wrongly.
void StoreMergeEntry(const MergeEntry& entry, uint8_t out[kMergeEntrySize]) {
    StoreU32(out, entry.reserved);
    PutTime(out + 4, entry.creationTime);
    PutTime(out + 12, entry.lastAccessTime);
    PutTime(out + 20, entry.lastWriteTime);
    StoreU32(out + 28, entry.sizeHigh);
    StoreU32(out + 32, entry.sizeLow);
    std::memcpy(out + 36, entry.fileName, sizeof(entry.fileName));
}

}  // namespace se
