/*
 * Picks a version out of marker text, stores versions as subfields of a gzip header, reads them
 * back, and judges an installed version against them. VersionRecords writes VN (the version) and,
 * for a patch, VB (its bases, joined by ';'); ReadPayloadVersions finds them again within the
 * bounds GzipExtraEnd gives. JudgeVersion rests on CompareVersions for its verdict. An empty
 * version stands for an unknown one throughout.
 */
#include "payload/payload_version.h"

#include <algorithm>

#include "payload/gzip_format.h"

namespace se {

namespace {

bool IsVersion(const std::string& text) {
    // The ';' is refused because it parts the bases in the VB subfield.
    return !text.empty() && text.size() <= kMaxVersionLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7E && c != ';'; });
}

void PutSubfield(std::vector<uint8_t>& out, char a, char b, const std::string& data) {
    out.push_back(static_cast<uint8_t>(a));
    out.push_back(static_cast<uint8_t>(b));
    out.push_back(static_cast<uint8_t>(data.size()));
    out.push_back(static_cast<uint8_t>(data.size() >> 8));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

std::string MarkerVersion(const uint8_t* bytes, size_t size) {
    size_t end = 0;
    while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    std::string line(reinterpret_cast<const char*>(bytes), end);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    // For "  1.2 " first is 2 and the last kept character is at 4, so 4 + 1 - 2 = 3 characters
    // remain.
    line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    return IsVersion(line) ? line : std::string();
}

std::vector<uint8_t> VersionRecords(const PayloadVersions& versions) {
    std::vector<uint8_t> out;
    if (!IsVersion(versions.version)) return out;
    PutSubfield(out, 'V', 'N', versions.version);
    if (versions.patch) {
        std::vector<std::string> kept;  // each version once
        std::string bases;
        for (const std::string& b : versions.bases) {
            if (!IsVersion(b) || std::find(kept.begin(), kept.end(), b) != kept.end()) continue;
            kept.push_back(b);
            bases += (bases.empty() ? "" : ";") + b;
        }
        // Written even when no base is left, since its presence alone marks a patch for
        // ReadPayloadVersions.
        PutSubfield(out, 'V', 'B', bases);
    }
    return out;
}

size_t GzipExtraEnd(const uint8_t* header, size_t size) {
    if (size < kGzipHeaderSize + 2 || !StartsAsGzip(header, size) ||
        (header[3] & kGzipFlagExtra) == 0) {
        return kGzipHeaderSize;
    }
    // This is the header's own claim and may lie past size, so a caller must compare the two
    // before reading up to it.
    return kGzipHeaderSize + 2 + (header[10] | size_t{header[11]} << 8);
}

PayloadVersions ReadPayloadVersions(const uint8_t* gzip, size_t size) {
    PayloadVersions found;
    const size_t end = GzipExtraEnd(gzip, size);
    if (end <= kGzipHeaderSize || end > size) return found;
    // Filled step by step while found stays empty, so a fault halfway returns no versions rather
    // than some of them.
    PayloadVersions read;
    bool bases = false;
    for (size_t at = kGzipHeaderSize + 2; at < end;) {
        if (end - at < 4) return found;
        const size_t length = gzip[at + 2] | size_t{gzip[at + 3]} << 8;
        if (end - at - 4 < length) return found;
        const std::string data(reinterpret_cast<const char*>(gzip + at + 4), length);
        if (gzip[at] == 'V' && gzip[at + 1] == 'N') {
            if (!IsVersion(data)) return found;
            read.version = data;
        } else if (gzip[at] == 'V' && gzip[at + 1] == 'B') {
            bases = true;
            for (size_t from = 0; from < data.size();) {
                // After the last ';' find gives npos, which min turns into the end of the data.
                const size_t stop = std::min(data.find(';', from), data.size());
                const std::string base = data.substr(from, stop - from);
                if (!IsVersion(base)) return found;
                read.bases.push_back(base);
                from = stop + 1;
            }
        }
        at += 4 + length;
    }
    if (read.version.empty()) return found;
    read.patch = bases;
    return read;
}

int CompareVersions(const std::string& a, const std::string& b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // A run of digits against a run of digits: by their value.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // With leading zeros gone, more digits mean a larger number: 1.10 is above 1.9, and
            // 1.02 equals 1.2. No integer is ever built, so a long run cannot overflow.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (const int c = a.compare(i, ei - i, b, j, ej - j); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        } else {
            ++i;
            ++j;
        }
    }
    // Everything compared so far was equal, so the version with text left over is the later: 1.2.0
    // is above 1.2.
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

VersionVerdict JudgeVersion(const std::string& installed, const PayloadVersions& versions) {
    if (versions.version.empty() || installed.empty()) return VersionVerdict::kGoOn;
    const int against = CompareVersions(installed, versions.version);
    if (against > 0) return VersionVerdict::kNewerGame;
    if (against == 0) return versions.patch ? VersionVerdict::kUpToDate : VersionVerdict::kGoOn;
    // An empty list is ruled out first because all_of is true for it and would refuse every older
    // game. For a patch to 1.4 with bases 1.2 and 1.3, an installed 1.1 is too old, while 1.2.5
    // goes on although it is not a listed base.
    if (versions.patch && !versions.bases.empty() &&
        std::all_of(versions.bases.begin(), versions.bases.end(),
                    [&](const std::string& b) { return CompareVersions(installed, b) < 0; })) {
        return VersionVerdict::kTooOld;
    }
    return VersionVerdict::kGoOn;
}

}  // namespace se
