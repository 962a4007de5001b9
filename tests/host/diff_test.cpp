// Patches: the delta encoder against the installer's decoder, SHA-256 against OpenSSL, the patch
// payload's checks, and mkpayload diff from two folders to a listed patch.
#include "tools/mkpayload/diff.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "payload/delta_encoder.h"
#include "payload/diff_format.h"
#include "payload/merge_format.h"
#include "payload/sha256.h"
#include "payload/vcdiff.h"
#include "tests/common/case_label.h"
#include "tests/common/code_like.h"
#include "tests/common/merge_builder.h"
#include "tools/mkpayload/manifest.h"
#include "tools/mkpayload/read_payload.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// The generator is seeded, so the same size and seed give the same bytes on every run, and
// different seeds give unrelated ones. Tests rely on this to write one file into two versions:
// Random(3000, 12) written twice is an unchanged file.
Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// Records of 64 bytes, half of them text-like: what a game's pack file looks like to a delta.
Bytes Records(size_t count, uint32_t seed) {
    // Odd records take 48 draws from the generator and even ones none, so a shorter run is a
    // prefix of a longer one with the same seed. Numbering starts at 0 in every call: Records(50,
    // 9) put into another pack repeats its headings but brings its own random bytes.
    std::mt19937 gen(seed);
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        // The heading is 7 letters and space, 8 digits and a space, 16 characters in all, so 24
        // bytes leave room for the terminator, which is not copied. With the 48 bytes below that
        // makes 64, the figure behind the tests' sizes: 5000 records are 320000 bytes.
        char head[24];
        std::snprintf(head, sizeof head, "record %08zu ", i);
        out.insert(out.end(), head, head + 16);
        for (int k = 0; k < 48; ++k)
            out.push_back(static_cast<uint8_t>(i % 2 ? gen() : 'a' + k % 26));
    }
    return out;
}

struct Decoded {
    se::DeltaResult result;
    Bytes target;
};

// Collects the decoder's output in a vector. The lambda captures nothing, so it can be passed as a
// plain callback, and the vector reaches it through the void pointer. Callers should look at the
// result before they trust the target, which holds whatever was handed over up to a failure.
Decoded Decode(const Bytes& delta, const Bytes& base, se::DeltaKind kind = se::DeltaKind::kVcdiff) {
    Bytes target;
    const se::DeltaResult result = se::DecodeDeltaInMemory(
        kind, delta.data(), delta.size(), base.data(), base.size(), UINT64_MAX, &target,
        [](void* c, const uint8_t* data, size_t size) {
            static_cast<Bytes*>(c)->insert(static_cast<Bytes*>(c)->end(), data, data + size);
            return true;
        });
    return {result, std::move(target)};
}

// Size of the bytes after zlib at level 9, used to compare deltas as they would weigh once
// compressed. The variable n goes in as the buffer's capacity and comes back as the length
// written; compressBound gives the worst case, so the buffer is large enough even for random
// bytes.
unsigned long Packed(const Bytes& b) {
    Bytes out(compressBound(b.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, b.data(), b.size(), 9);
    return n;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Half open: the byte at from is taken and the one at to is not, so Slice(b, 0, n) and Slice(b, n,
// b.size()) join up to b again. Both ends must lie within b, with from no greater than to; nothing
// here checks it.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// A case names its files; they are made when a test first asks for them (tens of MB: listing the
// tests must not make them).
struct Change {
    // Also the key under which PairOf finds the files, so a new row in kChanges needs an entry of
    // exactly the same name there.
    const char* label;
    size_t largestDelta;       // the VCDIFF delta must be at most this long
    size_t largestDifference;  // and the difference delta
    // Code whose addresses moved: the difference delta, compressed, is less than half VCDIFF's.
    bool addressesMoved = false;
};
// Limits are in bytes before compression and follow from the change. The shifted offsets alter
// 16384 places, so 100000 allows about 6 bytes for each. Unrelated files allow the 100000 target
// bytes and 200 more. Where 20000 new bytes occur three times, VCDIFF may carry them once (21000)
// but the difference delta three times (61000). The appended zeros likewise cost VCDIFF almost
// nothing and the difference delta their full length.
const Change kChanges[] = {
    {"one_byte_changed_in_place", 1500, 1000},
    {"records_inserted_and_appended", 6000, 6000},
    {"first_third_moved_to_the_end", 200, 200},
    {"offsets_shifted_through_the_file", 100000, 60000, true},
    {"a_run_of_zeros_appended", 200, 101000},
    {"nothing_in_common", 100200, 100200},
    {"empty_base", 5100, 5100},
    {"empty_target", 5, 5},
    {"shorter_than_a_block", 20, 20},
    {"crossing_window_boundaries", 400, 400},
    {"new_bytes_repeated_through_the_file", 21000, 61000},
    {"a_function_moved", 80000, 160000, true},
};

struct Pair {
    Bytes base, target;
};

// The first call makes every pair together and keeps them until the process ends, so the reference
// stays valid and later tests share the files. A label with no entry in the map makes at() throw.
const Pair& PairOf(const std::string& label) {
    static const std::map<std::string, Pair> pairs = [] {
        const Bytes pack = Records(40000, 1);  // 2.5 MB
        Bytes edited = pack;
        // 103 single bytes change in 2560000, at 1000, 26000, 51000 and so on. The exclusive or
        // with a nonzero value guarantees that each of them really differs.
        for (size_t at = 1000; at + 8 < edited.size(); at += 25000) edited[at] ^= 0x5A;
        Bytes offsets = Random(1 << 20, 2);  // 4-byte offsets shifted every 64 bytes
        Bytes shifted = offsets;
        // The addition stays within one byte and wraps at 256 with no carry into the next, so
        // exactly one byte in every 64 differs: 16384 in the whole megabyte.
        for (size_t at = 0; at + 4 < shifted.size(); at += 64) shifted[at] += 16;
        const Bytes fresh = Random(20000, 11);  // in no version before, then three times
        const testdata::Program program = testdata::MakeProgram(2000, 12);  // about 600 KB
        std::vector<size_t> order(program.bodies.size());
        for (size_t f = 0; f < order.size(); ++f) order[f] = f;
        std::vector<size_t> moved = order;  // a function from the middle to the end
        // Taking entry 1000 out and putting it last moves every entry after it up by one place.
        // That shifts many addresses although hardly any code is new. The list must hold more than
        // 1000 entries for the erase to be valid.
        moved.erase(moved.begin() + 1000);
        moved.push_back(1000);
        // Random bytes keep the encoder from finding chance repeats, so a small delta here can
        // come only from matching the same stretch of the base throughout all the windows. The one
        // changed byte lies 9 MB in, away from both ends of the file.
        const Bytes big = Random(20 << 20, 3);  // past two windows
        Bytes bigEdited = big;
        bigEdited[9 << 20] ^= 1;
        return std::map<std::string, Pair>{
            {"one_byte_changed_in_place", {pack, edited}},
            {"records_inserted_and_appended",
             {pack, Cat({Slice(pack, 0, 640000), Records(50, 9), Slice(pack, 640000, pack.size()),
                         Records(100, 10)})}},
            {"first_third_moved_to_the_end",
             {pack, Cat({Slice(pack, 800000, pack.size()), Slice(pack, 0, 800000)})}},
            {"offsets_shifted_through_the_file", {offsets, shifted}},
            {"a_run_of_zeros_appended", {pack, Cat({pack, Bytes(100000, 0)})}},
            {"nothing_in_common", {Random(100000, 4), Random(100000, 5)}},
            {"empty_base", {{}, Random(5000, 6)}},
            {"empty_target", {pack, {}}},
            {"shorter_than_a_block", {Bytes{1, 2, 3}, Bytes{1, 2, 3, 4}}},
            {"crossing_window_boundaries", {big, bigEdited}},
            {"a_function_moved", {testdata::Link(program, order), testdata::Link(program, moved)}},
            {"new_bytes_repeated_through_the_file",
             {pack,
              Cat({Slice(pack, 0, 100000), fresh, Slice(pack, 100000, 200000), fresh, fresh})}},
        };
    }();
    return pairs.at(label);
}

class DeltaRoundTrip : public testing::TestWithParam<Change> {};
SE_PRINT_CASE_AS_LABEL(Change)

TEST_P(DeltaRoundTrip, EachKindRebuildsTheTargetExactlyFromASmallDelta) {
    const Change& c = GetParam();
    const Pair& pair = PairOf(c.label);
    const se::BaseIndex index(pair.base.data(), pair.base.size());
    Bytes vcdiff, difference, coded, lz;
    se::EncodeDeltas(index, pair.target.data(), pair.target.size(), UINT64_MAX, &vcdiff,
                     &difference);
    se::CodeDifferenceDelta(difference, &coded);
    se::EncodeLzDelta(pair.base.data(), pair.base.size(), pair.target.data(), pair.target.size(),
                      &lz);
    for (const auto& [kind, delta] :
         {std::pair{se::DeltaKind::kVcdiff, &vcdiff},
          std::pair{se::DeltaKind::kDifference, &difference},
          std::pair{se::DeltaKind::kCodedDifference, &coded}, std::pair{se::DeltaKind::kLz, &lz}}) {
        SCOPED_TRACE(se::DeltaKindName(kind));
        const Decoded decoded = Decode(*delta, pair.base, kind);
        ASSERT_EQ(decoded.result, se::DeltaResult::kOk);
        EXPECT_TRUE(decoded.target == pair.target);
    }
    EXPECT_LE(vcdiff.size(), c.largestDelta);
    EXPECT_LE(difference.size(), c.largestDifference);
    if (c.addressesMoved) EXPECT_LT(2 * Packed(difference), Packed(vcdiff));
    // Coded, never much above the difference delta as the payload's deflate packs it.
    EXPECT_LE(coded.size(), Packed(difference) + Packed(difference) / 50 + 64);
    // The LZ delta: never much above the smallest of the others.
    EXPECT_LE(lz.size(), std::min({Packed(vcdiff), Packed(difference), coded.size()}) * 11 / 10 +
                             64 + pair.target.size() / 50);
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaRoundTrip, testing::ValuesIn(kChanges), testdata::ByLabel());

// The windows of a file matched on several threads give the same bytes as on one.
TEST(DeltaEncoder, MakesTheSameBytesWhateverTheThreads) {
    const Pair& pair = PairOf("crossing_window_boundaries");  // three windows
    const se::BaseIndex index(pair.base.data(), pair.base.size());
    Bytes vcdiff[2], difference[2], coded[2], lz[2];
    for (const unsigned threads : {1u, 2u}) {
        se::EncodeDeltas(index, pair.target.data(), pair.target.size(), UINT64_MAX,
                         &vcdiff[threads - 1], &difference[threads - 1], threads);
        se::CodeDifferenceDelta(difference[threads - 1], &coded[threads - 1], threads);
        se::EncodeLzDelta(pair.base.data(), pair.base.size(), pair.target.data(),
                          pair.target.size(), &lz[threads - 1], threads);
    }
    EXPECT_TRUE(lz[0] == lz[1]);
    // A base past the dictionary's limit: each window's stretch of it where the window lies.
    EXPECT_EQ(Decode(lz[1], pair.base, se::DeltaKind::kLz).target, pair.target);
    EXPECT_LT(lz[1].size(), 8000u);
    EXPECT_TRUE(vcdiff[0] == vcdiff[1]);
    EXPECT_TRUE(difference[0] == difference[1]);
    EXPECT_TRUE(coded[0] == coded[1]);
    EXPECT_EQ(Decode(difference[1], pair.base, se::DeltaKind::kDifference).target, pair.target);
    EXPECT_EQ(Decode(coded[1], pair.base, se::DeltaKind::kCodedDifference).target, pair.target);
}

TEST(DeltaEncoder, StopsOnceTheDeltaPassesItsLimit) {
    // Two unrelated random files leave nothing to copy, so the delta must carry about 100000
    // bytes, a hundred times the limit. The encoder has to report that with false.
    const Bytes base = Random(100000, 7), target = Random(100000, 8);
    const se::BaseIndex index(base.data(), base.size());
    Bytes delta;
    EXPECT_FALSE(se::EncodeDelta(index, target.data(), target.size(), 1000, &delta));
}

// Each compression this machine has (the portable one always, the processor's SHA instructions
// where it has them) against OpenSSL, at every length around the padding's edges, whole and in
// uneven parts.
TEST(Sha256, EachCompressionMatchesOpenSslAtEveryPaddingEdgeAndInAnySplit) {
    // SHA-256 works in blocks of 64 bytes and its padding needs at least 9, so 55 bytes still fit
    // one block and 56 need a second. Lengths 0 to 199 cross that edge three times, at 55/56,
    // 119/120 and 183/184, and the block edges at 64, 128 and 192 as well.
    std::vector<size_t> sizes(200);
    for (size_t i = 0; i < sizes.size(); ++i) sizes[i] = i;
    sizes.insert(sizes.end(), {1000, 4095, 4096, 4097, 1000003});
    for (const se::Sha256Blocks blocks : {&se::PortableSha256Blocks, se::ProcessorSha256Blocks()}) {
        if (blocks == nullptr) continue;  // no SHA instructions here
        SCOPED_TRACE(blocks == &se::PortableSha256Blocks ? "portable" : "processor");
        for (const size_t size : sizes) {
            const Bytes data = Random(size, static_cast<uint32_t>(size));
            uint8_t want[32];
            unsigned int length = 0;
            // OpenSSL's one-shot digest is the independent reference. Both hashes below are
            // compared with it and not merely with each other, so an error common to the whole and
            // the split run would still show.
            EVP_Digest(data.data(), data.size(), want, &length, EVP_sha256(), nullptr);
            se::Sha256 whole(blocks), parts(blocks);
            whole.Update(data.data(), data.size());
            // The step is worked out from the same value of at as the length passed below, so the
            // parts neither overlap nor leave gaps. They are 7, 14, 28, 56 and 51 bytes long to
            // begin with, which starts and ends them at uneven places in a block; min trims the
            // last one. For size 0 the loop does not run, and Finish is tried with no Update
            // before it.
            for (size_t at = 0; at < size; at += 7 + at % 61) {
                parts.Update(data.data() + at, std::min(size - at, 7 + at % 61));
            }
            uint8_t a[32], b[32];
            whole.Finish(a);
            parts.Finish(b);
            EXPECT_EQ(0, std::memcmp(a, want, 32)) << size;
            EXPECT_EQ(0, std::memcmp(b, want, 32)) << size;
        }
    }
}

// Builds the data of an entry with a single delta: the prefix, then filler for the delta and the
// whole file. The filler is no real delta, which is enough because the payload check looks at the
// layout. A wholeLength of 0 means that no whole file is carried; newSize is given apart from it
// so that a case can make the two disagree.
std::string DeltaData(uint32_t deltaLength, uint32_t wholeLength, uint64_t newSize) {
    se::DeltaPrefix p;
    p.baseSize = 10;
    p.newSize = newSize;
    p.deltaLength = deltaLength;
    p.wholeLength = wholeLength;
    uint8_t bytes[se::kDeltaPrefixSize];
    se::StoreDeltaPrefix(p, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes) +
           std::string(deltaLength + wholeLength, 'd');
}

// A several-base delta's data: its head with each base's delta length, the deltas, the whole file.
std::string DeltasData(std::vector<uint32_t> deltaLengths, uint32_t wholeLength, uint64_t newSize,
                       bool sameBaseTwice = false, uint32_t count = 0,
                       uint32_t from = se::kThisEntry, std::vector<uint32_t> makes = {}) {
    // With the default arguments the head is consistent; the later parameters each spoil or vary
    // one thing. There must be no more lengths than h.bases has places.
    se::PatchHead h;
    h.kind = se::EntryKind::kDeltas;
    h.newSize = newSize;
    h.wholeLength = wholeLength;
    h.baseCount = static_cast<uint32_t>(deltaLengths.size());
    uint32_t deltas = 0;
    for (uint32_t i = 0; i < h.baseCount; ++i) {
        // The bases' digests are left as they are by default, so the size is what tells one base
        // from another: 10, 11, 12. Giving them all 10 therefore names one base twice.
        h.bases[i].size = sameBaseTwice ? 10 : 10 + i;
        h.bases[i].deltaLength = deltaLengths[i];
        // Only the first base can read another entry's file, named by that entry's number. With
        // from at 1, the first delta is against the file of the second entry; the other bases stay
        // with their own.
        h.bases[i].from = i == 0 ? from : se::kThisEntry;
        // Bases without a value in makes give the new file directly. With three bases and {2, 2},
        // the first two make the third base's content, and the third makes the new file.
        h.bases[i].makes = i < makes.size() ? makes[i] : se::kNewFile;
        deltas += deltaLengths[i];
    }
    std::string bytes(se::PatchHeadSize(h.kind, h.baseCount), '\0');
    se::StorePatchHead(h, reinterpret_cast<uint8_t*>(bytes.data()));
    // This must come after the head is stored, or it would be overwritten. The bases and the data
    // stay as they were, so the count alone is false, for example 3 over two bases. One byte is
    // written, so the count must be below 256, and 0 means leave it alone.
    if (count != 0) bytes[44] = static_cast<char>(count);  // a count its bases do not fill
    return bytes + std::string(deltas + wholeLength, 'd');
}

// The entry is the head and nothing more, so its length follows from the number of contents, and a
// single byte added makes it wrong. As with the deltas, the sizes tell the contents apart unless
// sameTwice makes them equal.
std::string DeletionsData(uint32_t contents, bool sameTwice = false) {
    se::PatchHead h;
    h.kind = se::EntryKind::kDeletions;
    h.baseCount = contents;
    for (uint32_t i = 0; i < contents; ++i) h.bases[i].size = sameTwice ? 10 : 10 + i;
    std::string bytes(se::PatchHeadSize(h.kind, contents), '\0');
    se::StorePatchHead(h, reinterpret_cast<uint8_t*>(bytes.data()));
    return bytes;
}

TEST(PatchPayload, EachEntryHoldsWhatItsKindSays) {
    using testdata::Entry;
    // The header name decides how the image is judged: with kPatchHeaderName the kinds of the
    // entries are checked, and with another name they are not. The lambda returns just the problem
    // found, so a case can state it as one value.
    const auto check = [](const std::vector<Entry>& entries, const char* headerName) {
        const std::string image = testdata::BuildMerge(entries, headerName);
        return se::CheckPayloadImage(reinterpret_cast<const uint8_t*>(image.data()),
                                     static_cast<uint32_t>(image.size()))
            .problem;
    };
    const std::string deletion(se::kDeletionSize, 'x');
    const struct {
        // The last number of an entry is its kind: 1 is one delta, 2 a deletion, 3 deltas from
        // several bases, 4 deletions of several contents, 5 a base without data, and 6 is not
        // known. Left out, the entry is a whole file. Refused cases stay close to an accepted one,
        // so that the fault named in the label is what the check finds.
        const char* label;
        std::vector<Entry> entries;
        se::MergeProblem patch;  // in a patch payload
    } cases[] = {
        {"whole, delta with and without the whole file, deletion",
         {{"a", "x"},
          {"b", DeltaData(5, 0, 3), -1, {}, {}, {}, 1},
          {"c", DeltaData(5, 3, 3), -1, {}, {}, {}, 1},
          {"d", deletion, -1, {}, {}, {}, 2}},
         se::MergeProblem::kNone},
        {"an empty file", {{"a", ""}}, se::MergeProblem::kNone},
        {"an unknown kind", {{"a", "x", -1, {}, {}, {}, 6}}, se::MergeProblem::kEntryKind},
        {"deltas from three bases, with and without the whole file, and through a chain; "
         "deletions of two contents",
         {{"a", DeltasData({5, 1, 7}, 0, 3), -1, {}, {}, {}, 3},
          {"chain",
           DeltasData({5, 1, 2}, 0, 3, false, 0, se::kThisEntry, {2, 2}),
           -1,
           {},
           {},
           {},
           3},
          {"b", DeltasData({5, 1}, 3, 3), -1, {}, {}, {}, 3},
          {"c", DeletionsData(2), -1, {}, {}, {}, 4}},
         se::MergeProblem::kNone},
        {"deltas from another entry's file, which is a base; a base of no data",
         {{"a", DeltasData({5, 1}, 0, 3, false, 0, 1), -1, {}, {}, {}, 3},
          {"b", "", -1, {}, {}, {}, 5}},
         se::MergeProblem::kNone},
        {"a base with data", {{"a", "x", -1, {}, {}, {}, 5}}, se::MergeProblem::kEntryKind},
        {"deltas from the file of an entry the patch has not",
         {{"a", DeltasData({5, 1}, 0, 3, false, 0, 1), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"deltas from their own entry by its number",
         {{"a", DeltasData({5, 1}, 0, 3, false, 0, 0), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"a link of a chain that makes an earlier base",
         {{"a",
           DeltasData({5, 1}, 0, 3, false, 0, se::kThisEntry, {se::kNewFile, 0}),
           -1,
           {},
           {},
           {},
           3}},
         se::MergeProblem::kEntryKind},
        {"deltas from no base",
         {{"a", DeltasData({}, 0, 3), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"deltas from more bases than a patch names",
         {{"a", DeltasData({5, 1}, 0, 3, false, se::kMaxBases + 1), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"one of the deltas of no bytes",
         {{"a", DeltasData({5, 0}, 0, 3), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"one base named twice",
         {{"a", DeltasData({5, 1}, 0, 3, true), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"more bases counted than the data holds",
         {{"a", DeltasData({5, 1}, 0, 3, false, 3), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"deltas longer than their entry",
         {{"a", DeltasData({5, 1}, 0, 3).substr(0, 140), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"deltas and a whole file of another size than the new one",
         {{"a", DeltasData({5, 1}, 2, 3), -1, {}, {}, {}, 3}},
         se::MergeProblem::kEntryKind},
        {"deletions of one content named twice",
         {{"a", DeletionsData(2, true), -1, {}, {}, {}, 4}},
         se::MergeProblem::kEntryKind},
        {"deletions of another length",
         {{"a", DeletionsData(2) + "x", -1, {}, {}, {}, 4}},
         se::MergeProblem::kEntryKind},
        {"a delta shorter than its prefix",
         {{"a", "short", -1, {}, {}, {}, 1}},
         se::MergeProblem::kEntryKind},
        {"a delta of no bytes",
         {{"a", DeltaData(0, 0, 3), -1, {}, {}, {}, 1}},
         se::MergeProblem::kEntryKind},
        {"a whole file of another size than the new one",
         {{"a", DeltaData(5, 2, 3), -1, {}, {}, {}, 1}},
         se::MergeProblem::kEntryKind},
        {"a delta longer than its entry",
         {{"a", DeltaData(5, 0, 3).substr(0, 90), -1, {}, {}, {}, 1}},
         se::MergeProblem::kEntryKind},
        {"a deletion of another length",
         {{"a", deletion + "x", -1, {}, {}, {}, 2}},
         se::MergeProblem::kEntryKind},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.entries, se::kPatchHeaderName), c.patch) << c.label;
    }
    // Elsewhere the kinds mean nothing, and an empty file is refused as always.
    EXPECT_EQ(check({{"a", "x", -1, {}, {}, {}, 3}}, "a"), se::MergeProblem::kNone);
    EXPECT_EQ(check({{"a", ""}}, "a"), se::MergeProblem::kZeroSize);
}

class Versions : public testing::Test {
  protected:
    void SetUp() override {
        // This has to be a writable array, not a pointer to a literal, because mkdtemp puts the
        // chosen name over the six X's in place.
        char pattern[] = "/tmp/diff-test-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Makes the parent folders as needed and replaces a file that is already there, which lets a
    // test change a version between two diffs. The stream is a temporary, so the file is flushed
    // and closed when the statement ends, before the differ reads it.
    void Write(const std::string& version, const std::string& relative, const Bytes& data) {
        const fs::path p = fs::path(root_) / version / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    }
    // `file` as the old version, and as the new one with the byte at `at` changed; the new one.
    Bytes WriteBothVersions(const std::string& relative, const Bytes& file, size_t at) {
        Bytes next = file;
        // Flipping the lowest bit is sure to change the byte and keeps the length the same. The
        // position must lie within the file.
        next[at] ^= 1;
        Write("old", relative, file);
        Write("new", relative, next);
        return next;
    }
    std::string Dir(const std::string& version) const { return root_ + "/" + version; }
    // The patch lies beside the version folders and not inside one, so a later diff does not take
    // it for one of the game's files.
    std::string Patch() const { return root_ + "/patch.gz"; }

    mkpayload::Manifest Diff(bool fallback, mkpayload::DiffStats* stats = nullptr,
                             uint32_t kinds = (1u << se::kDeltaKinds) - 1) {
        mkpayload::DiffOptions options;
        options.fallbackWhole = fallback;
        options.kinds = kinds;
        const mkpayload::Outcome made =
            mkpayload::Diff({Dir("old")}, Dir("new"), Patch(), options, nullptr, stats);
        EXPECT_TRUE(made.ok) << made.message;
        std::vector<uint8_t> image;
        EXPECT_TRUE(mkpayload::ReadPayload(Patch(), &image).ok);
        mkpayload::Manifest manifest;
        const mkpayload::Outcome described = mkpayload::Describe(image, "", &manifest);
        EXPECT_TRUE(described.ok) << described.message;
        return manifest;
    }
    std::string root_;
};

// Compares names exactly, case included, and with the payload's backslashes, so a file written as
// data/pack.dat is looked up as data\pack.dat. Returns null when the patch has no such entry; the
// pointer is into the manifest and is valid only as long as that is.
const mkpayload::ManifestEntry* Find(const mkpayload::Manifest& m, const std::string& name) {
    for (const auto& e : m.entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

TEST_F(Versions, EachFileBecomesTheKindItsChangeCallsFor) {
    const Bytes pack = Records(20000, 11);
    const Bytes pack2 = WriteBothVersions("data/pack.dat", pack, 5000);
    Write("old", "same.txt", Random(3000, 12));
    Write("new", "same.txt", Random(3000, 12));
    Write("old", "Readme.TXT", Random(200, 13));  // only its case differs in the new version
    Write("new", "readme.txt", Random(201, 17));
    Write("new", "added/new.txt", Random(100, 14));
    Write("new", "empty.txt", {});
    Write("old", "gone/deep/old.txt", Random(10, 15));
    Write("old", "data/old.dat", Random(10, 16));
    // Code with a function moved (and in a second file, random bytes added, which the LZ coder
    // cannot shrink as deflate stores them), and a file with zeros appended: each delta of the
    // kind that is smallest.
    const testdata::Program program = testdata::MakeProgram(2000, 18);
    std::vector<size_t> order(program.bodies.size());
    for (size_t f = 0; f < order.size(); ++f) order[f] = f;
    const Bytes code = testdata::Link(program, order);
    Write("old", "bin/game.dll", code);
    Write("old", "bin/tool.dll", code);
    std::rotate(order.begin() + 500, order.begin() + 501, order.end());
    const Bytes moved = testdata::Link(program, order);
    Write("new", "bin/game.dll", moved);
    Write("new", "bin/tool.dll", Cat({moved, Random(2000000, 20)}));
    // Text whose lines the new version reorders: copies from all over the base, what an LZ
    // coder with the base before it codes best.
    std::vector<std::string> lines;
    for (int i = 0; i < 4000; ++i) {
        lines.push_back("line " + std::to_string(i * 7919 % 10007) + " of the strings table\n");
    }
    const auto text = [&] {
        std::string all;
        for (const std::string& l : lines) all += l;
        return Bytes(all.begin(), all.end());
    };
    Write("old", "data/strings.txt", text());
    std::mt19937 shuffle(21);
    std::shuffle(lines.begin(), lines.end(), shuffle);
    Write("new", "data/strings.txt", text());
    const Bytes sound = Random(300000, 19);
    Write("old", "data/sound.dat", sound);
    Write("new", "data/sound.dat", Cat({sound, Bytes(100000, 0)}));
    mkpayload::DiffStats stats;
    const mkpayload::Manifest m = Diff(false, &stats);
    EXPECT_TRUE(m.patch);
    for (const auto& [name, kind] :
         {std::pair{"bin\\game.dll", "coded-difference"}, std::pair{"bin\\tool.dll", "difference"},
          std::pair{"data\\sound.dat", "vcdiff"}, std::pair{"data\\strings.txt", "lz"}}) {
        const auto* e = Find(m, name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->kind, "delta") << name;
        ASSERT_EQ(e->bases.size(), 1u) << name;
        EXPECT_EQ(e->bases[0].deltaKind, kind) << name;
    }
    // Told to make only VCDIFF and difference deltas, diff makes each delta of those.
    const mkpayload::Manifest fewer =
        Diff(false, nullptr,
             1u << uint32_t(se::DeltaKind::kVcdiff) | 1u << uint32_t(se::DeltaKind::kDifference));
    EXPECT_EQ(Find(fewer, "bin\\game.dll")->bases.at(0).deltaKind, "difference");
    EXPECT_EQ(Find(fewer, "data\\sound.dat")->bases.at(0).deltaKind, "vcdiff");
    EXPECT_EQ(Find(m, "same.txt"), nullptr);
    EXPECT_EQ(stats.unchanged, 1u);
    const auto* delta = Find(m, "data\\pack.dat");
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->kind, "delta");
    ASSERT_EQ(delta->bases.size(), 1u);
    EXPECT_EQ(delta->bases[0].size, pack.size());
    EXPECT_EQ(delta->size, pack2.size());
    EXPECT_LT(delta->deltaSize, 200u);
    EXPECT_FALSE(delta->carriesWhole);
    // A small file whose delta gains nothing goes whole, under its new name.
    ASSERT_NE(Find(m, "readme.txt"), nullptr);
    EXPECT_EQ(Find(m, "readme.txt")->kind, "whole");
    EXPECT_EQ(Find(m, "Readme.TXT"), nullptr);
    EXPECT_EQ(Find(m, "added\\new.txt")->kind, "whole");
    ASSERT_NE(Find(m, "empty.txt"), nullptr);
    EXPECT_EQ(Find(m, "empty.txt")->size, 0u);
    for (const char* gone : {"gone\\deep\\old.txt", "data\\old.dat"}) {
        ASSERT_NE(Find(m, gone), nullptr) << gone;
        EXPECT_EQ(Find(m, gone)->kind, "deletion");
        ASSERT_EQ(Find(m, gone)->bases.size(), 1u);
        EXPECT_EQ(Find(m, gone)->bases[0].sha256.size(), 64u);
    }
    EXPECT_EQ(stats.deltas, 5u);
    EXPECT_EQ(stats.deletions, 2u);
    // The patch team is told what a player may keep.
    const auto warnings = mkpayload::PatchWarnings(m);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("is deleted only where the player's file is the old version's"),
              std::string::npos);
}

TEST_F(Versions, FallbackCarriesTheWholeFileAndTheSameFoldersGiveNoPatch) {
    const Bytes pack = Records(20000, 21);
    const Bytes pack2 = WriteBothVersions("pack.dat", pack, 100);
    const mkpayload::Manifest m = Diff(true);
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].kind, "delta");
    EXPECT_TRUE(m.entries[0].carriesWhole);
    // The differ keeps whichever kind of delta is smaller, and the test does not fix which. The
    // head's length depends on the kind, so it is worked out from what the manifest reports.
    const se::EntryKind kind = m.entries[0].bases[0].deltaKind == "vcdiff"
                                   ? se::EntryKind::kDelta
                                   : se::EntryKind::kKindedDeltas;
    EXPECT_EQ(m.entries[0].stored,
              se::PatchHeadSize(kind, 1) + m.entries[0].deltaSize + pack2.size());

    // Putting the old content back leaves the folders identical. The second diff gets another
    // output name because the first patch still exists, and the check that no file was written
    // would otherwise find that one.
    Write("new", "pack.dat", pack);
    mkpayload::DiffOptions options;
    const mkpayload::Outcome same =
        mkpayload::Diff({Dir("old")}, Dir("new"), Patch() + "2", options);
    EXPECT_FALSE(same.ok);
    EXPECT_NE(same.message.find("no file differs"), std::string::npos) << same.message;
    EXPECT_FALSE(fs::exists(Patch() + "2"));
}

// One patch from three old versions: a file that differs among them gets a delta from each of
// its contents (versions that share one share its delta), each of which makes the new file; a
// file some version lacks goes whole; a name gone in the new version is deleted where it is any
// of their contents; a file each version has as the new one has it is left out.
TEST_F(Versions, APatchFromSeveralVersionsTakesEachContentTheyHad) {
    const Bytes v1 = Records(20000, 51);
    Bytes v2 = v1, next = v1;
    // The flips build up: v2 has the one at 7000, and the new file has that one and another at
    // 15000. Each step of v1 to v2 to new is one byte, which makes the chain through v2 the cheap
    // way for v1.
    v2[7000] ^= 1;
    next[7000] ^= 1;
    next[15000] ^= 1;
    const Bytes config = Records(3000, 52), config4 = Cat({config, Records(20, 53)});
    for (const char* version : {"v1", "v2", "v3"}) {
        const bool first = std::string(version) == "v1";
        Write(version, "pack.dat", first ? v1 : v2);  // v2 and v3 alike
        Write(version, "config.dat", first ? config : config4);
        Write(version, "same.txt", Random(100, 54));
        Write(version, "gone.txt", first ? Random(30, 55) : Random(31, 56));
        // The file holds the version's number. v1 and v2 both say 1 and v3 says 3 with a line end,
        // so the listing further down must name two versions, \"1\" and \"3\", with the repeat and
        // the line end gone.
        Write(version, "list.mfm", std::string(version) == "v3" ? Bytes{'3', '\n'} : Bytes{'1'});
        if (!first) Write(version, "late.dat", Records(3000, 57));
    }
    Write("new", "pack.dat", next);
    Write("new", "config.dat", config4);
    Write("new", "same.txt", Random(100, 54));
    Write("new", "late.dat", Records(3000, 57));
    Write("new", "list.mfm", {'4'});
    mkpayload::DiffStats stats;
    ASSERT_TRUE(
        mkpayload::Diff({Dir("v1"), Dir("v2"), Dir("v3")}, Dir("new"), Patch(), {}, nullptr, &stats)
            .ok);
    std::vector<uint8_t> image;
    ASSERT_TRUE(mkpayload::ReadPayload(Patch(), &image).ok);
    mkpayload::Manifest m;
    ASSERT_TRUE(mkpayload::Describe(image, "", &m).ok);
    EXPECT_EQ(Find(m, "same.txt"), nullptr);
    EXPECT_EQ(stats.unchanged, 1u);
    EXPECT_EQ(Find(m, "late.dat")->kind, "whole");  // v1 lacks it
    const auto* gone = Find(m, "gone.txt");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->kind, "deletion");
    // Three versions but two contents: v1's 30 bytes, and the 31 bytes that v2 and v3 share.
    EXPECT_EQ(gone->bases.size(), 2u);
    const auto* config1 = Find(m, "config.dat");  // changed since v1 only
    ASSERT_NE(config1, nullptr);
    EXPECT_EQ(config1->kind, "delta");
    ASSERT_EQ(config1->bases.size(), 1u);
    EXPECT_EQ(config1->bases[0].size, config.size());

    // Each base's deltas, taken from the image where its head says, make the new file from it:
    // v1's through v2's content (a chain: v1 to v2 is one byte changed, v1 to the new file two).
    const auto* pack = Find(m, "pack.dat");
    ASSERT_NE(pack, nullptr);
    ASSERT_EQ(pack->bases.size(), 2u);
    // Entries' data follow one another in the order of their records, with no offset stored here
    // to jump to. The cursor starts where the first data begins and must be moved past every
    // entry, also those the test does not look at.
    uint64_t cursor = se::MergeDataOffset(static_cast<uint32_t>(m.entries.size()));
    for (uint32_t i = 0; i < m.entries.size(); ++i) {
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), i);
        if (m.entries[i].name == "pack.dat") {
            se::PatchHead head;
            ASSERT_TRUE(se::ReadPatchHead(e, image.data() + cursor, e.sizeLow, &head));
            EXPECT_TRUE(head.kind == se::EntryKind::kDeltas ||
                        head.kind == se::EntryKind::kKindedDeltas);
            // The first base is v1's content and its delta makes base 1, which is v2's content;
            // only the second delta makes the new file.
            EXPECT_EQ(head.bases[0].makes, 1u);
            EXPECT_EQ(head.bases[1].makes, se::kNewFile);
            for (uint32_t b = 0; b < head.baseCount; ++b) {
                Bytes content = b == 0 ? v1 : v2;
                // Follows the chain as an installer would. From v1, link 0 turns the content into
                // v2's and link 1 turns that into the new file; from v2, link 1 alone is applied.
                // The walk ends because a link may make only a later base or the new file, a rule
                // the payload check enforces.
                for (uint32_t link = b; link != se::kNewFile; link = head.bases[link].makes) {
                    EXPECT_EQ(head.bases[link].size, content.size());
                    EXPECT_LT(head.bases[link].deltaLength, 200u);
                    // The offset in the head counts from the start of this entry's data, not of
                    // the image, so the cursor has to be added.
                    const uint8_t* delta = image.data() + cursor + head.bases[link].deltaOffset;
                    Decoded made = Decode(Bytes(delta, delta + head.bases[link].deltaLength),
                                          content, head.bases[link].deltaKind);
                    ASSERT_EQ(made.result, se::DeltaResult::kOk);
                    content = std::move(made.target);
                }
                EXPECT_TRUE(content == next) << b;
            }
        }
        cursor += e.sizeLow;
    }

    // On the command line: the folders oldest first, the versions each had in the listing.
    const std::string out = root_ + "/out.txt";
    const std::string tool = MKPAYLOAD_PATH;
    // The shell's && makes the result nonzero when either command fails. The last folder given is
    // the new version and those before it are old ones; the patch made above is written over.
    ASSERT_EQ(std::system((tool + " diff " + Dir("v1") + " " + Dir("v2") + " " + Dir("v3") + " " +
                           Dir("new") + " -o " + Patch() + " >/dev/null && " + tool +
                           " list --json " + Patch() + " >" + out)
                              .c_str()),
              0);
    std::ifstream listed(out);
    const std::string json((std::istreambuf_iterator<char>(listed)), {});
    EXPECT_NE(json.find("\"baseVersions\": [\"1\", \"3\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"bases\": [{\"size\": " + std::to_string(v1.size()) + ", \"sha256\": \""),
              std::string::npos)
        << json;  // Each delta names its kind.
    EXPECT_TRUE(json.find("\"deltaKind\": \"vcdiff\"") != std::string::npos ||
                json.find("\"deltaKind\": \"difference\"") != std::string::npos)
        << json;
}

// A folder renamed and a file copied: each file of the new folder is a delta against the file it
// was (read at its old name, which the patch deletes), a file close to its old self too; the copy
// a delta against the file it copies, which the patch names as a base and leaves as it is. The
// patch stays a few KB where the files are 600 KB.
TEST_F(Versions, MovedAndCopiedFilesAreDeltasAgainstTheirOldNames) {
    // Each panel has its own seed, so no two share content and each new file can match only the
    // one it came from. Together they hold 614400 bytes.
    for (int n = 0; n < 20; ++n) {
        const Bytes panel = Random(30 << 10, 60 + n);
        Bytes moved = panel;
        if (n == 3) moved[100] ^= 1;  // changed as it moved
        Write("old", "data/ui/panel" + std::to_string(n) + ".png", panel);
        Write("new", "data/interface/panel" + std::to_string(n) + ".png", moved);
    }
    const Bytes original = Random(40 << 10, 90);
    Write("old", "orig.dat", original);
    Write("new", "orig.dat", original);
    Write("new", "copy/orig.dat", original);
    const mkpayload::Manifest m = Diff(false);
    uint64_t carried = 0;
    for (const auto& e : m.entries) carried += e.stored;
    // The limit covers 42 entries: 20 deltas for the moved panels, 20 deletions of their old
    // names, the copy's delta and the base it names. That leaves about 119 bytes for each, so not
    // even one panel could be carried whole.
    EXPECT_LT(carried, 5000u);
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "panel" + std::to_string(n) + ".png";
        const auto* moved = Find(m, "data\\interface\\" + name);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->kind, "delta");
        ASSERT_EQ(moved->bases.size(), 1u);
        EXPECT_EQ(moved->bases[0].from, "data\\ui\\" + name);
        ASSERT_NE(Find(m, "data\\ui\\" + name), nullptr);
        EXPECT_EQ(Find(m, "data\\ui\\" + name)->kind, "deletion");
    }
    const auto* copy = Find(m, "copy\\orig.dat");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->bases.size(), 1u);
    EXPECT_EQ(copy->bases[0].from, "orig.dat");
    // This file is the same in both versions and would normally be left out of the patch. It has
    // an entry just because the copy's delta reads it.
    ASSERT_NE(Find(m, "orig.dat"), nullptr);
    EXPECT_EQ(Find(m, "orig.dat")->kind, "base");
    // The 20 panels under their new names and the copy; the deletions do not count either.
    EXPECT_EQ(mkpayload::InstalledNames(m).size(), 21u);  // the base is not installed
}

// Files are diffed on several threads, the largest first; the patch is the same bytes whatever
// their number.
TEST_F(Versions, ThePatchIsTheSameWhateverTheNumberOfThreads) {
    // The files run from 1000 to 5900 records, so they take different times to diff and, with
    // several threads, may well finish in another order than their names. The patch must not show
    // that order.
    for (uint32_t n = 0; n < 8; ++n) {
        WriteBothVersions("data/pack" + std::to_string(n) + ".dat", Records(1000 + 700 * n, 70 + n),
                          500 + n);
    }
    Write("new", "added.txt", Random(500, 80));
    Write("old", "gone.txt", Random(500, 81));
    std::string first;
    for (const unsigned threads : {1u, 3u, 8u}) {
        mkpayload::DiffOptions options;
        options.pack.threads = threads;
        const std::string out = Patch() + std::to_string(threads);
        ASSERT_TRUE(mkpayload::Diff({Dir("old")}, Dir("new"), out, options).ok);
        std::ifstream in(out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The run with one thread sets the bytes the others are held to. An empty string can stand
        // for no run yet, as a patch that was written has at least some bytes.
        if (first.empty()) {
            first = bytes;
        } else {
            EXPECT_TRUE(bytes == first) << threads << " threads";
        }
    }
}

// Every delta is decoded by the installer's decoder before the patch is written: an encoder that
// made a wrong delta (a byte changed, a byte cut) fails the diff, naming the file, and writes
// nothing.
TEST_F(Versions, ADeltaThatDoesNotRebuildItsFileIsCaughtBeforeAnythingIsWritten) {
    WriteBothVersions("pack.dat", Records(20000, 41), 100);
    const struct {
        const char* label;
        void (*alter)(std::vector<uint8_t>& delta);
    } faults[] = {
        {"a byte of the last window changed", [](std::vector<uint8_t>& d) { d.back() ^= 1; }},
        {"the last byte cut", [](std::vector<uint8_t>& d) { d.pop_back(); }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.label);
        mkpayload::DiffOptions options;
        // The function is applied to the delta before the differ checks it and so plays the part
        // of a faulty encoder. Both alterations need a delta of at least one byte.
        options.alterDelta = fault.alter;
        const mkpayload::Outcome made = mkpayload::Diff({Dir("old")}, Dir("new"), Patch(), options);
        EXPECT_FALSE(made.ok);
        EXPECT_NE(made.message.find("pack.dat: the delta made for it does not rebuild it"),
                  std::string::npos)
            << made.message;
        // Nothing may be left under the final name or under the temporary one.
        EXPECT_FALSE(fs::exists(Patch()));
        EXPECT_FALSE(fs::exists(Patch() + ".partial"));
    }
    // The same folders without the alteration give a patch, which shows that the failures above
    // came from the altered delta and not from the files.
    mkpayload::DiffOptions untouched;
    EXPECT_TRUE(mkpayload::Diff({Dir("old")}, Dir("new"), Patch(), untouched).ok);
}

// A patch for players of another code page: what diff says names each file as its folder names
// it, not in the bytes the payload stores, in the terminal's charset: the one the locale names,
// UTF-8 when it names none.
TEST_F(Versions, TheReportNamesFilesAsTheFoldersNameThem) {
    Write("old", "\xEC\xA7\x80\xEB\x8F\x84.dat", Records(5000, 41));  // "지도.dat"
    // Ten records are added at the end, so the old part is 320000 bytes, the size the expected
    // lines show first. The two text files have different seeds, so the added one is not taken for
    // the deleted one renamed.
    Write("new", "\xEC\xA7\x80\xEB\x8F\x84.dat", Cat({Records(5000, 41), Records(10, 42)}));
    Write("old", "\xEC\x98\x9B.txt", Random(50, 43));  // "옛.txt", deleted
    Write("new", "\xEC\x83\x88.txt", Random(50, 44));  // "새.txt", added
    const struct {
        const char* locale;
        std::vector<std::string> lines;
    } cases[] = {
        {"C.UTF-8",
         {"delta   \xEC\xA7\x80\xEB\x8F\x84.dat  320000 bytes",
          "new     \xEC\x83\x88.txt  50 bytes", "delete  \xEC\x98\x9B.txt"}},
        {"C", {"delta   \xEC\xA7\x80\xEB\x8F\x84.dat  320000 bytes"}},
        {"ko_KR.EUC-KR",
         {"delta   \xC1\xF6\xB5\xB5.dat  320000 bytes", "new     \xBB\xF5.txt  50 bytes",
          "delete  \xBF\xBE.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string out = root_ + "/out.txt";
        // LC_ALL outranks the other locale variables, and unsetting those keeps the machine's own
        // settings out of the test. The payload's code page is the same in every case, so a name
        // that comes out in UTF-8 shows that the report follows the terminal and not the stored
        // bytes.
        ASSERT_EQ(std::system((std::string("env -u LANG -u LC_CTYPE LC_ALL=") + c.locale + " " +
                               MKPAYLOAD_PATH + " diff " + Dir("old") + " " + Dir("new") + " -o " +
                               Patch() + " --codepage CP949 >" + out + " 2>/dev/null")
                                  .c_str()),
                  0);
        std::ifstream said(out);
        const std::string text((std::istreambuf_iterator<char>(said)), {});
        for (const std::string& line : c.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
}

TEST_F(Versions, TheCommandLineWritesListsAndRefusesToUnpackAPatch) {
    Write("old", "a.dat", Records(5000, 31));
    // The new file is the old one with ten records added: 5010 times 64 is 320640 bytes, the
    // second size in the report.
    Write("new", "a.dat", Cat({Records(5000, 31), Records(10, 32)}));
    Write("old", "b.txt", Random(50, 33));
    const std::string tool = MKPAYLOAD_PATH;
    const std::string out = root_ + "/out.txt", err = root_ + "/err.txt";
    // A fixed time makes the listing predictable: 1000000000 seconds after the start of 1970 is
    // 2001-09-09 01:46:40 UTC, which the JSON must show as the created time of the delta's file.
    ASSERT_EQ(std::system((tool + " diff " + Dir("old") + " " + Dir("new") + " -o " + Patch() +
                           " --level 9 --time 1000000000 >" + out + " 2>" + err)
                              .c_str()),
              0);
    std::ifstream said(out);
    const std::string text((std::istreambuf_iterator<char>(said)), {});
    EXPECT_NE(text.find("delta   a.dat  320000 bytes -> 320640 bytes, delta "), std::string::npos)
        << text;
    EXPECT_NE(text.find("delete  b.txt"), std::string::npos) << text;
    EXPECT_NE(text.find("patch of 1 deltas, 0 whole files, 1 deletions (0 files unchanged)"),
              std::string::npos)
        << text;
    ASSERT_EQ(std::system((tool + " list --json " + Patch() + " >" + out + " 2>" + err).c_str()),
              0);
    std::ifstream listed(out);
    const std::string json((std::istreambuf_iterator<char>(listed)), {});
    EXPECT_NE(json.find("\"kind\": \"delta\", \"size\": 320640, \"created\": "
                        "\"2001-09-09T01:46:40.0000000Z\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"baseSize\": 320000, \"baseSha256\": \""), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind\": \"deletion\", \"size\": 50"), std::string::npos) << json;
    EXPECT_NE(json.find("\"patch\": true"), std::string::npos) << json;
    // A patch holds deltas and deletions, not complete files, so unpack has to fail instead of
    // writing out something that looks like a game.
    EXPECT_NE(std::system((tool + " unpack " + Patch() + " -o " + root_ + "/u 2>" + err).c_str()),
              0);
    // A diff needs at least one old folder and the new one; with a single folder the command must
    // fail.
    EXPECT_NE(std::system((tool + " diff " + Dir("old") + " -o " + Patch() + " 2>" + err).c_str()),
              0);
    // Everything else on this command line is valid, so the failure can come only from the value
    // given to --fallback.
    EXPECT_NE(std::system((tool + " diff " + Dir("old") + " " + Dir("new") + " -o " + Patch() +
                           " --fallback half 2>" + err)
                              .c_str()),
              0);
}

}  // namespace
