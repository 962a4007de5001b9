// The record an installer written by mkpayload build carries of its own file (payload/limits.h:
// the "SETUP" resource kFileRecordResourceId): where a payload after the image is, the file's
// length, and the payload's SHA-256. Written by mkpayload (and the tests' helper), read by the
// installer and mkpayload list. Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "payload/limits.h"
#include "payload/little_endian.h"
#include "payload/sha256.h"

namespace se {

struct FileRecord {
    uint64_t payloadOffset = 0;  // both 0 when the payload is in the image
    uint64_t payloadSize = 0;
    uint64_t length = 0;  // the file's length without a signature
    // The SHA-256 of a payload after the image; false in an earlier release's record.
    bool hasPayloadSha = false;
    uint8_t payloadSha[kSha256Size] = {};
};

// False for bytes that are no record (another size, another magic).
[[nodiscard]] inline bool ReadFileRecord(const uint8_t* bytes, size_t size, FileRecord* record) {
    if (bytes == nullptr) return false;
    const bool current = size == kFileRecordSize && std::memcmp(bytes, kFileRecordMagic, 8) == 0;
    const bool earlier =
        size == kFileRecordSizeV1 && std::memcmp(bytes, kFileRecordMagicV1, 8) == 0;
    if (!(current || earlier)) return false;
    *record = FileRecord{};
    record->payloadOffset = LoadU64(bytes + 8);
    record->payloadSize = LoadU64(bytes + 16);
    record->length = LoadU64(bytes + 24);
    record->hasPayloadSha = current;
    if (current) std::memcpy(record->payloadSha, bytes + 32, kSha256Size);
    return true;
}

// The record's kFileRecordSize bytes.
inline void WriteFileRecord(const FileRecord& record, uint8_t* bytes) {
    std::memcpy(bytes, kFileRecordMagic, 8);
    StoreU64(bytes + 8, record.payloadOffset);
    StoreU64(bytes + 16, record.payloadSize);
    StoreU64(bytes + 24, record.length);
    std::memcpy(bytes + 32, record.payloadSha, kSha256Size);
}

// Whether the payload the record names lies within the file it describes.
[[nodiscard]] inline bool PayloadWithin(const FileRecord& record) {
    return record.payloadOffset <= record.length &&
           record.payloadSize <= record.length - record.payloadOffset;
}

}  // namespace se
