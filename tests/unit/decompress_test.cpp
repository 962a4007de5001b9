// DecompressFile file to file, beside the one-byte reader over zlib's gzip file reader that it
// replaced (tests/common/one_byte_decompress.h): the same output and the same verdict, but for
// the member that reader takes for whole when it is cut where its window fills.
#include "payload/decompress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>

#include "tests/common/case_label.h"
#include "tests/common/one_byte_decompress.h"
#include "tests/support/test_support.h"

using namespace test;

namespace {

Bytes Text(size_t size, uint32_t state = 1) {
    // Words from a small vocabulary: compresses several times over, like game data.
    static const char* words[] = {"tile ", "sprite ", "map ", "0x1F ", "npc ", "quest ", "\r\n"};
    Bytes s;
    s.reserve(size + 8);
    while (s.size() < size) {
        state = state * 1103515245u + 12345u;
        s += words[(state >> 16) % 7];
        if ((state >> 8) % 5 == 0) s.push_back(static_cast<char>(state >> 24));
    }
    s.resize(size);
    return s;
}

Bytes WithByte(Bytes b, size_t offset, char value) {
    b[offset] = value;
    return b;
}

Bytes FlipMiddle(Bytes b) {
    for (size_t i = b.size() / 2; i < b.size() / 2 + 16; ++i) b[i] = static_cast<char>(~b[i]);
    return b;
}

// A member with FNAME and FCOMMENT set: the optional fields are skipped, not output.
Bytes WithNameAndComment(const Bytes& content) {
    Bytes plain = Gzip(content);
    Bytes out = plain.substr(0, 10);
    out[3] = 0x08 | 0x10;
    out += std::string("name.dat") + '\0' + "a comment" + '\0';
    out += plain.substr(10);
    return out;
}

// A member with FEXTRA set, holding the code page record the packer writes.
Bytes WithCodepageRecord(const Bytes& content) {
    Bytes plain = Gzip(content);
    Bytes out = plain.substr(0, 10);
    out[3] = 0x04;
    const Bytes field = std::string("CP\x05\0CP949", 9);
    out += std::string(1, static_cast<char>(field.size())) + '\0' + field;
    out += plain.substr(10);
    return out;
}

struct Case {
    const char* label;
    Bytes input;
    int result;
    Bytes output;  // expected output when result is 0; empty otherwise unless noted
    bool checkOutput;
};

SE_PRINT_CASE_AS_LABEL(Case)

class DecompressTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecompressTable, ResultAndOutput) {
    const Case& c = GetParam();
    Sandbox box;
    const std::string in = box.tmp + "payload", out = box.tmp + "merge";
    ASSERT_TRUE(WriteFileBytes(in, c.input));
    for (const bool blocks : {true, false}) {
        SCOPED_TRACE(blocks ? "blocks" : "one byte at a time");
        EXPECT_EQ(blocks ? se::DecompressFile(in.c_str(), out.c_str())
                         : testdata::DecompressOneByte(in.c_str(), out.c_str()),
                  c.result);
        ASSERT_TRUE(FileExists(out));
        if (c.checkOutput) {
            const Bytes got = ReadFileBytes(out);
            EXPECT_EQ(got.size(), c.output.size());
            EXPECT_TRUE(got == c.output);
        }
    }
}

const Bytes kSmall = Text(70000, 7);
const Bytes kOther = Text(5000, 9);
// More than three times the output stream's buffer, not a multiple of it or of a chunk.
const Bytes kLarge = Text(3 * se::kOutputBufferSize + 4099, 11);

INSTANTIATE_TEST_SUITE_P(
    Inputs, DecompressTable,
    ::testing::Values(
        Case{"one_member", Gzip(kSmall), se::kDecompressOk, kSmall, true},
        Case{"across_output_buffers", Gzip(kLarge), se::kDecompressOk, kLarge, true},
        Case{"not_gzip_copied_unchanged", kSmall, se::kDecompressOk, kSmall, true},
        Case{"two_members_joined", Gzip(kSmall) + Gzip(kOther), se::kDecompressOk, kSmall + kOther,
             true},
        Case{"trailing_bytes_end_the_data", Gzip(kOther) + "trailing junk", se::kDecompressOk,
             kOther, true},
        Case{"optional_header_fields", WithNameAndComment(kOther), se::kDecompressOk, kOther, true},
        Case{"extra_field", WithCodepageRecord(kOther), se::kDecompressOk, kOther, true},
        Case{"empty_content", Gzip(""), se::kDecompressOk, "", true},
        Case{"empty_file", "", se::kDecompressOk, "", true},
        Case{"one_byte_that_starts_gzip_copied", "\x1F", se::kDecompressOk, "\x1F", true},
        Case{"one_trailing_byte_that_starts_gzip", Gzip(kOther) + "\x1F", se::kDecompressOk, kOther,
             true},
        Case{"a_second_member_that_is_only_its_magic", Gzip(kOther) + "\x1F\x8B",
             se::kDecompressDamagedInput, "", false},
        Case{"truncated", Gzip(kSmall).substr(0, 3000), se::kDecompressDamagedInput, "", false},
        Case{"crc_mismatch", WithByte(Gzip(kOther), Gzip(kOther).size() - 8, 0x55),
             se::kDecompressDamagedInput, "", false},
        Case{"length_mismatch", WithByte(Gzip(kOther), Gzip(kOther).size() - 1, 0x7F),
             se::kDecompressDamagedInput, "", false},
        Case{"damaged_deflate_data", FlipMiddle(Gzip(kSmall)), se::kDecompressDamagedInput, "",
             false},
        Case{"method_not_deflate", WithByte(Gzip(kOther), 2, 7), se::kDecompressDamagedInput, "",
             true},
        Case{"reserved_flag_bits", WithByte(Gzip(kOther), 3, '\xE0'), se::kDecompressDamagedInput,
             "", true}),
    testdata::ByLabel());

}  // namespace

TEST(Decompress, PayloadOfTheShippedSize) {
    // A merge data file of 26,821,566 bytes holding one entry of 26,821,006.
    const Bytes data = Text(26821006, 3);
    const Bytes merge = BuildMerge({{"update.dat", data}});
    ASSERT_EQ(merge.size(), 26821566u);
    Sandbox box;
    const std::string in = box.tmp + "payload", out = box.tmp + "merge";
    ASSERT_TRUE(WriteFileBytes(in, Gzip(merge)));
    ASSERT_EQ(se::DecompressFile(in.c_str(), out.c_str()), se::kDecompressOk);
    EXPECT_TRUE(ReadFileBytes(out) == merge);
}

TEST(Decompress, OutputThatCannotBeCreatedComesFirst) {
    Sandbox box;
    // Neither file can be opened: the output is tried first, so the result is 1.
    EXPECT_EQ(
        se::DecompressFile((box.tmp + "missing").c_str(), (box.root + "no\\such\\merge").c_str()),
        se::kDecompressCannotCreateOutput);
}

TEST(Decompress, InputThatCannotBeOpenedLeavesAnEmptyOutput) {
    Sandbox box;
    const std::string out = box.tmp + "merge";
    ASSERT_TRUE(WriteFileBytes(out, "old contents"));
    EXPECT_EQ(se::DecompressFile((box.tmp + "missing").c_str(), out.c_str()),
              se::kDecompressCannotOpenInput);
    ASSERT_TRUE(FileExists(out));
    EXPECT_EQ(ReadFileBytes(out), "");
}

// zlib's gzip file reader ends a read where its input is used up and its output window is empty,
// even when inflate still holds output of a member that has not ended: a payload cut there passes
// for a whole one. The window is 16 KiB for the one-byte reader; a cut is sought where the first
// window fills as the input ends.
TEST(Decompress, AMemberCutWhereTheOldReadersWindowFillsIsDamaged) {
    Sandbox box;
    const std::string in = box.tmp + "payload", blocks = box.tmp + "blocks",
                      bytes = box.tmp + "bytes";
    const Bytes content(200000, 'w');  // long matches: output pending inside inflate
    const Bytes whole = Gzip(content);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    Bytes window(16384, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(whole.data()));
    z.avail_in = static_cast<uInt>(whole.size());
    z.next_out = reinterpret_cast<Bytef*>(&window[0]);
    z.avail_out = static_cast<uInt>(window.size());
    ASSERT_EQ(inflate(&z, Z_NO_FLUSH), Z_OK);
    const size_t used = z.total_in;
    inflateEnd(&z);
    bool found = false;
    for (size_t cut = used > 8 ? used - 8 : 1; cut <= used + 8 && !found; ++cut) {
        ASSERT_TRUE(WriteFileBytes(in, whole.substr(0, cut)));
        if (testdata::DecompressOneByte(in.c_str(), bytes.c_str()) != se::kDecompressOk) continue;
        found = true;
        SCOPED_TRACE(cut);
        EXPECT_EQ(ReadFileBytes(bytes).size(), window.size());
        EXPECT_EQ(se::DecompressFile(in.c_str(), blocks.c_str()), se::kDecompressDamagedInput);
        // It handed out what the member held before the cut, more than the old reader took.
        const Bytes got = ReadFileBytes(blocks);
        EXPECT_GT(got.size(), window.size());
        EXPECT_TRUE(got == content.substr(0, got.size()));
    }
    EXPECT_TRUE(found) << "no cut near byte " << used << " made the old reader stop early";
}

TEST(ReadChunk, ChunksHoldAtMost1022BytesAndJoinToTheContent) {
    Sandbox box;
    const std::string in = box.tmp + "payload";
    ASSERT_TRUE(WriteFileBytes(in, Gzip(kSmall)));
    gzFile file = gzopen(in.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[testdata::kChunkBufferSize];
    int count = -1;
    Bytes joined;
    size_t longest = 0;
    while (testdata::ReadChunk(file, buffer, testdata::kChunkRequest, &count) != nullptr) {
        ASSERT_GT(count, 0);
        longest = std::max<size_t>(longest, static_cast<size_t>(count));
        joined.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(count, 0);
    gzclose(file);
    EXPECT_EQ(longest, 1022u);
    EXPECT_TRUE(joined == kSmall);
}

TEST(ReadChunk, DegenerateArgumentsStoreNothing) {
    Sandbox box;
    const std::string in = box.tmp + "payload";
    ASSERT_TRUE(WriteFileBytes(in, Gzip("abc")));
    gzFile file = gzopen(in.c_str(), "rb");
    char buffer[4];
    int count = -1;
    for (int capacity : {-5, 0, 1}) {
        count = -1;
        EXPECT_EQ(testdata::ReadChunk(file, buffer, capacity, &count), nullptr) << capacity;
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(testdata::ReadChunk(file, nullptr, 4, &count), nullptr);
    EXPECT_EQ(testdata::ReadChunk(file, buffer, 2, &count), buffer);  // capacity 2 stores one byte
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buffer[0], 'a');
    gzclose(file);
}

namespace {
struct CancelCounter {
    int calls = 0;
    int cancelAt = 0;  // 0: never
    static bool Ask(void* context) {
        auto* c = static_cast<CancelCounter*>(context);
        return ++c->calls == c->cancelAt;
    }
};
}  // namespace

TEST(Decompress, StopsWhereTheCallerCancelsOrTheOutputWouldReachItsLimit) {
    Sandbox box;
    const std::string in = box.tmp + "payload", out = box.tmp + "merge";
    const Bytes content(3 * se::kCancelPollBytes + 100, 'z');
    ASSERT_TRUE(WriteFileBytes(in, Gzip(content)));

    CancelCounter counter;
    counter.cancelAt = 2;
    se::DecompressOptions options;
    options.cancelled = &CancelCounter::Ask;
    options.context = &counter;
    EXPECT_EQ(se::DecompressFile(in.c_str(), out.c_str(), options), se::kDecompressCancelled);
    EXPECT_EQ(counter.calls, 2);  // asked once per kCancelPollBytes of output
    const size_t cut = ReadFileBytes(out).size();
    EXPECT_GE(cut, 2 * se::kCancelPollBytes);
    EXPECT_LT(cut, 3 * se::kCancelPollBytes);

    counter = CancelCounter{};  // never cancels: the whole content, asked three times
    EXPECT_EQ(se::DecompressFile(in.c_str(), out.c_str(), options), se::kDecompressOk);
    EXPECT_EQ(counter.calls, 3);
    EXPECT_TRUE(ReadFileBytes(out) == content);

    // A merge data file must stay below 4 GiB; the limit is the caller's to set.
    se::DecompressOptions limited;
    limited.maxOutput = content.size() - 1;
    EXPECT_EQ(se::DecompressFile(in.c_str(), out.c_str(), limited), se::kDecompressTooLarge);
    limited.maxOutput = content.size();
    EXPECT_EQ(se::DecompressFile(in.c_str(), out.c_str(), limited), se::kDecompressOk);
    EXPECT_EQ(se::DecompressOptions{}.maxOutput, 0xFFFFFFFFu);

    // Over the limit and damaged at its end (a bad check value after 70,000 bytes): which fault
    // is met first depends on the reader's window, but neither reader may accept it.
    const Bytes damaged = WithByte(Gzip(kSmall), Gzip(kSmall).size() - 8, 0x55);
    ASSERT_TRUE(WriteFileBytes(in, damaged));
    limited.maxOutput = 1000;
    for (const int verdict : {se::DecompressFile(in.c_str(), out.c_str(), limited),
                              testdata::DecompressOneByte(in.c_str(), out.c_str(), limited)}) {
        EXPECT_TRUE(verdict == se::kDecompressTooLarge || verdict == se::kDecompressDamagedInput)
            << verdict;
    }
}

TEST(Decompress, ADiskThatIsFullStopsItAtTheFirstFailedWrite) {
    char disk[MAX_PATH] = {};
    GetEnvironmentVariableA("SE_SMALL_DISK", disk, MAX_PATH);
    if (*disk == '\0') GTEST_SKIP() << "SE_SMALL_DISK not set (scripts/test.sh mounts one)";
    Sandbox box;
    const std::string in = box.tmp + "payload", out = std::string(disk) + "merge";
    // 64 MiB of output onto a 2 MiB disk: polls come every 256 KiB of output, so a decompression
    // that ran on past the full disk would be asked 256 times. It may only get as far as the disk
    // and one output buffer not yet written.
    ASSERT_TRUE(WriteFileBytes(in, Gzip(Bytes(64u << 20, 'z'), 9)));
    CancelCounter counter;
    se::DecompressOptions options;
    options.cancelled = &CancelCounter::Ask;
    options.context = &counter;
    EXPECT_EQ(se::DecompressFile(in.c_str(), out.c_str(), options), se::kDecompressShortWrite);
    EXPECT_LE(counter.calls,
              static_cast<int>(((2u << 20) + se::kOutputBufferSize) / se::kCancelPollBytes));

    // The disk is full now. An output smaller than the buffer reaches the disk only when the
    // file is closed: that last write falling short is a failure all the same.
    const std::string small = std::string(disk) + "small";
    ASSERT_TRUE(WriteFileBytes(in, Gzip(Bytes(se::kOutputBufferSize / 4, 's'))));
    EXPECT_EQ(se::DecompressFile(in.c_str(), small.c_str(), options), se::kDecompressShortWrite);
    DeleteFileA(small.c_str());
    DeleteFileA(out.c_str());
}
