// Writes the starting corpora of the two fuzzers: well-formed merge data files (the example
// layout, several entries, subfolders) and one of each refusal, raw and as gzip payloads; and
// journals as killed runs leave them.
//   make_corpus MERGE_DIR PAYLOAD_DIR PE_DIR JOURNAL_DIR
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "payload/lz_coder.h"
#include "payload/merge_format.h"
#include "tests/common/gzip.h"
#include "tests/common/journal_builder.h"
#include "tests/common/merge_builder.h"
#include "tests/common/patch_builder.h"
#include "tests/common/pe_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testdata::Entry;

Bytes Merge(uint32_t count, const std::vector<Entry>& entries) {
    return testdata::ToBytes(testdata::BuildMerge(count, entries, "update.dat"));
}

Bytes Gzip(const Bytes& in) {
    return testdata::ToBytes(testdata::Gzip(std::string(in.begin(), in.end()), 9));
}

void Write(const std::string& path, const Bytes& data) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string mergeDir = argv[1], payloadDir = argv[2], peDir = argv[3],
                      journalDir = argv[4], deltaDir = argv[5];
    using testdata::BuildJournal;
    using S = se::JournalState;
    const std::string game = "C:\\Games\\Kesh\\";
    const std::vector<std::pair<std::string, std::string>> journals = {
        {"preparing", BuildJournal(game, {}, se::JournalPhase::kPreparing)},
        {"installing", BuildJournal(game, {{"a.txt", S::kDone, 0, true, 5, 77},
                                           {"data\\b.map", S::kSwapping, 1, false, 9, 78, 1},
                                           {"c.txt", S::kStaging, 2, true},
                                           {"d.txt", S::kAside, 7, true},
                                           {"e.txt"}})},
        {"committed",
         BuildJournal(game, {{"a.txt", S::kDone, 0, true, 5, 77}}, se::JournalPhase::kCommitted)},
    };
    for (const auto& [name, bytes] : journals) {
        Write(journalDir + "/" + name, Bytes(bytes.begin(), bytes.end()));
    }
    std::vector<std::pair<std::string, Bytes>> merges = {
        {"example_layout", Merge(1, {{"update.dat", std::string(300, 'u')}})},
        {"three_entries", Merge(3, {{"a.txt", "alpha"}, {"data\\b.map", "bravo"}, {"c", "c"}})},
        {"trailing_bytes",
         [] {
             Bytes b = Merge(1, {{"a", "x"}});
             b.push_back('!');
             return b;
         }()},
        {"no_entries", Merge(0, {})},
        {"short_header", Bytes(100, 1)},
        {"table_short", Merge(4, {{"a", "x"}})},
        {"table_wraps", Merge(0x0E000000, {{"a", "x"}})},
        {"name_unterminated", Merge(1, {{std::string(260, 'n'), "x"}})},
        {"name_parent", Merge(1, {{"..\\evil", "x"}})},
        {"name_drive", Merge(1, {{"C:\\evil", "x"}})},
        {"size_zero", Merge(2, {{"a", "x"}, {"b", "", 0}})},
        {"data_past_end", Merge(2, {{"a", "x"}, {"b", "yy", 50}})},
    };
    // A patch of every kind, its delta against the payload fuzzer's base (zeros).
    using K = se::EntryKind;
    const std::string base(4096, '\0');
    std::vector<testdata::PatchEntry> entries = {
        {"pack.dat", K::kDelta, base, base.substr(0, 1000) + "changed" + base.substr(1000), true,
         0},
        {"old\\gone.txt", K::kDeletion, "gone", "", false, 1},
        {"new.txt", K::kWhole, "", "new", false, 0},
        {"empty.txt", K::kWhole, "", "", false, 0},
        {"several.dat", K::kDeltas, base, base + "more", false, 0, -1, {base.substr(0, 2000)}},
        {"several.txt", K::kDeletions, "one", "", false, 0, -1, {"two"}},
        {"moved.dat", K::kDeltas, base, base + "moved", false, 0},
        {"was.dat", K::kBase, "", "", false, 0},
        {"code.dll",
         K::kKindedDeltas,
         base,
         base.substr(0, 3000) + "call" + base.substr(3000),
         false,
         0,
         -1,
         {base.substr(0, 2000), base.substr(0, 1000)},
         se::kThisEntry,
         {},
         {se::DeltaKind::kVcdiff, se::DeltaKind::kDifference, se::DeltaKind::kCodedDifference}}};
    entries.push_back({"render.dll",
                       K::kKindedDeltas,
                       base,
                       base.substr(0, 500) + "moved" + base,
                       false,
                       0,
                       -1,
                       {},
                       se::kThisEntry,
                       {},
                       {se::DeltaKind::kLz}});
    entries[6].from = 7;  // read at was.dat's name
    const std::string patch = testdata::BuildPatch(entries);
    merges.push_back({"patch", Bytes(patch.begin(), patch.end())});
    for (const auto& [name, bytes] : merges) {
        Write(mergeDir + "/" + name, bytes);
        Write(payloadDir + "/" + name + ".gz", Gzip(bytes));
    }
    // Payload shapes: two members, a raw merge file, a truncated member, a recorded code page.
    Bytes joined = Gzip(merges[0].second);
    const Bytes second = Gzip(merges[1].second);
    joined.insert(joined.end(), second.begin(), second.end());
    Write(payloadDir + "/two_members.gz", joined);
    Write(payloadDir + "/raw_merge", merges[1].second);
    Bytes cut = Gzip(merges[1].second);
    cut.resize(cut.size() / 2);
    Write(payloadDir + "/truncated.gz", cut);
    // A member whose header carries the packer's code page record (FEXTRA).
    Bytes recorded = Gzip(merges[1].second);
    const Bytes extra = {9, 0, 'C', 'P', 5, 0, 'C', 'P', '9', '4', '9'};
    recorded[3] = 4;
    recorded.insert(recorded.begin() + 10, extra.begin(), extra.end());
    Write(payloadDir + "/codepage_record.gz", recorded);
    // Executables: one with the payload resource, one with a resource of another name.
    Write(peDir + "/installer", testdata::BuildPe("SETUP", 2000, "payload bytes"));
    Write(peDir + "/other_type", testdata::BuildPe("OTHER", 2000, "x", 0x0412));
    // Deltas against the fuzzer's base ("0123456789ABCDEF..."): an add, and a window with a
    // source segment, a copy from it, a run and a copy from its own target.
    const uint8_t header[] = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
    Bytes add(header, header + 5);
    for (uint8_t b : std::initializer_list<uint8_t>{0x00, 0x0A, 0x04, 0x00, 0x04, 0x01, 0x00, 'g',
                                                    'o', 'o', 'd', 0x05}) {
        add.push_back(b);
    }
    Write(deltaDir + "/add", add);
    Bytes copies(header, header + 5);
    for (uint8_t b :
         std::initializer_list<uint8_t>{0x01, 0x10, 0x04, 0x0C, 0x0F, 0x00, 0x01, 0x04, 0x02, 'z',
                                        0x15, 0x00, 0x05, 0x25, 0x02, 0x05}) {
        copies.push_back(b);
    }
    Write(deltaDir + "/copies", copies);
    // Difference deltas against the same base: steps to and fro with runs of differences, and
    // one made by the encoder.
    const Bytes steps = {'S', 'E', 'D', 'F', 11, 6, 6, 2,  // 11 bytes; steps, runs, whole bytes
                         8,   4,   2,                      // +4: 4 bytes from the base, 2 whole
                         15,  5,   0,                      // -8: 5 bytes from the base
                         1,   2,   5,   1,                 // 1 as it is, 2 with differences
                         6,   0,                           // 6 as they are
                         'x', 'y'};
    Write(deltaDir + "/steps", steps);
    const std::string fuzzBase = "0123456789ABCDEF0123456789ABCDEF";
    const std::string made = testdata::DeltaOf(fuzzBase, "01234567XXABCDEF0123456789ABCDEFtail",
                                               se::DeltaKind::kDifference);
    Write(deltaDir + "/difference", Bytes(made.begin(), made.end()));
    // The same coded, and the steps above coded.
    const std::string coded = testdata::DeltaOf(fuzzBase, "01234567XXABCDEF0123456789ABCDEFtail",
                                                se::DeltaKind::kCodedDifference);
    Write(deltaDir + "/coded_difference", Bytes(coded.begin(), coded.end()));
    std::vector<uint8_t> codedSteps = {'S', 'E', 'D', 'Z', 11, 6, 6, 2};
    std::vector<uint8_t> sections;
    se::LzEncode(steps.data() + 8, steps.size() - 8, sections);
    codedSteps.push_back(static_cast<uint8_t>(sections.size()));
    codedSteps.insert(codedSteps.end(), sections.begin(), sections.end());
    Write(deltaDir + "/coded_steps", codedSteps);
    // An LZ delta against the same base.
    const std::string lz =
        testdata::DeltaOf(fuzzBase, "01234567XXABCDEF0123456789ABCDEFtail", se::DeltaKind::kLz);
    Write(deltaDir + "/lz", Bytes(lz.begin(), lz.end()));
    return 0;
}
