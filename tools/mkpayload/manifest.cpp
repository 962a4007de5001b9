/*
 * Reads a payload image into a Manifest and writes that manifest as a text listing or as JSON,
 * along with the warnings that go with it. Describe is the way in: it has the image checked first,
 * then walks the entries in order with a running offset into their data, and fills in the names of
 * other entries' files in a second pass. The listing, the JSON and the patch warnings work from
 * the finished Manifest and never go back to the image. The text of the warnings is also their
 * classification, since SummedWarnings recognises a kind by a phrase it contains. A private JSON
 * checker decides whether an embedded profile can be copied into the output and whether it asks
 * for folders to be created.
 */
#include "tools/mkpayload/manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "payload/diff_format.h"
#include "payload/limits.h"
#include "tools/mkpayload/codepages.h"
#include "tools/mkpayload/file_times.h"

namespace mkpayload {
namespace {

// The longest game folder, its trailing backslash included, that still leaves a name of this
// many bytes room for its side name in a path buffer with its NUL.
size_t LongestGameFolder(size_t nameLength) {
    const size_t used = nameLength + se::kSideNameLength + 1;
    // The sizes are unsigned, so a name that already fills the buffer has to give 0 here; the
    // plain subtraction would wrap round to a huge folder length and PathWarnings would stay
    // silent.
    return used >= se::kPathCapacity ? 0 : se::kPathCapacity - used;
}
constexpr size_t kComfortableGameFolder = 80;  // "C:\Program Files (x86)\..." and more

// Two lower-case digits a byte with the leading zero kept, so 0x0a becomes "0a" and the text is
// exactly twice the digest's length. The buffer holds the two digits and the NUL.
std::string Hex(const uint8_t* digest, size_t length) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// Gives an empty string when the digest cannot be computed; Describe stores that as it is and does
// not fail on it.
std::string Sha256(const uint8_t* data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "";
    return Hex(digest, length);
}

// A patch entry's fields beyond a whole file's, from its data (checked already); a base at
// another entry's name gets its index in `from` (named once every entry is).
void DescribePatchEntry(const se::MergeEntry& e, const uint8_t* data, ManifestEntry& entry,
                        std::vector<uint32_t>& from) {
    se::PatchHead head;
    // An entry without a readable head, or a whole file, keeps the values Describe gave it, and
    // its list in `from` stays empty.
    if (!se::ReadPatchHead(e, data, e.sizeLow, &head) || head.kind == se::EntryKind::kWhole) {
        return;
    }
    // A base is only read by other entries' deltas, so it has no resulting contents to name: the
    // hash of its stored data is dropped, while the size stays the stored one.
    if (head.kind == se::EntryKind::kBase) {
        entry.kind = "base";
        entry.sha256.clear();
        return;
    }
    const bool delta = se::IsDeltaEntry(head.kind);
    for (uint32_t i = 0; i < head.baseCount; ++i) {
        const se::BaseFile& b = head.bases[i];
        // The empty string is the base's file name, which Describe fills in later from the index
        // pushed below. For `makes`, -1 means the delta yields the new file itself; any other
        // value is the index of the base it yields, and the formatters test for a negative number.
        entry.bases.push_back({b.size, Hex(b.sha, sizeof b.sha), b.deltaLength, "",
                               b.makes == se::kNewFile ? -1 : int64_t{b.makes},
                               se::DeltaKindName(b.deltaKind)});
        // Pushed once for each base, so that from[b] and entry.bases[b] speak of the same base;
        // Describe pairs them by position.
        from.push_back(b.from);
        entry.deltaSize += b.deltaLength;
    }
    if (delta) {
        entry.kind = "delta";
        // From here the entry speaks of the file it produces: size and hash are the new file's,
        // replacing those of the stored delta data. The stored length remains in entry.stored.
        entry.size = head.newSize;
        entry.sha256 = Hex(head.newSha, sizeof head.newSha);
        entry.carriesWhole = head.wholeLength != 0;
    } else {
        entry.kind = "deletion";
        // A deletion may accept several old contents but has one size field, which takes the first
        // of them; the full set is in entry.bases.
        entry.size = head.bases[0].size;
        entry.sha256.clear();
    }
}

// "N bytes, SHA-256 X or M bytes, SHA-256 Y": the contents an entry names.
std::string Contents(const std::vector<ManifestBase>& bases) {
    std::string out;
    for (const ManifestBase& b : bases) {
        out += (out.empty() ? "" : " or ") + std::to_string(b.size) + " bytes, SHA-256 " + b.sha256;
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// A strict reading of JSON (RFC 8259) that only says whether `text` is one object and nothing
// else: the profile an exe carries is whatever its maker put there, and it goes into list --json
// as it is only when it cannot break the document it goes into.
class JsonCheck {
  public:
    explicit JsonCheck(const std::string& text) : s_(text) {}
    // After IsObject: whether the object's own member `key` (not a nested one) is true.
    bool MemberIsTrue(const std::string& key) const {
        for (const std::string& k : trueMembers_) {
            if (k == key) return true;
        }
        return false;
    }
    // Good for one call on each JsonCheck, because the position is not rewound. The encoding is
    // checked over the whole text first, which lets String pass bytes above 0x7F without looking
    // at them again.
    bool IsObject() {
        if (!Utf8()) return false;
        Space();
        // Value would take any JSON value, so the brace is asked for here. The position must then
        // reach the very end after white space, which turns away a second value or other text
        // behind the object.
        if (At() != '{' || !Value(0)) return false;
        Space();
        return i_ == s_.size();
    }

  private:
    // Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing above
    // U+10FFFF.
    bool Utf8() const {
        for (size_t i = 0; i < s_.size();) {
            const unsigned char c = static_cast<unsigned char>(s_[i]);
            // The sequence length read from the lead byte's top bits: 110 is 6, 1110 is 14 and
            // 11110 is 30. A continuation byte in the lead position, such as 0x80, matches none of
            // them and gives 0.
            const size_t n = c < 0x80         ? 1
                             : (c >> 5) == 6  ? 2
                             : (c >> 4) == 14 ? 3
                             : (c >> 3) == 30 ? 4
                                              : 0;
            if (n == 0 || i + n > s_.size()) return false;
            // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
            // 0x07 for four. For E2 82 AC the lead gives 2, the next byte makes it 0x82 and the
            // last one 0x20AC.
            uint32_t code = n == 1 ? c : c & (0x3F >> (n - 1));
            for (size_t k = 1; k < n; ++k) {
                const unsigned char t = static_cast<unsigned char>(s_[i + k]);
                if ((t & 0xC0) != 0x80) return false;
                code = code << 6 | (t & 0x3F);
            }
            // The smallest code point that needs each length, indexed by that length. C0 80
            // decodes to 0, which is below 0x80, and so is refused as an overlong form.
            static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
            if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return false;
            }
            i += n;
        }
        return true;
    }
    // The end of the text reads as NUL, which no rule of the grammar accepts, so callers need no
    // bounds check of their own. A real NUL byte in the text fails the same way.
    char At() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void Space() {
        while (At() == ' ' || At() == '\t' || At() == '\n' || At() == '\r') ++i_;
    }
    // Compares without looking at what follows: "truex" passes here and fails in Members, which
    // then finds neither a comma nor the closing bracket.
    bool Word(const char* w) {
        const size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    // On success the position is just past the closing quote; Members relies on that to cut the
    // key out of the text.
    bool String() {
        if (At() != '"') return false;
        for (++i_; i_ < s_.size(); ++i_) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') continue;
            // Stepping onto the escaped character here keeps an escaped quote from ending the
            // string. At the end of the text e is NUL, and strchr would find that as its list's
            // terminator, hence the separate test for it below.
            const char e = ++i_ < s_.size() ? s_[i_] : '\0';
            if (e == 'u') {
                for (int k = 0; k < 4; ++k) {
                    // Exactly four hex digits must follow the u. The position is left on the last
                    // of them, and the loop's own step moves past it.
                    if (++i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
                        return false;
                    }
                }
            } else if (std::strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
                return false;
            }
        }
        return false;
    }
    bool Digits() {
        const size_t from = i_;
        while (std::isdigit(static_cast<unsigned char>(At()))) ++i_;
        return i_ > from;
    }
    bool Number() {
        if (At() == '-') ++i_;
        // A leading zero is the whole integer part. For 012 the number ends after the 0, and the
        // caller then fails on the 1.
        if (At() == '0') {
            ++i_;
        } else if (!Digits()) {
            return false;
        }
        // The comma operator steps over the point before the digits are read, so "1.5" passes and
        // "1." does not.
        if (At() == '.' && (++i_, !Digits())) return false;
        if (At() == 'e' || At() == 'E') {
            ++i_;
            if (At() == '+' || At() == '-') ++i_;
            if (!Digits()) return false;
        }
        return true;
    }
    bool Value(int depth) {
        // Value and Members call each other, so this limit bounds the stack a deeply nested
        // profile can use. The outermost object is at depth 0, and a value at depth 65 is refused.
        if (depth > 64) return false;
        Space();
        switch (At()) {
            case '{':
                return Members(depth, '}', true);
            case '[':
                return Members(depth, ']', false);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }
    // The members of an object (keyed) or the elements of an array, up to `close`.
    bool Members(int depth, char close, bool keyed) {
        // Value has already seen the opening bracket, so it is stepped over unchecked. An empty
        // object or array ends right here, before the loop that insists on a member.
        ++i_;
        Space();
        if (At() == close) {
            ++i_;
            return true;
        }
        for (;;) {
            size_t keyAt = 0, keyEnd = 0;
            if (keyed) {
                Space();
                keyAt = i_;
                if (!String()) return false;
                keyEnd = i_;
                Space();
                if (At() != ':') return false;
                ++i_;
            }
            Space();
            const size_t valueAt = i_;
            if (!Value(depth + 1)) return false;
            // Depth 0 is the outermost object, so a nested member of the same name does not count.
            // White space was skipped before valueAt, so the slice is the bare value: the word
            // true matches, the string "true" with its quotes does not.
            if (keyed && depth == 0 && s_.compare(valueAt, i_ - valueAt, "true") == 0) {
                // Cuts off both quotes: a key "ab" with keyAt 1 and keyEnd 5 gives two characters
                // from position 2. Escapes are not decoded, so MemberIsTrue compares with the key
                // as it is spelled in the text.
                trueMembers_.push_back(s_.substr(keyAt + 1, keyEnd - keyAt - 2));
            }
            Space();
            if (At() == close) {
                ++i_;
                return true;
            }
            if (At() != ',') return false;
            // After a comma another member is required, so a trailing comma fails: the next round
            // finds the closing bracket where it wants a key or a value.
            ++i_;
        }
    }

    // A reference, not a copy: the text has to outlive the checker.
    const std::string& s_;
    size_t i_ = 0;
    std::vector<std::string> trueMembers_;  // the top level's members whose value is true
};

}  // namespace

// Each backslash ends one folder, so a\b\c.dat needs both a and a\b, while a name without one
// needs none. The set drops repeats and sorts, which puts a parent before its subfolders.
std::vector<std::string> FoldersNeeded(const std::vector<std::string>& names) {
    std::set<std::string> folders;
    for (const std::string& name : names) {
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1)) {
            folders.insert(name.substr(0, at));
        }
    }
    return std::vector<std::string>(folders.begin(), folders.end());
}

// Judges the shape alone, without looking at any disk. GAMEDA~1.DAT passes: eight characters
// before the dot, three after it, and a digit behind the tilde.
bool LooksLikeShortName(const std::string& component) {
    const size_t dot = component.find('.');
    const std::string base = component.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    // The split is at the first dot, so a second dot turns up in the extension and rules the name
    // out.
    if (base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos) {
        return false;
    }
    const size_t tilde = base.find('~');
    // Something must stand on both sides of the tilde. As this is the first tilde, a second one
    // fails the letters-and-digits test in the loop below.
    if (tilde == std::string::npos || tilde == 0 || tilde + 1 == base.size()) return false;
    bool digit = false;
    for (size_t i = tilde + 1; i < base.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(base[i]);
        if (!std::isalnum(c)) return false;
        digit = digit || std::isdigit(c);
    }
    return digit;
}

// An empty string means the name is fine. Length and character set are settled here first, so
// CheckName sees only ASCII names within the limit.
std::string NameProblemOf(const std::string& name) {
    for (unsigned char c : name) {
        if (c >= 0x80) return "not plain ASCII";
    }
    if (name.size() > se::kMaxNameLength) {
        return "longer than " + std::to_string(se::kMaxNameLength) + " bytes";
    }
    const se::NameProblem problem = se::CheckName(name.c_str());
    return problem == se::NameProblem::kNone ? "" : se::DescribeNameProblem(problem);
}

// A profile that is not one whole object never creates folders. The test of `object` matters
// because the checker may have noted a true create_folders before it reached the error, as in an
// object whose closing brace is missing. isObject may be null.
bool ProfileCreatesFolders(const std::string& profile, bool* isObject) {
    JsonCheck json(profile);
    const bool object = json.IsObject();
    if (isObject != nullptr) *isObject = object;
    return object && json.MemberIsTrue("create_folders");
}

std::vector<std::string> PathWarnings(const std::vector<std::string>& names, bool foldersCreated,
                                      const std::vector<std::string>& known) {
    std::vector<std::string> warnings;
    for (const std::string& folder :
         foldersCreated ? std::vector<std::string>{} : FoldersNeeded(names)) {
        // Compared exactly, so folders in `known` must be spelled as FoldersNeeded writes them:
        // backslashes between the parts, none at the end, and the same case.
        if (std::find(known.begin(), known.end(), folder) != known.end()) continue;
        // SummedWarnings finds this warning's kind by its opening words, as it does the other two
        // below by a phrase of theirs. Change the wording together with kWarningKinds, or the
        // warning is no longer summed up.
        warnings.push_back(
            "the game must already have the folder " + folder +
            " (the installer creates no folders in the game's folder unless its profile "
            "sets create_folders)");
    }
    for (const std::string& name : names) {
        for (size_t at = 0; at <= name.size();) {
            // With no backslash left, find gives npos, the largest size_t, and min turns it into
            // the name's end. For a\bc the parts run from 0 to 1 and from 2 to 4; `at` then
            // becomes 5, past the size of 4, and the loop stops.
            const size_t end = std::min(name.find('\\', at), name.size());
            const std::string component = name.substr(at, end - at);
            if (LooksLikeShortName(component)) {
                warnings.push_back(name + ": " + component +
                                   " is shaped like a short (8.3) name; where it is another name "
                                   "of a game file, the installer refuses the payload");
            }
            at = end + 1;
        }
        const size_t room = LongestGameFolder(name.size());
        if (room < kComfortableGameFolder) {
            warnings.push_back(name + ": " + std::to_string(name.size()) +
                               " bytes; it fits only in a game folder of at most " +
                               std::to_string(room) + " characters");
        }
    }
    return warnings;
}

namespace {

// A payload that failed its checks, in plain words: the entry (or the two) and the problem.
Outcome CheckFailed(const se::MergeCheck& check) {
    std::string where;
    // Rests on the order of the enumeration: problems from kNameNotTerminated on belong to one
    // entry, those before it to the payload as a whole. A new problem has to be added on the side
    // where it belongs.
    if (check.problem >= se::MergeProblem::kNameNotTerminated) {
        where = "entry " + std::to_string(check.entry) + ": ";
    }
    if (check.problem == se::MergeProblem::kNameInvalid) {
        return Outcome::Fail(where + se::DescribeNameProblem(check.name));
    }
    if (check.problem == se::MergeProblem::kDuplicateName) {
        where =
            "entries " + std::to_string(check.other) + " and " + std::to_string(check.entry) + ": ";
    }
    return Outcome::Fail(where + se::DescribeMergeProblem(check.problem));
}

// Entry i's name in UTF-8 with '\' between its folders: read in the code page, or plain ASCII
// when none is given.
Outcome EntryName(const se::MergeEntry& e, uint32_t i, const std::string& codepage,
                  std::string* name) {
    if (codepage.empty()) {
        // strlen needs the name to end in a NUL; Describe calls this only once CheckPayloadImage
        // has passed the image.
        const size_t length = std::strlen(e.fileName);
        if (std::any_of(e.fileName, e.fileName + length,
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            return Outcome::Fail("entry " + std::to_string(i) +
                                 ": the name is not plain ASCII; pass the players' code page "
                                 "with --codepage (CP1252, CP949...) to read it");
        }
        *name = e.fileName;
    } else if (!ConvertName(e.fileName, codepage, "UTF-8", name)) {
        return Outcome::Fail("entry " + std::to_string(i) +
                             ": the name is not valid in code page " + codepage);
    }
    // Done after the conversion, on UTF-8, where no byte of a multi-byte character is below 0x80;
    // only real slashes are replaced.
    std::replace(name->begin(), name->end(), '/', '\\');
    return {};
}

}  // namespace

// Starts by clearing *out, and a failure further on can leave it partly filled, so use it only
// when the outcome is ok. An empty code page means plain ASCII names.
Outcome Describe(const std::vector<uint8_t>& image, const std::string& codepage, Manifest* out) {
    *out = Manifest{};
    std::string normalized;
    if (!codepage.empty() && !AnsiCodepage(codepage, &normalized)) {
        return Outcome::Fail(UnsupportedCodepage(codepage));
    }
    out->codepage = normalized;
    se::LeadBytes leadBytes;
    std::string foldContext;
    const se::NameOptions names = NameOptionsFor(codepage, &leadBytes, &foldContext);
    const uint32_t size = static_cast<uint32_t>(image.size());
    // Comes before any header or entry is read: the loops below take the entry count, the sizes
    // and the base indexes as they find them.
    const se::MergeCheck check = se::CheckPayloadImage(image.data(), size, names);
    if (!check.ok()) return CheckFailed(check);
    const se::MergeHeader header = se::ReadMergeHeader(image.data());
    // strnlen stops at the field's size, so a header name that fills the field without a NUL is
    // still read within it.
    out->headerName.assign(header.headerName, strnlen(header.headerName, sizeof header.headerName));
    out->patch = se::IsPatchPayload(header);
    out->mergeSize = size;
    // Entry data lies back to back in entry order, and only the sizes say where each piece starts:
    // with sizes 10 and 20, the second starts 10 bytes after the first. The cursor must therefore
    // advance for every entry, whatever its kind.
    uint64_t cursor = se::MergeDataOffset(header.entryCount);
    std::vector<std::vector<uint32_t>> from(header.entryCount);  // each entry's bases' files
    for (uint32_t i = 0; i < header.entryCount; ++i) {
        const se::MergeEntry e = se::ReadMergeEntry(image.data(), i);
        ManifestEntry entry;
        if (Outcome o = EntryName(e, i, codepage, &entry.name); !o.ok) return o;
        entry.size = e.sizeLow;
        entry.stored = e.sizeLow;
        entry.created = e.creationTime;
        entry.accessed = e.lastAccessTime;
        entry.written = e.lastWriteTime;
        // Hashes the bytes as stored. In a patch, DescribePatchEntry then replaces this for a
        // delta and clears it for a deletion or a base.
        entry.sha256 = Sha256(image.data() + cursor, e.sizeLow);
        if (out->patch) DescribePatchEntry(e, image.data() + cursor, entry, from[i]);
        cursor += e.sizeLow;
        out->totalSize += e.sizeLow;
        out->entries.push_back(std::move(entry));
    }
    // A second pass, because a base can point to an entry that comes later and had no name yet in
    // the first one. kThisEntry leaves the name empty, which the formatters take as the entry's
    // own file.
    for (size_t i = 0; i < from.size(); ++i) {
        for (size_t b = 0; b < from[i].size(); ++b) {
            if (from[i][b] != se::kThisEntry) {
                out->entries[i].bases[b].from = out->entries[from[i][b]].name;
            }
        }
    }
    out->trailingBytes = size - cursor;
    // Taken from the installed names only: a file that is deleted or just read calls for no folder
    // in the game.
    out->folders = FoldersNeeded(InstalledNames(*out));
    return {};
}

// The entries whose files the installer writes: a deletion removes its file and a base is left as
// it is, so both are passed over.
std::vector<std::string> InstalledNames(const Manifest& manifest) {
    std::vector<std::string> names;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.kind != "deletion" && e.kind != "base") names.push_back(e.name);
    }
    return names;
}

std::vector<std::string> PatchWarnings(const Manifest& manifest) {
    std::vector<std::string> warnings;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.kind != "deletion") continue;
        // The words after the name are the phrase kWarningKinds looks for, so both must change
        // together.
        warnings.push_back(
            e.name + " is deleted only where the player's file is " +
            (e.bases.size() == 1 ? "the old version's (" : "one of the old versions' (") +
            Contents(e.bases) +
            "); a file the player changed, or one that is not there, stays as it is");
    }
    return warnings;
}

namespace {

// The kinds of warning PathWarnings, PatchWarnings and the scan write: what each one holds, and
// what a line summing them up says after their number.
struct WarningKind {
    const char* holds;
    const char* summed;
};
// The first row whose phrase occurs anywhere in a warning decides its kind, so the order counts if
// a text could hold two phrases. A warning that matches no row is printed in full.
constexpr WarningKind kWarningKinds[] = {
    {"left out ", "files or folders left out (hidden, or excluded)"},
    {"the game must already have the folder ",
     "folders the game must already have (the installer creates no folders in the game's folder "
     "unless its profile sets create_folders)"},
    {" is shaped like a short (8.3) name",
     "names shaped like a short (8.3) name; where one is another name of a game file, the "
     "installer refuses the payload"},
    {" bytes; it fits only in a game folder of at most ",
     "names that fit only in a game folder shorter than usual"},
    {" is deleted only where the player's file is ",
     "files are deleted only where the player's file is an old version's; a file the player "
     "changed, or one that is not there, stays as it is"},
};

}  // namespace

// Replaces repeated kinds by one line each and keeps the order. Two folder warnings with an
// unrelated one between them become "2 folders the game must already have..." followed by the
// unrelated one. With `each` set, nothing is summed.
std::vector<std::string> SummedWarnings(const std::vector<std::string>& warnings, bool each) {
    if (each) return warnings;
    size_t counts[std::size(kWarningKinds)] = {};
    std::vector<size_t> kindOf;
    for (const std::string& w : warnings) {
        // Ends as the table's size when no row matches; that value serves as "no kind" below and
        // must not be used as an index.
        size_t kind = 0;
        while (kind < std::size(kWarningKinds) &&
               w.find(kWarningKinds[kind].holds) == std::string::npos) {
            ++kind;
        }
        kindOf.push_back(kind);
        if (kind < std::size(kWarningKinds)) ++counts[kind];
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < warnings.size(); ++i) {
        const size_t kind = kindOf[i];
        // A kind that occurs once keeps its full text, since the sum would only hide the name it
        // is about.
        if (kind == std::size(kWarningKinds) || counts[kind] == 1) {
            out.push_back(warnings[i]);
        } else if (counts[kind] > 1) {
            out.push_back(std::to_string(counts[kind]) + " " + kWarningKinds[kind].summed +
                          " (each one: --verbose)");
            // With the count at 0, later warnings of this kind meet neither branch and are
            // dropped.
            counts[kind] = 0;  // said once, where the first of them was
        }
    }
    return out;
}

std::string FormatListing(const Manifest& m) {
    std::string out = "entries: " + std::to_string(m.entries.size()) + "\n";
    out += "header name: " + m.headerName + "\n";
    for (const ManifestEntry& e : m.entries) {
        if (e.kind == "base") {
            out += e.name + "  read by a delta of a file moved or copied, left as it is\n";
            continue;
        }
        if (e.kind == "deletion") {
            out += e.name + "  deleted where it is " +
                   (e.bases.size() == 1 ? "the old version's: " : "one of the old versions': ") +
                   Contents(e.bases) + "\n";
            continue;
        }
        out += e.name + "  " + std::to_string(e.size) + " bytes  created " +
               FormatFileTime(e.created) + "  accessed " + FormatFileTime(e.accessed) +
               "  written " + FormatFileTime(e.written);
        if (e.kind == "delta") {
            for (size_t b = 0; b < e.bases.size(); ++b) {
                // `makes` counts bases from 0 while the listing counts them from 1, so a value of
                // 0 reads "(to base 1)". The JSON gives the number unchanged.
                const ManifestBase& base = e.bases[b];
                out += std::string(b == 0 ? "  " : " or ") + base.deltaKind + " delta of " +
                       std::to_string(base.deltaSize) + " bytes against " +
                       (base.from.empty() ? "" : base.from + ", ") + std::to_string(base.size) +
                       " bytes, SHA-256 " + base.sha256 +
                       (base.makes < 0 ? "" : " (to base " + std::to_string(base.makes + 1) + ")");
            }
            out += e.carriesWhole ? ", the whole file too" : "";
        }
        // Hashes are listed only for a patch; the JSON gives them for other payloads too.
        if (m.patch) out += "  SHA-256 " + e.sha256;
        out += "\n";
    }
    if (m.trailingBytes > 0) {
        out += "note: " + std::to_string(m.trailingBytes) +
               " bytes after the last entry's data are ignored\n";
    }
    return out;
}

// Text values go through JsonString, with one exception: the profile, which is copied in as JSON
// and so has to pass JsonCheck first.
std::string FormatJson(const Manifest& m, const PayloadSource& source,
                       const std::vector<std::string>& warnings) {
    std::string out =
        "{\n  \"codepage\": " + (m.codepage.empty() ? "null" : JsonString(m.codepage)) +
        ",\n  \"entries\": [";
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const ManifestEntry& e = m.entries[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"name\": " + JsonString(e.name) + ", \"kind\": " + JsonString(e.kind) +
               ", \"size\": " + std::to_string(e.size) +
               ", \"created\": " + JsonString(FormatFileTime(e.created)) +
               ", \"accessed\": " + JsonString(FormatFileTime(e.accessed)) +
               ", \"written\": " + JsonString(FormatFileTime(e.written)) + ", \"sha256\": " +
               (e.kind == "deletion" || e.kind == "base" ? "null" : JsonString(e.sha256));
        // Every base a delta accepts (or content a deletion deletes); with one, its fields as
        // a patch of one old version has always listed them.
        std::string bases;
        for (const ManifestBase& b : e.bases) {
            bases += std::string(bases.empty() ? "" : ", ") +
                     "{\"size\": " + std::to_string(b.size) +
                     ", \"sha256\": " + JsonString(b.sha256) +
                     (e.kind == "delta" ? ", \"deltaSize\": " + std::to_string(b.deltaSize) +
                                              ", \"deltaKind\": " + JsonString(b.deltaKind)
                                        : "") +
                     (b.from.empty() ? "" : ", \"from\": " + JsonString(b.from)) +
                     (b.makes < 0 ? "" : ", \"makes\": " + std::to_string(b.makes)) + "}";
        }
        // The single-base fields can say neither that there are several bases nor that the base is
        // another entry's file. They are written only where they tell the whole story; the "bases"
        // list is there either way.
        const bool one = e.bases.size() == 1 && e.bases[0].from.empty();
        if (e.kind == "delta") {
            if (one) {
                out += ", \"baseSize\": " + std::to_string(e.bases[0].size) +
                       ", \"baseSha256\": " + JsonString(e.bases[0].sha256);
            }
            out += ", \"deltaSize\": " + std::to_string(e.deltaSize) +
                   ", \"carriesWhole\": " + (e.carriesWhole ? "true" : "false");
        } else if (e.kind == "deletion" && one) {
            out += ", \"expectedSha256\": " + JsonString(e.bases[0].sha256);
        }
        if (e.kind == "delta" || e.kind == "deletion") out += ", \"bases\": [" + bases + "]";
        out += "}";
    }
    out += m.entries.empty() ? "],\n" : "\n  ],\n";
    out += "  \"patch\": " + std::string(m.patch ? "true" : "false") + ",\n";
    out += "  \"entryCount\": " + std::to_string(m.entries.size()) + ",\n";
    out += "  \"totalSize\": " + std::to_string(m.totalSize) + ",\n";
    out += "  \"mergeSize\": " + std::to_string(m.mergeSize) + ",\n";
    out += "  \"compressedSize\": " + std::to_string(source.payloadSize) + ",\n";
    out += "  \"payloadSha256\": " + JsonString(source.payloadSha256) + ",\n";
    // The versions the installer checks the game's marker against before it unpacks anything.
    const se::PayloadVersions& v = source.versions;
    out += "  \"version\": " + (v.version.empty() ? "null" : JsonString(v.version)) + ",\n";
    std::string bases;
    for (const std::string& b : v.bases) bases += (bases.empty() ? "" : ", ") + JsonString(b);
    // Null says the versions are not a patch's; a patch that names no base versions gives an empty
    // list instead.
    out += "  \"baseVersions\": " + (v.patch ? "[" + bases + "]" : std::string("null")) + ",\n";
    if (source.executable) {
        // The profile as the JSON object it is; an exe whose profile is not one reports none.
        const bool object = JsonCheck(source.profile).IsObject();
        // Trailing white space is cut so that the comma follows the closing brace directly. An
        // accepted object contains that brace, so the search always finds a character to stop at.
        const std::string trimmed =
            object ? source.profile.substr(0, source.profile.find_last_not_of(" \t\r\n") + 1)
                   : "null";
        out += "  \"profile\": " + trimmed + ",\n";
    }
    out += "  \"folders\": [";
    for (size_t i = 0; i < m.folders.size(); ++i) {
        out += (i == 0 ? "" : ", ") + JsonString(m.folders[i]);
    }
    out += "],\n  \"warnings\": [";
    for (size_t i = 0; i < warnings.size(); ++i) {
        out += (i == 0 ? "\n    " : ",\n    ") + JsonString(warnings[i]);
    }
    return out + (warnings.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

// The listing is assigned only after Describe succeeds; on failure the caller's string keeps what
// it held.
Outcome List(const std::vector<uint8_t>& image, std::string* listing, const std::string& codepage) {
    Manifest manifest;
    Outcome described = Describe(image, codepage, &manifest);
    if (!described.ok) return described;
    *listing = FormatListing(manifest);
    return {};
}

}  // namespace mkpayload
