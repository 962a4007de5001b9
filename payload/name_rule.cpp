/*
 * Decides whether Windows would keep a name as exactly that file, and whether two names of a set
 * would meet in one file. CheckName walks a name character by character and hands each component,
 * as it ends, to CheckComponent, which tests its form and then compares it with the device and
 * installer names. FindDuplicateNames works on the whole set: it turns each name into a key with
 * the caller's fold and looks for equal keys. Names must be NUL-terminated, and nothing is shared
 * between calls.
 */
#include "payload/name_rule.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace se {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The component's base name (up to its first dot, trailing spaces dropped) is a device.
bool IsReservedDevice(const char* begin, const char* end, bool singleByte) {
    // The first dot counts, not the last: CON.tar.gz and "NUL .txt" give the bases CON and NUL,
    // both devices. A name such as .config has an empty base and matches nothing.
    const char* dot = std::find(begin, end, '.');
    while (dot > begin && dot[-1] == ' ') --dot;
    std::string base;
    for (const char* p = begin; p < dot; ++p) base.push_back(Upper(*p));
    static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kFixed) {
        if (base == device) return true;
    }
    // Exactly four bytes, so COM1 is a device and COM10 is not.
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        const unsigned char digit = static_cast<unsigned char>(base[3]);
        if (digit >= '0' && digit <= '9') return true;
        // Superscript one, two and three, as Windows-1252 and its kin write them.
        if (singleByte && (digit == 0xB9 || digit == 0xB2 || digit == 0xB3)) return true;
    }
    return false;
}

// The files the installer keeps beside the game's and its own: an entry of that name would meet
// them.
bool IsInstallerName(const char* begin, const char* end) {
    // Only the name's side is raised to upper case, so these must be written in capitals to match
    // at all. The whole component has to match: SelfExtractor.run.bak is allowed.
    for (const char* own : {"SELFEXTRACTOR.JOURNAL", "SELFEXTRACTOR.RUN"}) {
        const size_t length = std::strlen(own);
        if (static_cast<size_t>(end - begin) != length) continue;
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) same = Upper(begin[i]) == own[i];
        if (same) return true;
    }
    return false;
}

NameProblem CheckComponent(const char* begin, const char* end, bool singleByte) {
    // Must come first: the test of end[-1] below needs at least one byte.
    if (begin == end) return NameProblem::kEmptyComponent;
    bool onlyDotsAndSpaces = true;
    for (const char* p = begin; p < end; ++p) {
        if (*p != '.' && *p != ' ') onlyDotsAndSpaces = false;
    }
    // Tested before the trailing dot or space, which would otherwise claim ".." as well.
    if (onlyDotsAndSpaces) return NameProblem::kDotsAndSpacesOnly;
    if (end[-1] == '.' || end[-1] == ' ') return NameProblem::kTrailingDotOrSpace;
    if (IsReservedDevice(begin, end, singleByte)) return NameProblem::kReservedDevice;
    if (IsInstallerName(begin, end)) return NameProblem::kInstallerName;
    return NameProblem::kNone;
}

}  // namespace

NameProblem CheckName(const char* name, const LeadBytes* leadBytes) {
    if (name == nullptr || name[0] == '\0') return NameProblem::kEmpty;
    if (IsSeparator(name[0])) return NameProblem::kAbsolute;
    const bool singleByte = leadBytes == nullptr;
    const char* component = name;
    // Characters are walked, not bytes: a trail byte may look like a separator or a special
    // character. (No trail byte is a dot or a space, so a component's last byte tells whether it
    // ends in one.)
    for (const char* p = name;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // The closing NUL ends a component just as a separator does, so the last one is checked
        // too; in "a\" it is empty and gives kEmptyComponent.
        if (c == 0 || IsSeparator(*p)) {
            const NameProblem problem = CheckComponent(component, p, singleByte);
            if (problem != NameProblem::kNone) return problem;
            if (c == 0) return NameProblem::kNone;
            component = p + 1;
            continue;
        }
        // A lead byte right before the NUL is not paired: taking the NUL as its trail byte would
        // carry the walk past the end of the name.
        if (!singleByte && leadBytes->lead[c] && p[1] != '\0') {
            ++p;  // the trail byte is part of this character
            continue;
        }
        if (c < 0x20) return NameProblem::kControlCharacter;
        // strchr also finds the terminator of its list, so a zero byte must not get here; the
        // branch for c == 0 above sees to that.
        if (std::strchr("<>:\"|?*", c) != nullptr) return NameProblem::kForbiddenCharacter;
    }
}

const char* DescribeNameProblem(NameProblem problem) {
    switch (problem) {
        case NameProblem::kNone:
            return "no problem";
        case NameProblem::kEmpty:
            return "the name is empty";
        case NameProblem::kAbsolute:
            return "the name is absolute (it begins with a separator)";
        case NameProblem::kEmptyComponent:
            return "the name has an empty folder part (two separators in a row, or one at the end)";
        case NameProblem::kForbiddenCharacter:
            return "the name holds a character Windows does not allow in file names (< > : \" | ? "
                   "*)";
        case NameProblem::kControlCharacter:
            return "the name holds a control character";
        case NameProblem::kDotsAndSpacesOnly:
            return "a part of the name is made only of dots and spaces";
        case NameProblem::kTrailingDotOrSpace:
            return "a part of the name ends in a dot or a space, which Windows drops";
        case NameProblem::kReservedDevice:
            return "a part of the name is a Windows device name (CON, NUL, COM1, LPT1...)";
        case NameProblem::kInstallerName:
            return "a part of the name is one of the installer's own files (SelfExtractor.journal, "
                   "SelfExtractor.run)";
        case NameProblem::kDuplicate:
            return "two entries name the same file on Windows";
    }
    return "unknown problem";
}

size_t FoldAscii(const char* name, uint8_t* out, size_t capacity, void*) {
    const size_t length = std::strlen(name);
    // A result of 0 makes FindDuplicateNames compare the name without folding.
    if (length > capacity) return 0;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(Upper(name[i]));
    return length;
}

bool FindDuplicateNames(uint32_t count, const char* (*name)(uint32_t, void*), void* names,
                        FoldName fold, void* foldContext, uint32_t* first, uint32_t* second) {
    std::vector<std::string> keys(count);
    std::vector<uint8_t> key(kFoldCapacity);
    for (uint32_t i = 0; i < count; ++i) {
        std::string unified = name(i, names);
        std::replace(unified.begin(), unified.end(), '/', '\\');
        const size_t length = fold(unified.c_str(), key.data(), key.size(), foldContext);
        // A name that cannot be folded is compared as it is.
        keys[i] = length > 0 ? std::string(key.begin(), key.begin() + static_cast<long>(length))
                             : unified;
    }
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    // Equal keys end up side by side and, as the sort is stable, in index order, so comparing
    // neighbours is enough. Names equal at 1, 4 and 7 give the pairs (1, 4) and (4, 7), of which
    // (1, 4) is kept; another equal pair at 2 and 3 would win over both.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    bool found = false;
    for (uint32_t i = 1; i < count; ++i) {
        if (keys[order[i - 1]] != keys[order[i]]) continue;
        const uint32_t a = std::min(order[i - 1], order[i]), b = std::max(order[i - 1], order[i]);
        // The pair whose later entry comes first in the payload.
        if (!found || b < *second || (b == *second && a < *first)) {
            *first = a;
            *second = b;
            found = true;
        }
    }
    // When this is false, first and second have not been written.
    return found;
}

}  // namespace se
