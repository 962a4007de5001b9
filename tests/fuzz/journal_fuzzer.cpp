// Any bytes as a killed run's journal: the reader must never read outside them, and what it
// accepts must be safe to act on the way the settle acts on it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "payload/journal_format.h"
#include "payload/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so the sanitizer sees any read past the end.
    std::vector<uint8_t> bytes(data, data + size);
    uint8_t header[se::kJournalHeaderSize] = {};
    if (size > 0) std::memcpy(header, bytes.data(), size < sizeof header ? size : sizeof header);
    se::JournalHeader h;
    if (se::ReadJournalHeader(header, size, &h) != se::JournalProblem::kNone) return 0;
    // Accepted: the length is exactly the records', the folders are terminated.
    if (se::JournalFileSize(h.count) != size) __builtin_trap();
    const size_t folder = std::strlen(h.gameFolder);
    if (folder == 0 || folder >= sizeof h.gameFolder || h.gameFolder[folder - 1] != '\\') {
        __builtin_trap();
    }
    for (uint32_t i = 0; i < h.count; ++i) {
        se::JournalRecord r;
        const uint8_t* at = bytes.data() + se::JournalRecordOffset(i);
        if (se::ReadJournalRecord(at, nullptr, folder, &r) != se::JournalProblem::kNone) return 0;
        // What the settle will join to the game folder stays inside it and fits with its side
        // names.
        const size_t length = std::strlen(r.name);
        if (length >= sizeof r.name || folder + length + se::kSideNameLength >= se::kPathCapacity) {
            __builtin_trap();
        }
        if (se::CheckName(r.name) != se::NameProblem::kNone) __builtin_trap();
        if (static_cast<uint8_t>(r.state) > static_cast<uint8_t>(se::JournalState::kDone) ||
            r.variant >= se::kJournalVariants) {
            __builtin_trap();
        }
    }
    return 0;
}
