/*
 * Cuts a text with printf-like placeholders into pieces, checks that the pieces take a default
 * text's values, and writes the text with those values put in. TextValuesOf reads the expected
 * conversions out of the default; TextProblem and FillText then both cut the candidate with Pieces
 * and match each placeholder with ValueOf, so checking and filling go by the same reading. Values
 * are copied as strings and no printf function sees the text. The pieces point into the text,
 * which must outlive them.
 */
#include "payload/profile_text.h"

#include <algorithm>
#include <cstring>

namespace se {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the conversion whose '%' (or '$', after a number) is at `p` ends: flags, width,
// precision, then a length and a letter; failing that, the '%' and the character after it (not a
// line end) stand for a conversion of their own.
const char* ConversionEnd(const char* p) {
    // The loop below tests for the end first because strchr also finds the terminator. A space is
    // a flag, so "50% off" holds the conversion "% o".
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) ++q;
    while (IsDigit(*q)) ++q;
    if (q[0] == '.' && IsDigit(q[1])) {
        ++q;
        while (IsDigit(*q)) ++q;
    }
    // Longer lengths come before their own beginnings: with "h" first, "%hhd" would end after
    // "%hh". The empty one comes last and takes a bare letter. For "%lu", "l" matches and 'u' ends
    // it.
    for (const char* length : {"hh", "h", "ll", "l", "z", ""}) {
        const size_t n = std::strlen(length);
        if (std::strncmp(q, length, n) == 0 && IsLetter(q[n])) return q + n + 1;
    }
    // The terminator and line ends are not stepped over, so a caller can go on reading from the
    // result.
    return p[1] != '\0' && p[1] != '\n' && p[1] != '\r' ? p + 2 : p + 1;
}

// One piece of a text: bytes shown as they are, a percent sign, or a value taken in order, by
// number or by name.
struct Piece {
    enum Kind { kLiteral, kPercent, kInOrder, kNumbered, kNamed } kind;
    const char* begin;
    const char* end;
    std::string conversion;  // in order or numbered: as the default would write it ("%lu")
    size_t number = 0;       // numbered: from 1
    std::string name;        // named
};

// The pieces cover the text in order, without gaps. A '%' that starts none of the special forms
// falls through to an in-order conversion: "%{}" yields "%{", which is left for ValueOf to
// compare.
std::vector<Piece> Pieces(const char* text) {
    std::vector<Piece> out;
    const char* p = text;
    while (*p != '\0') {
        if (*p != '%') {
            const char* end = std::strchr(p, '%');
            if (end == nullptr) end = p + std::strlen(p);
            out.push_back({Piece::kLiteral, p, end, {}, 0, {}});
            p = end;
            continue;
        }
        if (p[1] == '%') {
            out.push_back({Piece::kPercent, p, p + 2, {}, 0, {}});
            p += 2;
            continue;
        }
        if (p[1] == '{') {
            const char* name = p + 2;
            const char* close = name;
            while (IsLetter(*close) || *close == '_') ++close;
            if (close != name && *close == '}') {
                out.push_back({Piece::kNamed, p, close + 1, {}, 0, std::string(name, close)});
                p = close + 1;
                continue;
            }
        }
        // A leading 0 is a printf flag, not a number. "%5d" has a digit but no '$', so it drops to
        // the in-order case with 5 as its width.
        if (IsDigit(p[1]) && p[1] != '0') {
            const char* dollar = p + 1;
            // The limit of 100 stops the number after three digits, so it cannot overflow:
            // "%1234$s" stops at 123, finds '4' instead of '$' and is not a numbered piece.
            size_t number = 0;
            while (IsDigit(*dollar) && number < 100) number = number * 10 + (*dollar++ - '0');
            if (*dollar == '$') {
                const char* end = ConversionEnd(dollar);
                // The number is cut out so that the rest compares with the default's spelling:
                // "%2$lu" gives number 2 and conversion "%lu".
                out.push_back(
                    {Piece::kNumbered, p, end, "%" + std::string(dollar + 1, end), number, {}});
                p = end;
                continue;
            }
        }
        const char* end = ConversionEnd(p);
        out.push_back({Piece::kInOrder, p, end, std::string(p, end), 0, {}});
        p = end;
    }
    return out;
}

// "a", "b" and "c" with " and " as `last` give "a, b and c"; a single word stands alone.
std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
    }
    return out;
}

// What a patch team reads when a text does not take its values.
std::string Rule(const TextValues& values) {
    std::vector<std::string> numbered, named;
    for (size_t i = 0; i < values.conversions.size(); ++i) {
        numbered.push_back("%" + std::to_string(i + 1) + "$" + values.conversions[i].substr(1));
        if (i < values.names.size()) named.push_back("%{" + values.names[i] + "}");
    }
    const char* order = values.conversions.size() > 1 ? ", in that order, " : " ";
    const char* each = values.conversions.size() > 1 ? " in any order, each at most once," : "";
    return "must hold " + Listed(values.conversions, " and ") + order + "or take " +
           (values.conversions.size() > 1 ? "them" : "it") + " by number (" +
           Listed(numbered, " or ") + ") or name (" + Listed(named, " or ") + ")" + each +
           " and no other % (%% for a percent sign)";
}

// The value a piece takes (from 0), or values.conversions.size() for none it may take.
size_t ValueOf(const Piece& piece, size_t inOrder, const TextValues& values) {
    const size_t count = values.conversions.size();
    switch (piece.kind) {
        case Piece::kInOrder:
            // inOrder counts the in-order pieces before this one. The spelling must be the
            // default's exactly: "%5s" does not pass for "%s".
            return inOrder < count && piece.conversion == values.conversions[inOrder] ? inOrder
                                                                                      : count;
        case Piece::kNumbered:
            return piece.number >= 1 && piece.number <= count &&
                           piece.conversion == values.conversions[piece.number - 1]
                       ? piece.number - 1
                       : count;
        case Piece::kNamed: {
            const auto it = std::find(values.names.begin(), values.names.end(), piece.name);
            return it != values.names.end() ? static_cast<size_t>(it - values.names.begin())
                                            : count;
        }
        default:
            return count;
    }
}

}  // namespace

std::vector<std::string> TextConversions(const char* text) {
    std::vector<std::string> out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        const char* end = ConversionEnd(p);
        out.emplace_back(p, end);
        // The loop's own step then lands on `end`, which is at least one past the '%'.
        p = end - 1;
    }
    return out;
}

TextValues TextValuesOf(const char* defaultText, const char* names) {
    TextValues values;
    values.conversions = TextConversions(defaultText);
    for (const char* p = names != nullptr ? names : ""; *p != '\0';) {
        const char* end = std::strchr(p, ' ');
        if (end == nullptr) end = p + std::strlen(p);
        values.names.emplace_back(p, end);
        p = *end == ' ' ? end + 1 : end;
    }
    return values;
}

std::string TextProblem(const char* text, const TextValues& values) {
    const size_t count = values.conversions.size();
    if (count == 0) return {};  // shown as it is
    std::vector<bool> taken(count, false);
    // Counted apart because the two ways may not be mixed. With the values "%s" and "%lu", "%s"
    // alone is refused as incomplete, while "%2$lu" alone passes. A text without placeholders is
    // refused too, as it counts as in order with nothing taken.
    size_t inOrder = 0, explicitly = 0;
    for (const Piece& piece : Pieces(text)) {
        if (piece.kind == Piece::kLiteral || piece.kind == Piece::kPercent) continue;
        const size_t value = ValueOf(piece, inOrder, values);
        // This also catches one value asked for in two ways: "%1$s" and "%{file}" can both mean
        // value 0.
        if (value == count || taken[value]) return Rule(values);
        taken[value] = true;
        (piece.kind == Piece::kInOrder ? inOrder : explicitly) += 1;
    }
    // One way or the other; in order, every value.
    if (explicitly == 0 ? inOrder != count : inOrder != 0) return Rule(values);
    return {};
}

bool FillText(char* out, size_t capacity, const char* text, const TextValues& values,
              const char* const* filled) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    if (!TextProblem(text, values).empty()) return false;
    size_t at = 0, inOrder = 0;
    for (const Piece& piece : Pieces(text)) {
        const char* from = piece.begin;
        size_t length = static_cast<size_t>(piece.end - piece.begin);
        if (piece.kind == Piece::kPercent) {
            // Of the two percent signs only the first is copied.
            length = 1;
        } else if (piece.kind != Piece::kLiteral) {
            from = filled[ValueOf(piece, inOrder, values)];
            length = std::strlen(from);
            if (piece.kind == Piece::kInOrder) ++inOrder;
        }
        // One byte is kept for the terminator. With capacity 8 and 5 bytes written, 2 more fit and
        // 3 do not; on failure the pieces that did fit stay in `out`.
        if (length >= capacity - at) {
            out[capacity - 1] = '\0';
            return false;
        }
        std::memcpy(out + at, from, length);
        at += length;
        out[at] = '\0';
    }
    return true;
}

}  // namespace se
