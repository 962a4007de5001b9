// Journal files as a killed run (or someone else) leaves them in the game's folder, for the tests,
// the fuzzer's corpus and the table of damaged journals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "payload/journal_format.h"

namespace testdata {

struct JournalEntry {
    std::string name;
    se::JournalState state = se::JournalState::kUntouched;
    uint8_t variant = 0;
    bool hadOld = false;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint8_t folders = 0;
    bool deletes = false;
    bool oldReadOnly = false;
};

// A well-formed journal of the given records for the game folder (ends in a backslash).
inline std::string BuildJournal(const std::string& gameFolder,
                                const std::vector<JournalEntry>& entries,
                                se::JournalPhase phase = se::JournalPhase::kInstalling,
                                uint32_t runTag = 0x13572468u,
                                const std::string& privateFolder = "") {
    se::JournalHeader header;
    header.runTag = runTag;
    header.count = static_cast<uint32_t>(entries.size());
    header.phase = phase;
    std::snprintf(header.privateFolder, sizeof header.privateFolder, "%s", privateFolder.c_str());
    std::snprintf(header.gameFolder, sizeof header.gameFolder, "%s", gameFolder.c_str());
    std::vector<uint8_t> bytes(se::kJournalHeaderSize);
    se::StoreJournalHeader(header, bytes.data());
    for (const JournalEntry& e : entries) {
        se::JournalRecord r;
        r.state = e.state;
        r.variant = e.variant;
        r.hadOld = e.hadOld || e.deletes;
        r.deletes = e.deletes;
        r.oldReadOnly = e.oldReadOnly;
        r.folders = e.folders;
        r.size = e.size;
        r.lastWrite = e.lastWrite;
        std::snprintf(r.name, sizeof r.name, "%s", e.name.c_str());
        uint8_t record[se::kJournalRecordSize];
        se::StoreJournalRecord(r, record);
        bytes.insert(bytes.end(), record, record + sizeof record);
    }
    return std::string(bytes.begin(), bytes.end());
}

// Offsets for damaging one: record i's field at `field` (0 state, 1 variant, 2 had-old, 3
// folders, 20 the name).
inline size_t JournalRecordByte(uint32_t i, size_t field) {
    return static_cast<size_t>(se::JournalRecordOffset(i)) + field;
}

}  // namespace testdata
