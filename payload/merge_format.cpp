#include "payload/merge_format.h"

#include <cstring>

namespace se {
namespace {

uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

MergeFileTime LoadTime(const uint8_t* p) { return MergeFileTime{LoadU32(p), LoadU32(p + 4)}; }

void PutTime(uint8_t* p, const MergeFileTime& t) {
    PutU32(p, t.low);
    PutU32(p + 4, t.high);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

MergeCheck CheckHeaderAndTable(const uint8_t* image, uint32_t size) {
    if (size == 0 || image == nullptr) return {MergeProblem::kEmpty, 0};
    if (size < kMergeHeaderSize) return {MergeProblem::kShorterThanHeader, 0};
    const uint32_t count = LoadU32(image);
    if (count == 0) return {MergeProblem::kNoEntries, 0};
    const uint64_t tableEnd = uint64_t{kMergeHeaderSize} + uint64_t{kMergeEntrySize} * count;
    if (tableEnd > UINT32_MAX) return {MergeProblem::kTableTooLarge, 0};
    if (tableEnd > size) return {MergeProblem::kShorterThanTable, 0};
    return {};
}

bool IsContainedName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    if (IsSeparator(name[0])) return false;               // "\x", "\\server\share"
    if (std::strchr(name, ':') != nullptr) return false;  // "C:x", "file:stream"
    const char* component = name;
    for (const char* p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (*p == '\0') break;
            component = p + 1;
        }
    }
    return true;
}

MergeProblem CheckEntryName(const MergeEntry& entry) {
    if (std::memchr(entry.fileName, '\0', kMergeNameField) == nullptr) {
        return MergeProblem::kNameNotTerminated;
    }
    if (entry.fileName[0] == '\0') return MergeProblem::kNameEmpty;
    if (!IsContainedName(entry.fileName)) return MergeProblem::kNameUnsafe;
    return MergeProblem::kNone;
}

MergeCheck CheckMergeImage(const uint8_t* image, uint32_t size) {
    MergeCheck check = CheckHeaderAndTable(image, size);
    if (!check.ok()) return check;
    const uint32_t count = LoadU32(image);
    uint64_t cursor = MergeDataOffset(count);
    for (uint32_t i = 0; i < count; ++i) {
        const MergeEntry entry = ReadMergeEntry(image, i);
        const MergeProblem name = CheckEntryName(entry);
        if (name != MergeProblem::kNone) return {name, i};
        if (entry.sizeLow == 0) return {MergeProblem::kZeroSize, i};
        cursor += entry.sizeLow;
        if (cursor > size) return {MergeProblem::kDataPastEnd, i};
    }
    return {};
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
        case MergeProblem::kNameEmpty:
            return "a file name is empty";
        case MergeProblem::kNameUnsafe:
            return "a file name is absolute, has a drive or colon, or a '..' component";
        case MergeProblem::kZeroSize:
            return "an entry has size 0";
        case MergeProblem::kDataPastEnd:
            return "an entry's data runs past the end of the file";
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
    PutU32(out, header.entryCount);
    std::memcpy(out + 4, header.headerName, sizeof(header.headerName));
}

void StoreMergeEntry(const MergeEntry& entry, uint8_t out[kMergeEntrySize]) {
    PutU32(out, entry.reserved);
    PutTime(out + 4, entry.creationTime);
    PutTime(out + 12, entry.lastAccessTime);
    PutTime(out + 20, entry.lastWriteTime);
    PutU32(out + 28, entry.sizeHigh);
    PutU32(out + 32, entry.sizeLow);
    std::memcpy(out + 36, entry.fileName, sizeof(entry.fileName));
}

}  // namespace se
