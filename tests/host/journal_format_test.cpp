// The journal file read as hostile input: a table of damaged journals, each refused with the
// problem it has, and a well-formed one read back as it was written.
#include "payload/journal_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/case_label.h"
#include "tests/common/journal_builder.h"

namespace {

using testdata::BuildJournal;
using testdata::JournalEntry;
using testdata::JournalRecordByte;
using P = se::JournalProblem;

// The trailing backslash matters: the same path without one is refused as kGameFolder in the
// damaged table. Its 14 characters are also the folder length that Read passes on when it checks
// each name.
const char* const kGame = "C:\\Games\\Kesh\\";

// Four records that differ on purpose, since the damaged cases pick them by index. Record 1 has
// two folders in its name, record 2 is a bare name with every other field left at its default, and
// record 3 deletes a read-only old file. Changing their order or number breaks both the table and
// the read-back test.
std::string Good() {
    return BuildJournal(kGame,
                        {{"a.txt", se::JournalState::kDone, 3, true, 11, 0x01D0000012345678},
                         {"data\\maps\\b.map", se::JournalState::kStaging, 0, false, 0, 0, 2},
                         {"c.txt"},
                         {"gone.txt", se::JournalState::kAside, 1, true, 0, 0, 0, true, true}});
}

// Reads the whole file as the settle does: the header, then every record; the first problem.
P Read(const std::string& bytes, std::vector<se::JournalRecord>* out = nullptr,
       se::JournalHeader* header = nullptr) {
    // On a refusal, out may already hold the records before the bad one, while header is left
    // untouched.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    se::JournalHeader h;
    // A journal shorter than the header is copied into a zeroed buffer, so the header reader
    // always gets a full-size block. The true file size goes along separately, and that is how a
    // cut file is still found to be short.
    uint8_t head[se::kJournalHeaderSize] = {};
    std::memcpy(head, data, std::min(bytes.size(), sizeof head));
    P problem = se::ReadJournalHeader(head, bytes.size(), &h);
    if (problem != P::kNone) return problem;
    // Records are read straight from the file bytes with no bounds check here. This relies on the
    // header having been accepted, because a count that does not match the file size is refused
    // there as kLength.
    for (uint32_t i = 0; i < h.count; ++i) {
        se::JournalRecord r;
        problem = se::ReadJournalRecord(data + se::JournalRecordOffset(i), nullptr,
                                        std::strlen(h.gameFolder), &r);
        if (problem != P::kNone) return problem;
        if (out != nullptr) out->push_back(r);
    }
    if (header != nullptr) *header = h;
    return P::kNone;
}

// Overwrites in place, so the file length stays the same and the case reaches the check it is
// meant for instead of kLength. The range from at to at + put.size() must lie inside the bytes.
std::string With(std::string bytes, size_t at, const std::string& put) {
    bytes.replace(at, put.size(), put);
    return bytes;
}

// Pads with zeros to the full field, so nothing of the name being replaced survives behind a
// shorter one. The name must be shorter than the field to stay terminated.
std::string Name(const char* name) {
    std::string field(se::kJournalNameField, '\0');
    std::memcpy(field.data(), name, std::strlen(name));
    return field;
}

std::string U32(uint32_t v) {
    uint8_t b[4];
    se::StoreU32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

TEST(JournalFormat, AWellFormedJournalReadsBackAsWritten) {
    std::vector<se::JournalRecord> records;
    se::JournalHeader header;
    ASSERT_EQ(Read(Good(), &records, &header), P::kNone);
    EXPECT_EQ(Good().size(), se::JournalFileSize(4));
    EXPECT_EQ(header.runTag, 0x13572468u);
    EXPECT_EQ(header.phase, se::JournalPhase::kInstalling);
    EXPECT_STREQ(header.gameFolder, kGame);
    // Stops the test here on a wrong count, since the lines below index up to records[3].
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].state, se::JournalState::kDone);
    EXPECT_EQ(records[0].variant, 3);
    EXPECT_TRUE(records[0].hadOld);
    EXPECT_EQ(records[0].size, 11u);
    EXPECT_EQ(records[0].lastWrite, 0x01D0000012345678u);
    EXPECT_STREQ(records[1].name, "data\\maps\\b.map");
    EXPECT_EQ(records[1].folders, 2);
    EXPECT_FALSE(records[0].deletes);
    EXPECT_TRUE(records[3].hadOld);
    EXPECT_TRUE(records[3].deletes);
    EXPECT_FALSE(records[0].oldReadOnly);
    EXPECT_TRUE(records[3].oldReadOnly);
}

struct Damaged {
    const char* label;
    std::string bytes;
    P problem;
};

SE_PRINT_CASE_AS_LABEL(Damaged)

class DamagedJournal : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedJournal, IsRefusedWhole) { EXPECT_EQ(Read(GetParam().bytes), GetParam().problem); }

// Each case spoils one thing in an otherwise good journal, because Read reports only the first
// problem it meets.
std::vector<Damaged> DamagedCases() {
    const std::string good = Good();
    // The records of a journal whose count makes 280 x count wrap in 32 bits.
    const uint32_t wraps = 0xFFFFFFFFu / se::kJournalRecordSize + 1;
    // With 280-byte records, wraps is 15339169, and 280 times that is 24 past 2^32, so a 32-bit
    // product would look tiny. For read_only_without_an_old_file the flag byte is 4 alone; 9 is 1
    // plus the unknown bit 8. The 240-character name fits its field, and with the 14-character
    // game folder makes 254, so it is the longer side names that rule it out.
    return {
        {"empty", "", P::kShort},
        {"header_cut", good.substr(0, 300), P::kShort},
        {"other_magic", With(good, 0, "SEJ0"), P::kMagic},
        {"version_1", With(good, 4, U32(1)), P::kVersion},
        {"unknown_phase", With(good, 16, U32(3)), P::kPhase},
        {"count_that_wraps_in_32_bits", With(good, 12, U32(wraps)), P::kCountTooLarge},
        {"count_past_any_update", With(good, 12, U32(se::kMaxJournalEntries + 1)),
         P::kCountTooLarge},
        {"one_byte_more", good + "x", P::kLength},
        {"a_record_missing", good.substr(0, good.size() - se::kJournalRecordSize), P::kLength},
        {"count_larger_than_the_file", With(good, 12, U32(5)), P::kLength},
        {"records_while_preparing", With(good, 16, U32(0)), P::kRecordsWhilePreparing},
        {"private_folder_unterminated", With(good, 20, std::string(260, 'p')),
         P::kFolderNotTerminated},
        {"game_folder_unterminated", With(good, 280, std::string(260, 'g')),
         P::kFolderNotTerminated},
        {"no_game_folder", BuildJournal("", {{"a.txt"}}), P::kGameFolder},
        {"game_folder_without_backslash", BuildJournal("C:\\Games", {{"a.txt"}}), P::kGameFolder},
        {"unknown_state", With(good, JournalRecordByte(1, 0), "\x05"), P::kState},
        {"unknown_variant", With(good, JournalRecordByte(2, 1), "\x08"), P::kVariant},
        {"had_old_past_2", With(good, JournalRecordByte(0, 2), "\x03"), P::kHadOld},
        {"read_only_without_an_old_file", With(good, JournalRecordByte(0, 2), "\x04"), P::kHadOld},
        {"had_old_unknown_bit", With(good, JournalRecordByte(0, 2), "\x09"), P::kHadOld},
        {"more_folders_than_the_name", With(good, JournalRecordByte(2, 3), "\x01"), P::kFolders},
        {"name_unterminated", With(good, JournalRecordByte(1, 20), std::string(260, 'n')),
         P::kNameNotTerminated},
        {"name_empty", With(good, JournalRecordByte(2, 20), Name("")), P::kNameInvalid},
        {"name_parent", With(good, JournalRecordByte(2, 20), Name("..\\..\\Windows\\x.dll")),
         P::kNameInvalid},
        {"name_absolute", With(good, JournalRecordByte(2, 20), Name("\\Windows\\x.dll")),
         P::kNameInvalid},
        {"name_drive", With(good, JournalRecordByte(2, 20), Name("C:\\Windows\\x.dll")),
         P::kNameInvalid},
        {"name_device", With(good, JournalRecordByte(2, 20), Name("data\\NUL.txt")),
         P::kNameInvalid},
        {"name_the_journal", With(good, JournalRecordByte(2, 20), Name("selfextractor.JOURNAL")),
         P::kNameInvalid},
        {"name_too_long_for_its_side_names",
         With(good, JournalRecordByte(2, 20), Name(std::string(240, 'x').c_str())),
         P::kNameInvalid},
    };
}

// GoogleTest needs case names that are unique and made of letters, digits and underscores, so new
// labels should keep to that form.
INSTANTIATE_TEST_SUITE_P(Table, DamagedJournal, ::testing::ValuesIn(DamagedCases()),
                         testdata::ByLabel());

}  // namespace
