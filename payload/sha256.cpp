/*
 * Computes SHA-256 over data given in parts of any size. Update gathers bytes into 64-byte blocks
 * and passes them to the block function chosen when the object was made; Finish sends the padding
 * and the bit length through Update too, then writes the state out big-endian. The block function
 * is either plain C++ or, on x86, one built on the SHA instructions and picked after asking the
 * processor. Both take and leave the state as the words a to h, so they are interchangeable.
 */
#include "payload/sha256.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define SE_SHA_INSTRUCTIONS 1
#endif

namespace se {
namespace {

// Aligned to 16 bytes because FourRounds reads four constants at once with an aligned load.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must be 1 to 31, since a shift by 32 is undefined.
inline uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlock(uint32_t (&state)[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
               uint32_t{p[4 * i + 2]} << 8 | p[4 * i + 3];
    }
    // Each further word is built from four earlier ones, so they must be made in order. The sums
    // wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) +
                            ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 =
            (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The words move down one place, from h to a so that each is copied before it is
        // overwritten; t1 and t2 already hold what is needed of the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef SE_SHA_INSTRUCTIONS
#define SE_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#if defined(__i386__)
// A 32-bit Windows thread's stack is aligned to 4 bytes only; the 16-byte values this code spills
// to the stack need it realigned on the way in.
#define SE_SHA_ENTRY SE_SHA_TARGET __attribute__((force_align_arg_pointer))
#else
#define SE_SHA_ENTRY SE_SHA_TARGET
#endif

// Four rounds: the message words `words` (lanes 0 to 3) with their constants, two rounds per
// instruction. The state is held as ABEF and CDGH, the order the instructions take.
SE_SHA_TARGET __attribute__((always_inline)) inline void FourRounds(__m128i& abef, __m128i& cdgh,
                                                                    __m128i words, int group) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group));
    __m128i message = _mm_add_epi32(words, k);
    // Two rounds turn the old ABEF into the new CDGH, so the result goes into cdgh and the two
    // variables swap roles; the second call swaps them back. The instruction reads only the low
    // two message lanes, hence the shuffle that brings the upper two down.
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
    message = _mm_shuffle_epi32(message, 0x0E);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
}

SE_SHA_ENTRY void InstructionBlocks(uint32_t (&state)[8], const uint8_t* p, size_t count) {
    // Each 32-bit word of the block is big-endian.
    const __m128i bigEndian = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The names read from the highest lane to the lowest: state[0], which is a, sits in the lowest
    // lane of dcba. The shuffles and the two merges below regroup the words into ABEF and CDGH.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        // w[i] holds the message words 4i to 4i+3 of the last four groups, w[i % 4].
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                                    bigEndian);
            FourRounds(abef, cdgh, w[i], i);
        }
        // The oldest group is replaced by the new one. For i = 4, w[0] to w[3] hold words 0 to 15:
        // msg1 adds s0 of words 1 to 4 to words 0 to 3, the alignr picks words 9 to 12, and msg2
        // adds s1 of words 14 and 15 and then of the new 16 and 17.
        for (int i = 4; i < 16; ++i) {
            // w[t] = w[t-16] + s0(w[t-15]) + w[t-7] + s1(w[t-2]), four at a time.
            __m128i next = _mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]);
            next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4));
            w[i % 4] = _mm_sha256msg2_epu32(next, w[(i + 3) % 4]);
            FourRounds(abef, cdgh, w[i % 4], i);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the regrouping, so that the state is stored as a to h again.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Asks for the three features InstructionBlocks is compiled for; without them its instructions
// would fault. A processor that does not offer one of the cpuid leaves counts as having none.
bool HasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse && (b & bit_SHA) != 0;
}
#endif

}  // namespace

void PortableSha256Blocks(uint32_t (&state)[8], const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) PortableBlock(state, blocks);
}

Sha256Blocks ProcessorSha256Blocks() {
#ifdef SE_SHA_INSTRUCTIONS
    // Static, so the processor is asked on the first call only.
    static const bool has = HasShaInstructions();
    if (has) return InstructionBlocks;
#endif
    return nullptr;
}

Sha256::Sha256()
    : Sha256(ProcessorSha256Blocks() ? ProcessorSha256Blocks() : PortableSha256Blocks) {}

// `blocks` must not be null, as Update calls it unchecked; ProcessorSha256Blocks can return null,
// which is why the default constructor has a fallback.
Sha256::Sha256(Sha256Blocks blocks)
    : blocks_(blocks), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Update(const void* data, size_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    length_ += size;
    if (buffered_ > 0) {
        // Tops up a block left open by an earlier call. With 60 bytes buffered and 100 given, 4
        // complete that block, 64 are compressed straight from the input and 32 stay in the
        // buffer. Between calls buffered_ is thus 0 to 63.
        const size_t n = size < 64 - buffered_ ? size : 64 - buffered_;
        std::memcpy(buffer_ + buffered_, p, n);
        buffered_ += n;
        p += n;
        size -= n;
        if (buffered_ < 64) return;
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    if (size >= 64) {
        blocks_(state_, p, size / 64);
        p += size - size % 64;
        size %= 64;
    }
    if (size > 0) std::memcpy(buffer_, p, size);
    buffered_ = size;
}

void Sha256::Finish(uint8_t (&digest)[kSha256Size]) {
    // Taken before the padding, because Update adds that to length_ as well.
    const uint64_t bits = length_ * 8;
    static const uint8_t kPad[64] = {0x80};
    // Pads to 56 bytes in a block, leaving 8 for the length. 3 buffered bytes get 53; 60 leave no
    // room, so they get 60 and the length ends a second block. At least one byte, the 0x80, is
    // added.
    Update(kPad, buffered_ < 56 ? 56 - buffered_ : 120 - buffered_);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update(tail, sizeof tail);
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
    }
}

void Sha256Hex(const uint8_t* digest, char (&hex)[2 * kSha256Size + 1]) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < kSha256Size; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[2 * kSha256Size] = '\0';
}

void Sha256HexOf(const void* data, size_t size, char (&hex)[2 * kSha256Size + 1]) {
    Sha256 sha;
    sha.Update(data, size);
    uint8_t digest[kSha256Size];
    sha.Finish(digest);
    Sha256Hex(digest, hex);
}

}  // namespace se
