// The LZ coder of the coded difference delta: every kind of block codes and decodes back exactly,
// at both levels, taking every coded byte; a damaged or cut block is refused.
#include "payload/lz_coder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/common/case_label.h"
#include "tests/common/code_like.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// A piece of 300 random bytes, then six more (`same`: the same piece, else each a fresh one) at
// every distance class, near and far (past 2^14, 2^20, 2^22), each followed by 40 bytes of what
// came before it (a repeat of the last distance).
Bytes Repeats(bool same) {
    const Bytes piece = Random(300, 2);
    Bytes out = piece;
    for (const size_t gap : {0u, 5u, 100u, 20000u, 1u << 20, 5u << 20}) {
        const Bytes filler(gap, static_cast<uint8_t>(0x20 + gap % 7));
        const Bytes next = same ? piece : Random(300, static_cast<uint32_t>(gap + 3));
        out.insert(out.end(), filler.begin(), filler.end());
        out.insert(out.end(), next.begin(), next.end());
        out.insert(out.end(), filler.begin(), filler.begin() + std::min<size_t>(gap, 40));
    }
    return out;
}

struct Block {
    const char* label;
    Bytes (*make)();
};
SE_PRINT_CASE_AS_LABEL(Block)

const Block kBlocks[] = {
    {"empty", [] { return Bytes{}; }},
    {"one_byte", [] { return Bytes{0x5A}; }},
    {"one_byte_repeated_past_the_longest_match", [] { return Bytes(100000, 0); }},
    {"random", [] { return Random(70000, 1); }},
    {"text",
     [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "entry " + std::to_string(i * 7 % 1000) + " of data\n";
         return Bytes(s.begin(), s.end());
     }},
    {"repeats_near_and_far", [] { return Repeats(true); }},
    {"code",
     [] {
         const testdata::Program p = testdata::MakeProgram(600, 3);
         std::vector<size_t> order(p.bodies.size());
         for (size_t f = 0; f < order.size(); ++f) order[f] = f;
         return testdata::Link(p, order);
     }},
};

struct Reader {
    const Bytes* coded;
    size_t at = 0;
};

bool Decode(const Bytes& coded, size_t size, Bytes* out, size_t* taken = nullptr) {
    Reader r{&coded};
    se::LzSource source;
    source.context = &r;
    source.byte = [](void* c, uint8_t* b) {
        auto& r = *static_cast<Reader*>(c);
        if (r.at == r.coded->size()) return false;
        *b = (*r.coded)[r.at++];
        return true;
    };
    out->assign(size, 0xCC);
    const bool ok = se::LzDecode(source, out->data(), size);
    if (taken != nullptr) *taken = r.at;
    return ok;
}

unsigned long Deflated(const Bytes& b) {
    Bytes out(compressBound(b.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, b.data(), b.size(), 9);
    return n;
}

class LzRoundTrip : public testing::TestWithParam<Block> {};

TEST_P(LzRoundTrip, DecodesExactlyTakingEveryCodedByteAndCodesNoWorseThanDeflate) {
    const Bytes data = GetParam().make();
    for (const int level : {1, 9}) {
        SCOPED_TRACE(level);
        Bytes coded, back;
        se::LzEncode(data.data(), data.size(), coded, level);
        size_t taken = 0;
        ASSERT_TRUE(Decode(coded, data.size(), &back, &taken));
        EXPECT_TRUE(back == data);
        EXPECT_EQ(taken, coded.size());
        // Never far above what deflate makes of the same bytes (random bytes: 1.5% more, what
        // adaptive probabilities cost where there is nothing to learn).
        EXPECT_LE(coded.size(), Deflated(data) + Deflated(data) / 50 + 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, LzRoundTrip, testing::ValuesIn(kBlocks), testdata::ByLabel());

TEST(LzCoder, CodesRepeatedCodeFarSmallerThanDeflate) {
    const Bytes code = kBlocks[6].make();
    Bytes twice = code;  // the same code again past deflate's 32 KiB window
    twice.insert(twice.end(), code.begin(), code.end());
    Bytes coded;
    se::LzEncode(twice.data(), twice.size(), coded);
    EXPECT_LT(coded.size() * 10, Deflated(twice) * 6);

    // The same piece seven times, up to 5 MiB apart: coded once, then as matches; against seven
    // pieces that differ, each nearly 300 bytes smaller.
    Bytes fresh;
    coded.clear();
    const Bytes same = Repeats(true), others = Repeats(false);
    se::LzEncode(same.data(), same.size(), coded);
    se::LzEncode(others.data(), others.size(), fresh);
    EXPECT_LT(coded.size() + 6 * 280, fresh.size());
}

TEST(LzCoder, RefusesADamagedOrCutBlock) {
    const Bytes data = kBlocks[5].make();
    Bytes coded, back;
    se::LzEncode(data.data(), data.size(), coded);
    ASSERT_TRUE(Decode(coded, data.size(), &back));

    Bytes badStart = coded;  // the coder's first byte is always 0
    badStart[0] = 1;
    EXPECT_FALSE(Decode(badStart, data.size(), &back));
    for (const size_t cut : {size_t{0}, size_t{3}, coded.size() / 2, coded.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(Decode(Bytes(coded.begin(), coded.begin() + cut), data.size(), &back));
    }
    // Asked for more than it holds: its bytes run out; for less: a match runs past the end or
    // the coder does not end where its bytes do.
    EXPECT_FALSE(Decode(coded, data.size() + 1, &back));
    EXPECT_FALSE(Decode(coded, data.size() - 100, &back));

    // A byte changed anywhere: refused, or (the range coder cannot always tell) other bytes; the
    // decoder never writes past the block (the sanitizer tree watches) nor takes more than given.
    int refused = 0, tries = 0;
    for (size_t at = 1; at < coded.size(); at += coded.size() / 97 + 1, ++tries) {
        Bytes flipped = coded;
        flipped[at] ^= 0x10;
        size_t taken = 0;
        const bool ok = Decode(flipped, data.size(), &back, &taken);
        if (!ok) ++refused;
        EXPECT_LE(taken, flipped.size());
        if (ok && back == data) ADD_FAILURE() << "a changed byte at " << at << " was taken";
    }
    EXPECT_GT(refused * 10, tries * 9);
}

}  // namespace
