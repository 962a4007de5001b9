// The delta decoders against deltas written here instruction by instruction (VCDIFF) and step by
// step (the difference delta): each instruction kind, address mode and step rebuilds what it
// says, and a table of damaged deltas of each kind is refused, with nothing written for the
// window that is wrong.
#include "payload/vcdiff.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "payload/delta.h"
#include "payload/difference_delta.h"
#include "payload/lz_coder.h"
#include "payload/lz_delta.h"
#include "tests/common/case_label.h"

namespace {

std::string Varint(uint64_t v) {
    std::string out(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return out;
}

// The default code table's single instructions (RFC 3284, 5.6).
std::string Add(const std::string& bytes, std::string& data) {
    data += bytes;
    return bytes.size() <= 17 ? std::string(1, static_cast<char>(1 + bytes.size()))
                              : std::string(1, '\x01') + Varint(bytes.size());
}
std::string RunOf(size_t size, char byte, std::string& data) {
    data += byte;
    return std::string(1, '\x00') + Varint(size);
}
// A COPY of `size` bytes in address mode `mode`, its address written as `address` (a varint for
// SELF, HERE and the near modes, one byte for the same modes).
std::string Copy(int mode, uint64_t size, const std::string& address, std::string& addr) {
    addr += address;
    const int first = 19 + 16 * mode;
    return size >= 4 && size <= 18 ? std::string(1, static_cast<char>(first + size - 3))
                                   : std::string(1, static_cast<char>(first)) + Varint(size);
}

struct Window {
    bool source = false;
    uint64_t segmentLength = 0, segmentAt = 0;
    uint64_t targetLength = 0;
    std::string data, inst, addr;
    bool adler = false;
    std::string target;  // for the checksum
    uint8_t indicatorExtra = 0;
    int64_t lengthSkew = 0;  // added to the delta encoding's length
};

std::string Bytes(const Window& w) {
    std::string out(1,
                    static_cast<char>((w.source ? 1 : 0) | (w.adler ? 4 : 0) | w.indicatorExtra));
    if (w.source) out += Varint(w.segmentLength) + Varint(w.segmentAt);
    std::string encoding = Varint(w.targetLength) + std::string(1, '\0') + Varint(w.data.size()) +
                           Varint(w.inst.size()) + Varint(w.addr.size());
    if (w.adler) {
        const uLong sum =
            adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(w.target.data()),
                    static_cast<uInt>(w.target.size()));
        for (int shift = 24; shift >= 0; shift -= 8) encoding += static_cast<char>(sum >> shift);
    }
    encoding += w.data + w.inst + w.addr;
    return out + Varint(encoding.size() + w.lengthSkew) + encoding;
}

std::string Delta(const std::vector<Window>& windows, uint8_t indicator = 0,
                  const std::string& application = "") {
    std::string out = std::string("\xD6\xC3\xC4\x00", 4) + static_cast<char>(indicator);
    if (indicator & 4) out += Varint(application.size()) + application;
    for (const Window& w : windows) out += Bytes(w);
    return out;
}

struct Io {
    std::string delta;
    size_t at = 0;
    std::string base, target;
    size_t chunk = 7;  // the delta comes in small reads
    uint64_t targetSize = UINT64_MAX;
    size_t cancelFrom = SIZE_MAX;  // a close is asked for once the target is this long
    se::DeltaKind kind = se::DeltaKind::kVcdiff;
};

se::DeltaResult Decode(Io& io) {
    se::DeltaIo d;
    d.context = &io;
    d.readDelta = [](void* c, uint8_t* out, size_t size) -> long {
        Io& io = *static_cast<Io*>(c);
        const size_t n = std::min({size, io.chunk, io.delta.size() - io.at});
        std::memcpy(out, io.delta.data() + io.at, n);
        io.at += n;
        return static_cast<long>(n);
    };
    d.readBase = [](void* c, uint64_t offset, uint8_t* out, size_t size) {
        const Io& io = *static_cast<Io*>(c);
        if (offset > io.base.size() || size > io.base.size() - offset) return false;
        std::memcpy(out, io.base.data() + offset, size);
        return true;
    };
    d.baseSize = 0;
    d.writeTarget = [](void* c, const uint8_t* data, size_t size) {
        static_cast<Io*>(c)->target.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    d.baseSize = io.base.size();
    d.targetSize = io.targetSize;
    d.cancelled = [](void* c) {
        const Io& io = *static_cast<Io*>(c);
        return io.target.size() >= io.cancelFrom;
    };
    return se::DecodeDeltaOf(io.kind, d);
}

TEST(Delta, EachInstructionAndAddressModeRebuildsItsBytes) {
    Io io;
    io.base = "0123456789ABCDEFGHIJ";
    // Window 1, against base[4..20): SELF copy, an add, a HERE copy overlapping what it makes, a
    // run, a near copy (the slot of the first copy) and a same copy.
    Window w1;
    w1.source = true;
    w1.segmentAt = 4;
    w1.segmentLength = 16;                                   // "456789ABCDEFGHIJ"
    w1.inst += Copy(0, 6, Varint(2), w1.addr);               // "6789AB"
    w1.inst += Add("xy", w1.data);                           // "xy"
    w1.inst += Copy(1, 7, Varint(2), w1.addr);               // here = 16 + 8, address 22: "xyxyxyx"
    w1.inst += RunOf(5, 'z', w1.data);                       // "zzzzz"
    w1.inst += Copy(2, 4, Varint(1), w1.addr);               // near[0] = 2, + 1 = 3: "789A"
    w1.inst += Copy(6, 4, std::string(1, '\x03'), w1.addr);  // same[3] = 3: "789A"
    const std::string t1 = "6789ABxyxyxyxyxzzzzz789A789A";
    w1.targetLength = t1.size();
    w1.adler = true;
    w1.target = t1;
    // Window 2, no source: an add of more than 17 bytes (its size in the instructions), then a
    // copy from its own target in SELF mode with an explicit size.
    Window w2;
    const std::string long_add = "abcdefghijklmnopqrstuvwxyz";
    w2.inst += Add(long_add, w2.data);
    w2.inst += Copy(0, 30, Varint(0), w2.addr);
    const std::string t2 = long_add + long_add.substr(0, 26) + "abcd";
    w2.targetLength = t2.size();
    io.delta = Delta({w1, w2}, 4, "xdelta3 application header");
    ASSERT_EQ(Decode(io), se::DeltaResult::kOk);
    EXPECT_EQ(io.target, t1 + t2);

    Io empty;
    empty.delta = Delta({});
    EXPECT_EQ(Decode(empty), se::DeltaResult::kOk);
    EXPECT_EQ(empty.target, "");
}

struct Damaged {
    const char* label;
    std::string delta;
    se::DeltaResult result;
    std::string written;  // what the windows before the damaged one wrote
    se::DeltaKind kind = se::DeltaKind::kVcdiff;
};
SE_PRINT_CASE_AS_LABEL(Damaged)

Window Good() {
    Window w;
    w.inst += Add("good", w.data);
    w.targetLength = 4;
    return w;
}
Window With(void (*change)(Window&)) {
    Window w = Good();
    change(w);
    return w;
}
Window SourceCopy(uint64_t segmentAt, uint64_t segmentLength, uint64_t address, uint64_t size) {
    Window w;
    w.source = true;
    w.segmentAt = segmentAt;
    w.segmentLength = segmentLength;
    w.inst += Copy(0, size, Varint(address), w.addr);
    w.targetLength = size;
    return w;
}

// A delta is held to the size it declares for its file: a window that would go past it is damaged
// data, refused before a byte of it is written (a hostile delta cannot fill the disk). A close
// asked for between two windows stops the decoding there.
TEST(Delta, MakesNoMoreThanItsDeclaredSizeAndHearsACloseBetweenWindows) {
    Io io;
    io.delta = Delta({Good(), Good(), Good()});
    io.targetSize = 8;
    EXPECT_EQ(Decode(io), se::DeltaResult::kDamaged);
    EXPECT_EQ(io.target, "goodgood");

    Io exact;
    exact.delta = io.delta;
    exact.targetSize = 12;
    EXPECT_EQ(Decode(exact), se::DeltaResult::kOk);
    EXPECT_EQ(exact.target, "goodgoodgood");

    Io closed;
    closed.delta = io.delta;
    closed.cancelFrom = 4;
    EXPECT_EQ(Decode(closed), se::DeltaResult::kCancelled);
    EXPECT_EQ(closed.target, "good");
}

class DeltaDamage : public ::testing::TestWithParam<Damaged> {};

TEST_P(DeltaDamage, IsRefusedAndItsWindowNotWritten) {
    const Damaged& c = GetParam();
    Io io;
    io.kind = c.kind;
    io.base = "0123456789";
    io.delta = c.delta;
    EXPECT_EQ(Decode(io), c.result);
    EXPECT_EQ(io.target, c.written);
}

const std::string kGood = Delta({Good()});

INSTANTIATE_TEST_SUITE_P(
    Deltas, DeltaDamage,
    ::testing::Values(
        Damaged{"not_vcdiff", "PK\x03\x04 plain", se::DeltaResult::kDamaged, ""},
        Damaged{"header_cut", kGood.substr(0, 3), se::DeltaResult::kDamaged, ""},
        Damaged{"secondary_compression", Delta({Good()}, 1), se::DeltaResult::kDamaged, ""},
        Damaged{"own_code_table", Delta({Good()}, 2), se::DeltaResult::kDamaged, ""},
        Damaged{"window_cut_short", kGood.substr(0, kGood.size() - 2), se::DeltaResult::kDamaged,
                ""},
        Damaged{"a_second_window_cut_short", kGood + Bytes(Good()).substr(0, 5),
                se::DeltaResult::kDamaged, "good"},
        Damaged{"source_from_the_target", Delta({With([](Window& w) { w.indicatorExtra = 2; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"unknown_window_bits", Delta({With([](Window& w) { w.indicatorExtra = 8; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"encoding_length_wrong", Delta({With([](Window& w) { w.lengthSkew = 1; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"target_larger_than_the_limit",
                Delta({With([](Window& w) { w.targetLength = se::kMaxDeltaWindow + 1; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"instructions_make_less_than_the_target",
                Delta({With([](Window& w) { w.targetLength = 5; })}), se::DeltaResult::kDamaged,
                ""},
        Damaged{"an_add_past_the_target", Delta({With([](Window& w) { w.targetLength = 3; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"an_add_past_its_data", Delta({With([](Window& w) { w.data = "go"; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"data_left_over", Delta({With([](Window& w) { w.data += "!"; })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"an_instruction_size_cut",
                Delta({With([](Window& w) { w.inst = std::string(1, '\x01'); })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"a_segment_past_the_base", Delta({SourceCopy(8, 4, 0, 4)}),
                se::DeltaResult::kBaseFailed, ""},
        Damaged{"a_copy_at_or_past_here", Delta({SourceCopy(0, 4, 4, 4)}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"checksum_does_not_match", Delta({With([](Window& w) {
                    w.adler = true;
                    w.target = "gooD";
                })}),
                se::DeltaResult::kDamaged, ""},
        Damaged{"varint_past_64_bits",
                std::string("\xD6\xC3\xC4\x00\x00\x00", 6) + std::string(10, '\xFF') + '\x01',
                se::DeltaResult::kDamaged, ""}),
    testdata::ByLabel());

// A difference delta's window: its steps (a move in the base, bytes from it, whole bytes), its
// differences as runs, its whole bytes.
struct Step {
    int64_t seek;
    uint64_t copy, whole;
};
struct DifferenceWindow {
    std::vector<Step> steps;
    std::string runs, extra;
    int64_t targetSkew = 0;  // added to the target length the steps make
    // A coded difference delta's: bytes after the coded sections, counted in their length, and a
    // change to the length declared.
    std::string codedTail;
    int64_t codedLengthSkew = 0;
};

std::string Runs(uint64_t zeros, const std::string& carried) {
    return Varint(zeros) + Varint(carried.size()) + carried;
}

// The window's sections LZ-coded, as a coded difference delta carries them: the coded length,
// then the coded bytes.
std::string CodedSections(const std::string& sections, const DifferenceWindow& w) {
    std::vector<uint8_t> coded;
    se::LzEncode(reinterpret_cast<const uint8_t*>(sections.data()), sections.size(), coded);
    const std::string bytes = std::string(coded.begin(), coded.end()) + w.codedTail;
    return Varint(bytes.size() + w.codedLengthSkew) + bytes;
}

std::string DifferenceDelta(const std::vector<DifferenceWindow>& windows, bool coded = false) {
    std::string out = coded ? "SEDZ" : "SEDF";
    for (const DifferenceWindow& w : windows) {
        std::string control;
        uint64_t made = 0;
        for (const Step& s : w.steps) {
            control +=
                Varint(s.seek < 0 ? (uint64_t(-(s.seek + 1)) << 1) | 1 : uint64_t(s.seek) << 1);
            control += Varint(s.copy) + Varint(s.whole);
            made += s.copy + s.whole;
        }
        out += Varint(made + w.targetSkew) + Varint(control.size()) + Varint(w.runs.size()) +
               Varint(w.extra.size());
        const std::string sections = control + w.runs + w.extra;
        out += coded ? CodedSections(sections, w) : sections;
    }
    return out;
}

// base "0123456789": "4578" (4567, the last two each one more), "xy", then "012" from 8 back.
DifferenceWindow GoodSteps() {
    return {{{4, 4, 2}, {-8, 3, 0}}, Runs(2, "\x01\x01") + Runs(3, ""), "xy"};
}
DifferenceWindow Steps(void (*change)(DifferenceWindow&)) {
    DifferenceWindow w = GoodSteps();
    change(w);
    return w;
}

// Both difference kinds: the sections as they are, and LZ-coded.
class DifferenceKinds : public ::testing::TestWithParam<bool> {};

TEST_P(DifferenceKinds, EachStepTakesItsBytesAndTheirDifferencesFromItsPlace) {
    const bool coded = GetParam();
    const se::DeltaKind kind = coded ? se::DeltaKind::kCodedDifference : se::DeltaKind::kDifference;
    Io io;
    io.kind = kind;
    io.base = "0123456789";
    // Window 2 goes on from where window 1 left the place (3): 7 on, "9" plus 0x28 is 'a', then
    // whole bytes only, then bytes from the place it moved back to.
    const DifferenceWindow second{
        {{6, 1, 1}, {0, 0, 2}, {-10, 2, 0}}, Runs(0, "\x28") + Runs(2, ""), "!?."};
    io.delta = DifferenceDelta({GoodSteps(), second}, coded);
    ASSERT_EQ(Decode(io), se::DeltaResult::kOk);
    EXPECT_EQ(io.target, "4578xy012a!?.01");

    Io empty;
    empty.kind = kind;
    empty.delta = coded ? "SEDZ" : "SEDF";
    EXPECT_EQ(Decode(empty), se::DeltaResult::kOk);
    EXPECT_EQ(empty.target, "");

    Io capped;  // held to its declared size, and a close heard between windows
    capped.kind = kind;
    capped.base = io.base;
    capped.delta = DifferenceDelta({GoodSteps(), GoodSteps()}, coded);
    capped.targetSize = 12;
    EXPECT_EQ(Decode(capped), se::DeltaResult::kDamaged);
    EXPECT_EQ(capped.target, "4578xy012");
    capped.at = 0;
    capped.target.clear();
    capped.targetSize = UINT64_MAX;
    capped.cancelFrom = 9;
    EXPECT_EQ(Decode(capped), se::DeltaResult::kCancelled);
    EXPECT_EQ(capped.target, "4578xy012");
}

INSTANTIATE_TEST_SUITE_P(Both, DifferenceKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "coded" : "as_they_are"; });

// The damaged steps and sections of a window, alike in both kinds (for the coded kind the
// damage is in the sections the coded bytes decode to).
std::vector<Damaged> StepDamage(bool coded) {
    const se::DeltaKind kind = coded ? se::DeltaKind::kCodedDifference : se::DeltaKind::kDifference;
    const auto damaged = [&](const char* label, void (*change)(DifferenceWindow&)) {
        return Damaged{label, DifferenceDelta({Steps(change)}, coded), se::DeltaResult::kDamaged,
                       "", kind};
    };
    const std::string good = DifferenceDelta({GoodSteps()}, coded);
    return {
        Damaged{"window_cut_short", good.substr(0, good.size() - 1), se::DeltaResult::kDamaged, "",
                kind},
        Damaged{"a_second_window_cut_short", good + good.substr(4, 3), se::DeltaResult::kDamaged,
                "4578xy012", kind},
        damaged("a_step_that_makes_nothing",
                [](DifferenceWindow& w) {
                    w.steps.insert(w.steps.begin(), {0, 0, 0});
                }),
        damaged("steps_past_the_target", [](DifferenceWindow& w) { w.targetSkew = -1; }),
        damaged("steps_short_of_the_target", [](DifferenceWindow& w) { w.targetSkew = 1; }),
        damaged("a_move_before_the_base", [](DifferenceWindow& w) { w.steps[1].seek = -9; }),
        damaged("a_move_past_the_base", [](DifferenceWindow& w) { w.steps[0].seek = 11; }),
        damaged("bytes_past_the_base", [](DifferenceWindow& w) { w.steps[0].seek = 7; }),
        damaged("differences_short", [](DifferenceWindow& w) { w.runs = Runs(2, "\x01\x01"); }),
        damaged("differences_left_over", [](DifferenceWindow& w) { w.runs += Runs(1, ""); }),
        damaged("an_empty_run", [](DifferenceWindow& w) { w.runs = Runs(0, "") + w.runs; }),
        damaged("a_run_past_its_section",
                [](DifferenceWindow& w) { w.runs = Varint(2) + Varint(5) + "\x01\x01"; }),
        damaged("whole_bytes_left_over", [](DifferenceWindow& w) { w.extra += "z"; }),
    };
}

std::vector<Damaged> DamagedDifferenceDeltas() {
    constexpr se::DeltaKind kDifference = se::DeltaKind::kDifference;
    std::vector<Damaged> cases = {
        Damaged{"not_a_difference_delta", Delta({Good()}), se::DeltaResult::kDamaged, "",
                kDifference},
        Damaged{"a_coded_one", DifferenceDelta({GoodSteps()}, true), se::DeltaResult::kDamaged, "",
                kDifference},
        Damaged{"magic_cut", "SED", se::DeltaResult::kDamaged, "", kDifference},
        Damaged{"an_empty_window", "SEDF" + Varint(0) + Varint(0) + Varint(0) + Varint(0),
                se::DeltaResult::kDamaged, "", kDifference},
        Damaged{"target_larger_than_the_limit",
                "SEDF" + Varint(se::kMaxDifferenceWindow + 1) + Varint(0) + Varint(0) + Varint(0),
                se::DeltaResult::kDamaged, "", kDifference},
        Damaged{"sections_larger_than_the_limit",
                "SEDF" + Varint(1) + Varint(se::kMaxDifferenceSections) + Varint(1) + Varint(0),
                se::DeltaResult::kDamaged, "", kDifference},
        Damaged{"whole_bytes_longer_than_the_target",
                "SEDF" + Varint(1) + Varint(0) + Varint(0) + Varint(2) + "ab",
                se::DeltaResult::kDamaged, "", kDifference},
    };
    for (Damaged& d : StepDamage(false)) cases.push_back(std::move(d));
    return cases;
}

std::vector<Damaged> DamagedCodedDifferenceDeltas() {
    constexpr se::DeltaKind kCoded = se::DeltaKind::kCodedDifference;
    const auto damaged = [&](const char* label, void (*change)(DifferenceWindow&)) {
        return Damaged{label, DifferenceDelta({Steps(change)}, true), se::DeltaResult::kDamaged, "",
                       kCoded};
    };
    // The sections' head of GoodSteps (target 9, control 6, runs 6, whole bytes 2).
    const std::string head = "SEDZ" + Varint(9) + Varint(6) + Varint(6) + Varint(2);
    std::vector<Damaged> cases = {
        Damaged{"one_not_coded", DifferenceDelta({GoodSteps()}), se::DeltaResult::kDamaged, "",
                kCoded},
        Damaged{"coded_bytes_left_over",
                damaged("", [](DifferenceWindow& w) { w.codedTail = std::string(1, '\0'); }).delta,
                se::DeltaResult::kDamaged, "", kCoded},
        Damaged{"coded_length_short_of_the_coded_bytes",
                damaged("", [](DifferenceWindow& w) { w.codedLengthSkew = -1; }).delta,
                se::DeltaResult::kDamaged, "", kCoded},
        Damaged{"coded_length_past_what_the_sections_may_take",
                head + Varint(se::MostCodedLength(14) + 1) + std::string(40, '\0'),
                se::DeltaResult::kDamaged, "", kCoded},
        Damaged{"coded_bytes_not_starting_at_0", head + Varint(6) + "\x01\x02\x03\x04\x05\x06",
                se::DeltaResult::kDamaged, "", kCoded},
        Damaged{"coded_bytes_of_other_sections",  // a whole byte more than the head says
                [] {
                    std::vector<uint8_t> coded;
                    const std::string sections =
                        "\x08\x04\x02\x11\x03\x00" + Runs(2, "\x01\x01") + Runs(3, "") + "xyz";
                    se::LzEncode(reinterpret_cast<const uint8_t*>(sections.data()), sections.size(),
                                 coded);
                    return "SEDZ" + Varint(9) + Varint(6) + Varint(6) + Varint(2) +
                           Varint(coded.size()) + std::string(coded.begin(), coded.end());
                }(),
                se::DeltaResult::kDamaged, "", kCoded},
    };
    for (Damaged& d : StepDamage(true)) cases.push_back(std::move(d));
    return cases;
}

// An LZ delta's window: `target` coded after the base's bytes from `at` (`dictionary` of them).
struct LzWindow {
    std::string target;
    uint64_t at = 0, dictionary = 0;
    std::string codedTail;  // bytes after the coded ones, counted in their length
    int64_t targetSkew = 0, dictionarySkew = 0, codedLengthSkew = 0;  // added to what is declared
};

std::string LzDelta(const std::string& base, const std::vector<LzWindow>& windows) {
    std::string out = "SEDL";
    for (const LzWindow& w : windows) {
        const std::string data =
            (w.at <= base.size() ? base.substr(w.at, w.dictionary) : "") + w.target;
        std::vector<uint8_t> coded;
        se::LzEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), coded, 9,
                     w.dictionary);
        const std::string bytes = std::string(coded.begin(), coded.end()) + w.codedTail;
        out += Varint(w.target.size() + w.targetSkew) + Varint(w.at) +
               Varint(w.dictionary + w.dictionarySkew) + Varint(bytes.size() + w.codedLengthSkew) +
               bytes;
    }
    return out;
}

// The damage table's base.
const std::string kLzBase = "0123456789";
// "3456" and "0123" from the dictionary (the whole base), then bytes of its own.
LzWindow GoodLzWindow() { return {"x3456-0123-3456", 0, 10}; }
LzWindow LzWith(void (*change)(LzWindow&)) {
    LzWindow w = GoodLzWindow();
    change(w);
    return w;
}

TEST(LzDelta, EachWindowMatchesIntoItsStretchOfTheBase) {
    Io io;
    io.kind = se::DeltaKind::kLz;
    io.base = kLzBase;
    io.delta = LzDelta(kLzBase, {GoodLzWindow(), {"6789 898", 6, 4}, {"no dictionary", 0, 0}});
    ASSERT_EQ(Decode(io), se::DeltaResult::kOk);
    EXPECT_EQ(io.target, "x3456-0123-34566789 898no dictionary");

    Io empty;
    empty.kind = se::DeltaKind::kLz;
    empty.delta = "SEDL";
    EXPECT_EQ(Decode(empty), se::DeltaResult::kOk);
    EXPECT_EQ(empty.target, "");

    Io capped;  // held to its declared size, and a close heard between windows
    capped.kind = se::DeltaKind::kLz;
    capped.base = kLzBase;
    capped.delta = LzDelta(kLzBase, {GoodLzWindow(), GoodLzWindow()});
    capped.targetSize = 20;
    EXPECT_EQ(Decode(capped), se::DeltaResult::kDamaged);
    EXPECT_EQ(capped.target, GoodLzWindow().target);
    capped.at = 0;
    capped.target.clear();
    capped.targetSize = UINT64_MAX;
    capped.cancelFrom = 1;
    EXPECT_EQ(Decode(capped), se::DeltaResult::kCancelled);
    EXPECT_EQ(capped.target, GoodLzWindow().target);
}

std::vector<Damaged> DamagedLzDeltas() {
    constexpr se::DeltaKind kLz = se::DeltaKind::kLz;
    const auto damaged = [&](const char* label, void (*change)(LzWindow&)) {
        return Damaged{label, LzDelta(kLzBase, {LzWith(change)}), se::DeltaResult::kDamaged, "",
                       kLz};
    };
    const std::string good = LzDelta(kLzBase, {GoodLzWindow()});
    return {
        Damaged{"a_difference_delta", DifferenceDelta({GoodSteps()}), se::DeltaResult::kDamaged, "",
                kLz},
        Damaged{"magic_cut", "SED", se::DeltaResult::kDamaged, "", kLz},
        Damaged{"window_cut_short", good.substr(0, good.size() - 1), se::DeltaResult::kDamaged, "",
                kLz},
        Damaged{"a_second_window_cut_short", good + good.substr(4, 6), se::DeltaResult::kDamaged,
                GoodLzWindow().target, kLz},
        Damaged{"an_empty_window", "SEDL" + Varint(0) + Varint(0) + Varint(0) + Varint(0),
                se::DeltaResult::kDamaged, "", kLz},
        Damaged{"a_window_larger_than_the_limit",
                "SEDL" + Varint(se::kMaxLzWindow + 1) + Varint(0) + Varint(0) + Varint(5),
                se::DeltaResult::kDamaged, "", kLz},
        Damaged{"a_dictionary_larger_than_the_limit",
                "SEDL" + Varint(1) + Varint(0) + Varint(se::kMaxLzDictionary + 1) + Varint(5),
                se::DeltaResult::kDamaged, "", kLz},
        damaged("a_dictionary_past_the_base", [](LzWindow& w) { w.dictionarySkew = 1; }),
        damaged("a_dictionary_from_past_the_base",
                [](LzWindow& w) {
                    w.at = 21;
                    w.dictionary = 0;
                }),
        damaged("a_dictionary_shorter_than_coded", [](LzWindow& w) { w.dictionarySkew = -5; }),
        damaged("a_target_longer_than_coded", [](LzWindow& w) { w.targetSkew = 1; }),
        damaged("a_target_shorter_than_coded", [](LzWindow& w) { w.targetSkew = -1; }),
        damaged("coded_bytes_left_over", [](LzWindow& w) { w.codedTail = std::string(1, '\0'); }),
        damaged("a_coded_length_short_of_its_bytes", [](LzWindow& w) { w.codedLengthSkew = -1; }),
        Damaged{"a_coded_length_past_what_the_window_may_take",
                "SEDL" + Varint(1) + Varint(0) + Varint(0) + Varint(se::MostCodedLength(1) + 1) +
                    std::string(40, '\0'),
                se::DeltaResult::kDamaged, "", kLz},
    };
}

INSTANTIATE_TEST_SUITE_P(DifferenceDeltas, DeltaDamage,
                         ::testing::ValuesIn(DamagedDifferenceDeltas()), testdata::ByLabel());
INSTANTIATE_TEST_SUITE_P(CodedDifferenceDeltas, DeltaDamage,
                         ::testing::ValuesIn(DamagedCodedDifferenceDeltas()), testdata::ByLabel());
INSTANTIATE_TEST_SUITE_P(LzDeltas, DeltaDamage, ::testing::ValuesIn(DamagedLzDeltas()),
                         testdata::ByLabel());

}  // namespace
