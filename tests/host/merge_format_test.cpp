// The shared record checks, natively: the example layout and a table of damaged images.
#include "payload/merge_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/merge_builder.h"
#include "tests/common/name_cases.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/pack.h"
#include "tools/mkpayload/read_payload.h"
#include "tools/mkpayload/unpack.h"

namespace {

using Image = std::vector<uint8_t>;

// The count is passed apart from the list, so an image can claim more records than it holds:
// Build(3, ...) with one entry gives a header that promises three.
Image Build(uint32_t count, const std::vector<testdata::Entry>& entries,
            const std::string& headerName = "h") {
    return testdata::ToBytes(testdata::BuildMerge(count, entries, headerName));
}

se::MergeCheck Check(const Image& image) {
    return se::CheckMergeImage(image.data(), static_cast<uint32_t>(image.size()));
}

}  // namespace

// Record 0 is stored at offset 264 and the data begins at 560, so one record takes 296 bytes.
TEST(MergeFormat, ExampleLayoutWithOneEntryAtOffset560) {
    // The layout of the shipped payload: one entry "update.dat" of 26,821,006 bytes whose data
    // begins at offset 560 and ends exactly at the end of the file.
    const uint32_t size = 26821006;
    // The entry declares its full size but supplies no data, so the built image stops at 560
    // bytes; the data is appended further down.
    Image image = Build(1, {{"update.dat", "", size}}, "update.dat");
    se::MergeEntry record = se::ReadMergeEntry(image.data(), 0);
    // 2008-04-29 05:42:57.4218750, 2008-09-02 07:54:46.6093750, 2008-09-02 07:16:26.4843750 UTC
    record.creationTime = mkpayload::ToFileTime(1209447777, 421875000);
    // The second argument is in nanoseconds. A file time counts steps of 100 ns, so 609375000
    // survives exactly and is listed with seven digits, .6093750.
    record.lastAccessTime = mkpayload::ToFileTime(1220342086, 609375000);
    record.lastWriteTime = mkpayload::ToFileTime(1220339786, 484375000);
    se::StoreMergeEntry(record, image.data() + 264);
    ASSERT_EQ(image.size(), 560u);
    image.resize(560 + size, 'x');
    ASSERT_EQ(image.size(), 26821566u);

    EXPECT_TRUE(Check(image).ok());
    EXPECT_EQ(se::MergeDataOffset(1), 560u);
    std::string listing;
    ASSERT_TRUE(mkpayload::List(image, &listing).ok);
    EXPECT_EQ(listing,
              "entries: 1\nheader name: update.dat\n"
              "update.dat  26821006 bytes  created 2008-04-29T05:42:57.4218750Z  "
              "accessed 2008-09-02T07:54:46.6093750Z  written 2008-09-02T07:16:26.4843750Z\n");
}

TEST(MergeFormat, FieldsOutsideTheRulesChangeNothing) {
    Image image = Build(1, {{"a.txt", "abc", 3}}, std::string(259, 'H'));
    se::MergeEntry record = se::ReadMergeEntry(image.data(), 0);
    record.reserved = 0xDEADBEEF;
    // Joined with the low half, this would mean 28 GiB and 3 bytes. The image holds 3 bytes of
    // data and must still pass, so the high half may not enter the bounds check.
    record.sizeHigh = 7;
    se::StoreMergeEntry(record, image.data() + 264);
    image.push_back('!');  // bytes after the last entry's data
    EXPECT_TRUE(Check(image).ok());
}

TEST(MergeFormat, DamagedImagesReportTheFirstProblem) {
    struct Case {
        const char* label;
        Image image;
        se::MergeProblem problem;
        // Zero-based index of the record at fault; it is 0 as well where the problem concerns the
        // image as a whole.
        uint32_t entry;
    };
    Image noNul = Build(1, {{std::string(260, 'n'), "x", 1}});
    // Two rows guard 32-bit arithmetic. 0x0E000000 records of 296 bytes need 0x1030000000 bytes,
    // which would wrap to 0x30000000. In size_wraps_cursor the data starts at 264 + 2 * 296 = 856
    // and the second entry's at 857; adding 0xFFFFFFFF wraps back to 856, which lies inside the
    // 858-byte image, so an end computed that way would look valid.
    const std::vector<Case> cases = {
        {"empty", {}, se::MergeProblem::kEmpty, 0},
        {"short_header", Image(100, 1), se::MergeProblem::kShorterThanHeader, 0},
        {"no_entries", Build(0, {}), se::MergeProblem::kNoEntries, 0},
        {"table_wraps", Build(0x0E000000, {{"a", "x", 1}}), se::MergeProblem::kTableTooLarge, 0},
        {"table_short", Build(3, {{"a", "x", 1}}), se::MergeProblem::kShorterThanTable, 0},
        {"name_without_nul", noNul, se::MergeProblem::kNameNotTerminated, 0},
        {"empty_name", Build(2, {{"a", "x", 1}, {"", "y", 1}}), se::MergeProblem::kNameInvalid, 1},
        {"parent", Build(1, {{"..\\x", "x", 1}}), se::MergeProblem::kNameInvalid, 0},
        {"case_twins", Build(3, {{"b", "x", 1}, {"a.txt", "y", 1}, {"A.TXT", "z", 1}}),
         se::MergeProblem::kDuplicateName, 2},
        {"zero_size", Build(2, {{"a", "x", 1}, {"b", "", 0}}), se::MergeProblem::kZeroSize, 1},
        {"data_past_end", Build(2, {{"a", "x", 1}, {"b", "yy", 5}}), se::MergeProblem::kDataPastEnd,
         1},
        {"size_wraps_cursor", Build(2, {{"a", "x", 1}, {"b", "y", 0xFFFFFFFF}}),
         se::MergeProblem::kDataPastEnd, 1},
    };
    for (const Case& c : cases) {
        const se::MergeCheck check = Check(c.image);
        EXPECT_EQ(check.problem, c.problem) << c.label;
        EXPECT_EQ(check.entry, c.entry) << c.label;
        EXPECT_STRNE(se::DescribeMergeProblem(check.problem), "unknown problem");
        std::string listing;
        // Listing has to refuse the same images, so that a damaged one is not described as if it
        // were whole.
        EXPECT_FALSE(mkpayload::List(c.image, &listing).ok) << c.label;
    }
}

TEST(NameRule, EachNameOfTheTable) {
    for (const testdata::NameCase& c : testdata::NameCases()) {
        EXPECT_EQ(se::CheckName(c.name), c.problem) << c.label;
        EXPECT_STRNE(se::DescribeNameProblem(c.problem), "unknown problem");
    }
}

TEST(NameRule, TrailBytesOfDoubleByteCharactersAreNeverSpecial) {
    // In CP932 the second byte of some characters is '\' or '|'; in a single-byte reading the
    // same bytes are a separator and a forbidden character.
    se::LeadBytes cp932{};
    ASSERT_TRUE(mkpayload::LeadBytesOf("CP932", &cp932));
    const char* table = "\x95\x5C.txt";  // one character, then ".txt"
    EXPECT_EQ(se::CheckName(table, &cp932), se::NameProblem::kNone);
    EXPECT_EQ(se::CheckName("x\x83\x7C.txt", &cp932), se::NameProblem::kNone);
    // The same bytes without a lead-byte table: 0x7C now stands alone and is read as '|'. The
    // table passed in decides the verdict, not the bytes.
    EXPECT_EQ(se::CheckName("x\x83\x7C.txt"), se::NameProblem::kForbiddenCharacter);
    // A lead byte as the last byte has no trail byte to take: the rule reads on as usual.
    EXPECT_EQ(se::CheckName("x\x95", &cp932), se::NameProblem::kNone);
    // Superscript digits after COM are only devices where a byte is a character of its own.
    se::LeadBytes cp949{};
    ASSERT_TRUE(mkpayload::LeadBytesOf("CP949", &cp949));
    // Read byte by byte, 0xB9 after COM is a superscript one and the name a device; in CP949 it
    // joins 0xE6 into one character.
    EXPECT_EQ(se::CheckName("COM\xB9\xE6.txt", &cp949), se::NameProblem::kNone);
    EXPECT_FALSE(mkpayload::LeadBytesOf("CP1252", &cp949));
}

TEST(NameRule, TwoNamesForOneFile) {
    struct Case {
        const char* label;
        std::vector<const char*> names;
        bool duplicate;
        uint32_t first, second;
    };
    // In the_earliest_pair both (0, 3) and (1, 2) match; the pair completed first, at index 2, is
    // the one expected.
    const Case cases[] = {
        {"case_twins", {"b.txt", "a.txt", "A.TXT"}, true, 1, 2},
        {"separators_and_case", {"data\\x.dat", "DATA/X.DAT"}, true, 0, 1},
        {"the_earliest_pair", {"x", "y", "Y", "X"}, true, 1, 2},
        {"all_different", {"a.txt", "a.txt.bak", "b\\a.txt"}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is no index in these lists, so a match that leaves the outputs unwritten fails the
        // comparison.
        uint32_t first = 99, second = 99;
        // The lambda captures nothing; the list reaches it through the untyped context argument,
        // which must point to the same vector type as the cast.
        const auto nameOf = [](uint32_t i, void* names) {
            return (*static_cast<std::vector<const char*>*>(names))[i];
        };
        std::vector<const char*> names = c.names;
        EXPECT_EQ(se::FindDuplicateNames(static_cast<uint32_t>(names.size()), nameOf, &names,
                                         &se::FoldAscii, nullptr, &first, &second),
                  c.duplicate)
            << c.label;
        if (c.duplicate) {
            EXPECT_EQ(first, c.first) << c.label;
            EXPECT_EQ(second, c.second) << c.label;
        }
    }
}
