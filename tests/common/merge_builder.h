// Builds merge data files for tests and corpora, including damaged ones: the count written in
// the header need not match the records, and a record's size need not match its data.
// Portable: the host tests, the fuzz corpus generator and the Windows tests share it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload/merge_format.h"

namespace testdata {

struct Entry {
    std::string name;
    std::string data;
    int64_t size = -1;  // the stored sizeLow when >= 0, else the data's length
    se::MergeFileTime creation{0x11111111, 0x01C8A9B3};
    se::MergeFileTime lastAccess{0x22222222, 0x01C90CD6};
    se::MergeFileTime lastWrite{0x33333333, 0x01C90CD1};
    uint32_t kind = 0;  // a patch's entry kind (the record's reserved word)
};

// Header with `count`, one record per entry, then the entries' data back to back.
inline std::string BuildMerge(uint32_t count, const std::vector<Entry>& entries,
                              const std::string& headerName) {
    std::string out(se::kMergeHeaderSize, '\0');
    se::MergeHeader header{};
    header.entryCount = count;
    std::memcpy(header.headerName, headerName.data(), std::min<size_t>(headerName.size(), 259));
    se::StoreMergeHeader(header, reinterpret_cast<uint8_t*>(&out[0]));
    for (const Entry& e : entries) {
        se::MergeEntry record{};
        record.reserved = e.kind;
        record.creationTime = e.creation;
        record.lastAccessTime = e.lastAccess;
        record.lastWriteTime = e.lastWrite;
        record.sizeLow =
            e.size >= 0 ? static_cast<uint32_t>(e.size) : static_cast<uint32_t>(e.data.size());
        std::memcpy(record.fileName, e.name.data(), std::min<size_t>(e.name.size(), 260));
        std::string bytes(se::kMergeEntrySize, '\0');
        se::StoreMergeEntry(record, reinterpret_cast<uint8_t*>(&bytes[0]));
        out += bytes;
    }
    for (const Entry& e : entries) out += e.data;
    return out;
}

// A well-formed count: one record per entry; the header name defaults to the first entry's.
inline std::string BuildMerge(const std::vector<Entry>& entries,
                              const std::string& headerName = "") {
    const std::string name = headerName.empty() && !entries.empty() ? entries[0].name : headerName;
    return BuildMerge(static_cast<uint32_t>(entries.size()), entries, name);
}

inline std::vector<uint8_t> ToBytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace testdata
