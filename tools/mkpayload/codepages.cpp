/*
 * Converts names between UTF-8 and a code page through iconv, picks the code page a payload is
 * read in, and supplies the lead bytes and case folding used to compare names. CodepageRecord
 * builds the gzip subfield that RecordedCodepage finds again; ChooseCodepage then weighs that
 * value against a given one, checking both with AnsiCodepage. NameOptionsFor ties LeadBytesOf and
 * the Unicode fold together in options that point into objects its caller owns. Conversions go
 * through ConvertName, which reports failure by its result and leaves the output untouched.
 */
#include "tools/mkpayload/codepages.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "payload/gzip_format.h"

namespace mkpayload {

bool ConvertName(const std::string& text, const std::string& from, const std::string& to,
                 std::string* out) {
    // iconv_open takes the target charset first, the reverse of this function's parameter order.
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string input = text;
    // Four output bytes per input byte, and 4 more so that empty text still has a buffer. A result
    // that outgrew it would make iconv fail, not come back cut short.
    std::string result(text.size() * 4 + 4, '\0');
    char* in = &input[0];
    size_t inLeft = input.size();
    char* outPtr = &result[0];
    size_t outLeft = result.size();
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // An invalid or incomplete sequence and a full buffer all give -1. Any other value counts
    // inexact conversions, so the replacements //TRANSLIT makes for ForTerminal pass.
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    result.resize(result.size() - outLeft);
    *out = result;
    return true;
}

std::string NameAsUtf8(const std::string& stored, const std::string& codepage) {
    std::string text = stored;
    // The result can be ignored: on failure `text` still holds the stored bytes.
    if (!codepage.empty()) (void)ConvertName(stored, codepage, "UTF-8", &text);
    return text;
}

std::string ForTerminal(const std::string& utf8) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to the empty string counts as unset, so the next one is tried.
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    const size_t dot = locale.find('.');
    if (dot == std::string::npos) return utf8;
    // "de_DE.ISO-8859-15@euro" has its dot at 5 and '@' at 17, so 11 characters are taken:
    // "ISO-8859-15". Without an '@' the count is huge and substr stops at the end.
    std::string charset = locale.substr(dot + 1, locale.find('@', dot) - dot - 1);
    std::string folded;
    // Folding makes "UTF-8", "utf8" and "UTF_8" compare equal; iconv still gets the charset as the
    // locale spells it.
    for (const char c : charset) {
        if (c != '-' && c != '_')
            folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (charset.empty() || folded == "utf8") return utf8;
    std::string out;
    return ConvertName(utf8, "UTF-8", charset + "//TRANSLIT", &out) ? out : utf8;
}

bool KnownCodepage(const std::string& codepage) {
    for (const auto& [to, from] :
         {std::pair{codepage, std::string("UTF-8")}, std::pair{std::string("UTF-8"), codepage}}) {
        iconv_t cd = iconv_open(to.c_str(), from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        iconv_close(cd);
    }
    return true;
}

bool AnsiCodepage(const std::string& codepage, std::string* normalized) {
    std::string digits = codepage;
    // "cp949" loses its prefix and "949" passes as it is; the rest must equal a table entry
    // exactly, so "0949" is refused.
    if (digits.size() > 2 && (digits[0] == 'C' || digits[0] == 'c') &&
        (digits[1] == 'P' || digits[1] == 'p')) {
        digits = digits.substr(2);
    }
    static const char* const kAnsi[] = {"874",  "1250", "1251", "1252", "1253", "1254", "1255",
                                        "1256", "1257", "1258", "932",  "936",  "949",  "950"};
    for (const char* number : kAnsi) {
        if (digits != number) continue;
        *normalized = std::string("CP") + number;
        // `normalized` is already written here, even if iconv lacks the code page and the result
        // is false.
        return KnownCodepage(*normalized);
    }
    return false;
}

std::string UnsupportedCodepage(const std::string& codepage) {
    return "unsupported code page " + codepage +
           ": name the players' Windows ANSI code page, one of " + kAnsiCodepagesNamed;
}

// "CP949" gives nine bytes: 'C', 'P', 5, 0, then the five characters. The length's high byte is
// fixed at 0, so the name must be shorter than 256 bytes.
std::vector<uint8_t> CodepageRecord(const std::string& codepage) {
    const std::string field =
        std::string("CP") + static_cast<char>(codepage.size()) + '\0' + codepage;
    return std::vector<uint8_t>(field.begin(), field.end());
}

std::string RecordedCodepage(const uint8_t* gzip, size_t size) {
    // The extra field: two length bytes after the fixed header, then the subfields.
    constexpr size_t kFirst = se::kGzipHeaderSize + 2;
    if (size < kFirst || !se::StartsAsGzip(gzip, size) || (gzip[3] & se::kGzipFlagExtra) == 0) {
        return "";
    }
    // Little-endian, as gzip stores it: the bytes 9 and 0 that go with a "CP949" record mean 9, so
    // the field ends at offset 21.
    const size_t length = gzip[10] | size_t{gzip[11]} << 8;
    if (kFirst + length > size) return "";
    // Subfields: two id bytes, two length bytes, the data.
    for (size_t at = kFirst; at + 4 <= kFirst + length;) {
        const size_t dataLength = gzip[at + 2] | size_t{gzip[at + 3]} << 8;
        // A subfield that claims more than the extra field holds ends the search, before its data
        // is read.
        if (at + 4 + dataLength > kFirst + length) return "";
        if (gzip[at] == 'C' && gzip[at + 1] == 'P') {
            return std::string(reinterpret_cast<const char*>(gzip + at + 4), dataLength);
        }
        at += 4 + dataLength;
    }
    return "";
}

bool ChooseCodepage(const std::string& given, const std::string& recorded, std::string* use,
                    std::string* why) {
    std::string normalized;
    // The recorded name is checked even when a code page is given, so a bad record is refused
    // either way.
    if (!recorded.empty() && !AnsiCodepage(recorded, &normalized)) {
        *why = "the payload records the code page \"" + recorded +
               "\", which is none a Windows system has";
        return false;
    }
    if (given.empty()) {
        *use = recorded;
        return true;
    }
    if (!AnsiCodepage(given, &normalized)) {
        *why = UnsupportedCodepage(given);
        return false;
    }
    // The normalized form is compared, so a given "949" agrees with a recorded "CP949".
    if (!recorded.empty() && recorded != normalized) {
        *why = "--codepage " + given + " differs from the code page the payload was packed for (" +
               recorded + "); leave --codepage out to use that one";
        return false;
    }
    *use = normalized;
    return true;
}

bool LeadBytesOf(const std::string& codepage, se::LeadBytes* leadBytes) {
    std::string cp = codepage;
    for (char& c : cp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The double-byte code pages of Windows, by the names iconv knows them by, with the ranges
    // of their lead bytes (up to three; an empty range is {0, -1}).
    struct DoubleByte {
        const char* name;
        int ranges[3][2];
    };
    static const DoubleByte kTable[] = {
        {"CP932", {{0x81, 0x9F}, {0xE0, 0xFC}, {0, -1}}},
        {"SHIFT_JIS", {{0x81, 0x9F}, {0xE0, 0xFC}, {0, -1}}},
        {"CP936", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"GBK", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP949", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"UHC", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP950", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"BIG5", {{0x81, 0xFE}, {0, -1}, {0, -1}}},
        {"CP1361", {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
        {"JOHAB", {{0x84, 0xD3}, {0xD8, 0xDE}, {0xE0, 0xF9}}},
    };
    // Cleared first, so a false return leaves a table without lead bytes.
    std::fill(std::begin(leadBytes->lead), std::end(leadBytes->lead), false);
    for (const DoubleByte& d : kTable) {
        if (cp != d.name) continue;
        for (const auto& range : d.ranges) {
            // The counter is signed so that {0, -1} runs zero times. CP932 marks 31 + 29 = 60
            // bytes.
            for (int b = range[0]; b <= range[1]; ++b) leadBytes->lead[b] = true;
        }
        return true;
    }
    return false;
}

namespace {

// Folds a name to one case for comparison, as Windows compares file names: through Unicode.
// The context is the code page the name is written in (empty: the name is UTF-8 already).
size_t FoldUnicode(const char* name, uint8_t* out, size_t capacity, void* context) {
    const std::string& codepage = *static_cast<const std::string*>(context);
    std::string utf8 = name;
    if (!codepage.empty() && !ConvertName(name, codepage, "UTF-8", &utf8)) return 0;
    // Made once and kept for the life of the process; naming the locale keeps the folding
    // independent of the one the user runs under.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (unicode == nullptr) return 0;
    size_t length = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.c_str());
    while (*p != 0) {
        // One UTF-8 sequence (iconv wrote it, so it is well formed).
        const int extra = *p >= 0xF0 ? 3 : *p >= 0xE0 ? 2 : *p >= 0xC0 ? 1 : 0;
        // The mask keeps the lead byte's payload bits. For C3 A9, `extra` is 1 and C3 & 1F is 3;
        // the loop adds 29 to give E9, which folds to C9 and is stored as 00 00 00 C9.
        uint32_t c = extra == 0 ? *p : *p & (0x3Fu >> extra);
        for (int i = 1; i <= extra; ++i) {
            // The terminating zero fails this test too, so a sequence cut short does not run past
            // the end of the string.
            if ((p[i] & 0xC0) != 0x80) return 0;
            c = (c << 6) | (p[i] & 0x3Fu);
        }
        p += 1 + extra;
        c = static_cast<uint32_t>(towupper_l(static_cast<wint_t>(c), unicode));
        // Each character takes four bytes whatever its UTF-8 length; a name that does not fit
        // gives 0, not a shortened key.
        if (length + 4 > capacity) return 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            out[length++] = static_cast<uint8_t>(c >> shift);
    }
    return length;
}

}  // namespace

se::NameOptions NameOptionsFor(const std::string& codepage, se::LeadBytes* leadBytes,
                               std::string* foldContext) {
    se::NameOptions options;
    // Null stands for a code page without lead bytes, single-byte or empty.
    options.leadBytes = LeadBytesOf(codepage, leadBytes) ? leadBytes : nullptr;
    *foldContext = codepage;
    options.fold = codepage.empty() ? &se::FoldAscii : &FoldUnicode;
    // FoldUnicode reads the code page through this pointer at each call, so the string must keep
    // its value, and a copied Versions would still point into the original.
    options.foldContext = foldContext;
    return options;
}

}  // namespace mkpayload
