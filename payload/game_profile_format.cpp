/*
 * Holds the table of profile fields with their types, sources and defaults, and writes, reads and
 * checks the values of a profile. WriteProfileValues lays out a header and a record for each
 * value; ReadProfileValues checks such bytes whole, then copies the strings into the caller's
 * arena. DefaultProfileValue gives what a field has without a profile, and CheckGameProfileValues
 * finds the first value that breaks the rule of its field's type. The field number ties them
 * together: it is the table's index, the number stored in a record and the index into the values,
 * so the table and ProfileField must keep the same order.
 */
#include "payload/game_profile_format.h"

#include <cstdlib>
#include <cstring>

#include "payload/little_endian.h"
#include "payload/name_rule.h"

namespace se {

namespace {

// The version gate's refusals as the installer always showed them, code page 949 bytes: "the mfm
// file is missing, so the update cannot be applied" and "the version is too low to be applied".
constexpr const char* kDefaultTooOld =
    "Version\300\314 \263\312\271\253 \263\267\276\306 \300\373\277\353\265\311 \274\366 "
    "\276\370\275\300\264\317\264\331.";
// An octal escape ends after three digits at most, so plain letters can follow it directly; a
// hexadecimal one would take in a following letter such as `a` as another digit.
constexpr const char* kDefaultMarkerMissing =
    "mfm\306\304\300\317\300\314 \276\370\276\356\274\255 update\260\241 \300\373\277\353\265\311 "
    "\274\366 \276\370\275\300\264\317\264\331.";

// The vector grows first because StoreU16 writes into bytes that must exist already. Two bytes
// hold at most 65535, so counts and lengths passed here have to stay within that.
void PutU16(std::vector<uint8_t>& out, size_t value) {
    out.resize(out.size() + 2);
    StoreU16(out.data() + out.size() - 2, static_cast<uint32_t>(value));
}

}  // namespace

// Each field, in field order.
using T = FieldType;
using S = FieldSource;
// Records store a row's index, so a row put in between would shift the meaning of profiles already
// written. A null default marks the two fields worked out from another one, the mutex and the
// caption. "registry_key" names two rows, as the mutex's default is made from the same key.
const ProfileFieldInfo kProfileFields[kProfileFieldCount] = {
    {"registry_key", T::kRegistryKey, S::kKey, "Software\\Harrowmere\\Kesh"},
    {"registry_value", T::kAscii, S::kKey, "InstallPath"},
    {"marker", T::kFileName, S::kKey, "list.mfm"},
    {"minimum_version", T::kVersion, S::kKey, "20060305"},
    {"updater", T::kFileName, S::kKey, "update.bin"},
    {"title", T::kText, S::kKey, "Self-Extractor"},
    {"gate_messages.too_old", T::kText, S::kKey, kDefaultTooOld},
    {"gate_messages.marker_missing", T::kText, S::kKey, kDefaultMarkerMissing},
    {"registry_key", T::kMutex, S::kDerived, nullptr},
    {"output", T::kFileName, S::kDerived, "SelfExtractor"},
    {"create_folders", T::kFlag, S::kKey, "0"},
    {"manifest", T::kFlag, S::kDerived, "0"},
    {"checkpoint_wait_ms", T::kWait, S::kKey, "100"},
    {"version_test_box", T::kFlag, S::kKey, "1"},
    {"log", T::kFlag, S::kKey, "0"},
    {"texts.caption", T::kText, S::kKey, nullptr},
    {"texts.gate_caption", T::kText, S::kKey, "error"},
    {"texts.comparison_caption", T::kText, S::kKey, "test"},
    {"texts.starting", T::kText, S::kKey, "Extract"},
    {"texts.preparing", T::kText, S::kKey, "Preparing data file..."},
    {"texts.restoring", T::kText, S::kKey, "Restoring the files of an interrupted update..."},
    {"texts.extracting", T::kText, S::kKey, "Extracting file information..."},
    {"texts.decompressing", T::kText, S::kKey, "Decompress merge data file..."},
    {"texts.initializing", T::kText, S::kKey, "Initialize file information..."},
    {"texts.copying", T::kText, S::kKey, "Copying ...\\%s"},
    {"texts.deleting", T::kText, S::kKey, "Deleting ...\\%s"},
    {"texts.rolling_back", T::kText, S::kKey, "Rollback the updated file..."},
    {"texts.completed", T::kText, S::kKey, "Update completed."},
    {"texts.completion", T::kText, S::kKey,
     "All files successfully extract to the specified folder."},
    {"texts.another_instance", T::kText, S::kKey,
     "Another Self-Extractor is already running, extracting process aborted!"},
    {"texts.no_window", T::kText, S::kKey, "Fail to start self-extract program!"},
    {"texts.no_resource", T::kText, S::kKey,
     "Fail to extract the data, extracting process aborted!"},
    {"texts.create_payload_file", T::kText, S::kKey,
     "Fail to create temporary data file, extracting process aborted!"},
    {"texts.write_payload_file", T::kText, S::kKey,
     "Fail to write temporary data file, extracting process aborted!"},
    {"texts.decompress", T::kText, S::kKey,
     "Fail to decompress the data, extracting process aborted!"},
    {"texts.read_merge_file", T::kText, S::kKey,
     "Fail to read temporary data file, updating extracting aborted!"},
    {"texts.empty_merge_file", T::kText, S::kKey,
     "No data in the decompressed data file, extracting process aborted!"},
    {"texts.no_entries", T::kText, S::kKey, "No file require to extract, process aborted!"},
    {"texts.no_memory", T::kText, S::kKey,
     "Not enough memory for the data file, extracting process aborted!"},
    {"texts.damaged", T::kText, S::kKey, "The data file is damaged, extracting process aborted!"},
    {"texts.bad_name", T::kText, S::kKey,
     "Invalid file name in the data file, extracting process aborted!"},
    {"texts.duplicate_name", T::kText, S::kKey,
     "Two entries in the data file name the same file, extracting process aborted!"},
    {"texts.other_name", T::kText, S::kKey,
     "%s in the data file is another name of the game's %s, extracting process aborted!"},
    {"texts.name_too_long", T::kText, S::kKey,
     "File name too long for the target folder, extracting process aborted!"},
    {"texts.create_entry", T::kText, S::kKey,
     "Fail to create data file, extracting process aborted!"},
    {"texts.entry_size", T::kText, S::kKey, "Invalid data file size, extracting process aborted!"},
    {"texts.write_entry", T::kText, S::kKey, "Writing data error, extracting process aborted!"},
    {"texts.no_disk_space", T::kText, S::kKey,
     "Not enough disk space: the update needs %lu MB free on the disk of %s, extracting process "
     "aborted!"},
    {"texts.in_use", T::kText, S::kKey,
     "%s is in use by another program: close the game and start the update again, extracting "
     "process aborted!"},
    {"texts.journal", T::kText, S::kKey,
     "Fail to write the update journal into the game folder, extracting process aborted!"},
    {"texts.through_link", T::kText, S::kKey,
     "%s in the data file is reached through a link in the game folder, extracting process "
     "aborted!"},
    {"texts.not_put_back", T::kText, S::kKey,
     "Some game files are in use by another program and stay new until the update is started "
     "again, which puts them back: %s"},
    {"texts.journal_set_aside", T::kText, S::kKey,
     "An earlier update of the game was cut short and its journal cannot be read. It is kept in "
     "the game folder as %s; the files it changed stay as they are, and this update now installs."},
    {"texts.journal_link", T::kText, S::kKey,
     "SelfExtractor.journal in the game folder is a link, which the update does not follow: remove "
     "it and start the update again, extracting process aborted!"},
    {"texts.settle_left", T::kText, S::kKey,
     "These files of an interrupted update were left as they are (reached through a link, or "
     "changed since): %s"},
    {"texts.not_this_version", T::kText, S::kKey,
     "%s in the game's folder is not the version this update was made for, extracting process "
     "aborted!"},
    {"texts.delete_entry", T::kText, S::kKey,
     "Fail to delete %s from the game folder, extracting process aborted!"},
    {"texts.copy_entry", T::kText, S::kKey,
     "Fail to copy %s into the game folder, extracting process aborted!"},
    {"texts.cannot_change", T::kText, S::kKey,
     "%s in the game folder cannot be replaced or deleted (access denied, or a folder of that "
     "name), extracting process aborted!"},
    {"progress", T::kProgress, S::kKey, "files"},
    {"texts.checking", T::kText, S::kKey, "Checking ...\\%s"},
    {"texts.rebuilding", T::kText, S::kKey, "Rebuilding ...\\%s"},
    {"texts.time_left", T::kText, S::kKey, "About %s left"},
    {"texts.newer_game", T::kText, S::kKey, "This game is newer than the update."},
    {"texts.up_to_date", T::kText, S::kKey, "The game is already up to date."},
};

// The result is not null for any field, and it stays valid after the call, being a literal or the
// text of a static string.
const char* DefaultProfileValue(ProfileField field) {
    if (field >= kProfileFieldCount) return "";
    if (const char* value = kProfileFields[field].defaultValue) return value;
    if (field == kFieldMutex) {
        // Built on the first call and kept, so the pointer handed out outlives the call. The
        // default key gives Global\SelfExtractor/SOFTWARE/HARROWMERE/KESH.
        static const std::string mutex = MutexName(DefaultProfileValue(kFieldRegistryKey));
        return mutex.c_str();
    }
    // The title must keep a default of its own in the table, or this call would repeat without
    // end.
    return DefaultProfileValue(kFieldTitle);  // the caption
}

// The header is the four letters, the version and the count, 8 bytes in all. A record is the field
// number, the length and the bytes without a terminator, so "abc" takes 7. The limits are not
// checked here: a value that is too long or has a zero byte in it is refused by ReadProfileValues.
std::vector<uint8_t> WriteProfileValues(const std::vector<std::string>& values) {
    std::vector<uint8_t> out = {'S', 'E', 'G', 'P'};
    PutU16(out, kGameProfileVersion);
    PutU16(out, values.size());
    for (size_t field = 0; field < values.size(); ++field) {
        PutU16(out, field);
        PutU16(out, values[field].size());
        out.insert(out.end(), values[field].begin(), values[field].end());
    }
    return out;
}

// Sets the pointers of the fields present and leaves the others as the caller had them; on false
// neither the arena nor the pointers have changed. The pointers lead into the arena, which must
// outlive them. A record of 4 + length bytes needs length + 1 there, so an arena of `size` bytes
// is enough.
bool ReadProfileValues(const uint8_t* data, size_t size, char* arena,
                       const char* values[kProfileFieldCount]) {
    if (size < 8 || std::memcmp(data, "SEGP", 4) != 0 || LoadU16(data + 4) != kGameProfileVersion) {
        return false;
    }
    const size_t count = LoadU16(data + 6);
    if (count > kProfileFieldCount) return false;
    // Checked whole before anything is pointed to.
    bool seen[kProfileFieldCount] = {};
    size_t at = 8;
    for (size_t i = 0; i < count; ++i) {
        // `at` does not pass `size` in this loop, so the subtraction cannot wrap.
        if (size - at < 4) return false;
        const size_t field = LoadU16(data + at), length = LoadU16(data + at + 2);
        at += 4;
        // A second record for a field would leave two values to choose from, and a zero byte would
        // cut the string short for those who read it as a C string.
        if (field >= kProfileFieldCount || seen[field] || length > kMaxProfileValue ||
            size - at < length || std::memchr(data + at, 0, length) != nullptr) {
            return false;
        }
        seen[field] = true;
        at += length;
    }
    // Bytes after the last record refuse the profile as well.
    if (at != size) return false;
    at = 8;
    char* next = arena;
    // The same walk again, without checks, since the first pass has proved each field number and
    // length.
    for (size_t i = 0; i < count; ++i) {
        const size_t field = LoadU16(data + at), length = LoadU16(data + at + 2);
        std::memcpy(next, data + at + 4, length);
        next[length] = '\0';
        values[field] = next;
        next += length + 1;
        at += 4 + length;
    }
    return true;
}

// Windows takes a backslash in a mutex name only after a prefix such as Global\, so those of the
// key become slashes. The key's own slashes and percent signs are escaped to keep different keys
// apart: A\B gives A/B, but A/B gives A%2FB. Letters are raised to capitals because registry keys
// ignore case, so two spellings of one key share a mutex.
std::string MutexName(const char* registryKey) {
    std::string escaped;
    for (const char* p = registryKey; *p != '\0'; ++p) {
        const char c = *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
        if (c == '%') {
            escaped += "%25";
        } else if (c == '/') {
            escaped += "%2F";
        } else {
            escaped += c == '\\' ? '/' : c;
        }
    }
    return "Global\\SelfExtractor/" + escaped;
}

namespace {

// The names a profile's text may give its values by, in the default's order.
const char* TextValueNames(ProfileField field) {
    // The order follows the values in the default text: the disk space message has %lu before %s,
    // hence megabytes before folder. The default case also answers for texts without any value.
    switch (field) {
        case kTextOtherName:
            return "file game_file";
        case kTextNoDiskSpace:
            return "megabytes folder";
        case kTextNotPutBack:
        case kTextSettleLeft:
            return "files";
        case kTextTimeLeft:
            return "time";
        default:
            return "file";
    }
}

}  // namespace

// The values come from the default text and not from the profile's, so the default sets what a
// replacement may use. A field without a default in the table passes an empty text instead of
// null.
TextValues ProfileTextValues(ProfileField field) {
    const char* defaultText =
        field < kProfileFieldCount ? kProfileFields[field].defaultValue : nullptr;
    return TextValuesOf(defaultText != nullptr ? defaultText : "", TextValueNames(field));
}

namespace {

bool PrintableAscii(const char* value, size_t limit) {
    const size_t length = std::strlen(value);
    if (length == 0 || length > limit) return false;
    for (const char* p = value; *p != '\0'; ++p) {
        // Bytes from 0x80 up fail whether char is signed or not: they are either below 0x20 or
        // above 0x7E.
        if (*p < 0x20 || *p > 0x7E) return false;
    }
    return true;
}

// A relative key below HKLM: no hive named, no empty part.
bool RegistryKeyPath(const char* key) {
    if (!PrintableAscii(key, 255) || std::strchr(key, ':') != nullptr) return false;
    for (const char* hive : {"HKEY_", "HKLM", "HKCU", "HKCR", "HKU", "HKCC"}) {
        size_t i = 0;
        // Compares without regard to case. For the underscore the sum gives 0x7F, which
        // PrintableAscii has refused already. Only the beginning counts, so a first part such as
        // HKUtil is refused too.
        while (hive[i] != '\0' && key[i] != '\0' &&
               (key[i] == hive[i] || key[i] == hive[i] - 'A' + 'a')) {
            ++i;
        }
        if (hive[i] == '\0') return false;
    }
    for (const char* part = key;;) {
        const char* end = std::strchr(part, '\\');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        // A leading, doubled or trailing backslash leaves a part of length 0, and 0 >= 0 refuses
        // it. A part of one blank gives 1 >= 1 and fails, while " Kesh" gives 1 against 5 and
        // passes.
        if (std::strspn(part, " \t\r\n\f\v") >= length) return false;  // empty, or blanks only
        if (end == nullptr) return true;
        part = end + 1;
    }
}

// A file directly in a folder, by the entry-name rule.
bool PlainFileName(const char* name) {
    return PrintableAscii(name, 100) && std::strpbrk(name, "\\/") == nullptr &&
           CheckName(name) == NameProblem::kNone;
}

bool Text(const char* text, ProfileField field) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > kMaxProfileText) return false;
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the cast, bytes of code page 949 could be negative and fail as control
        // characters. Line breaks pass, a tab does not.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 && byte != '\r' && byte != '\n') return false;
    }
    // Only a text the program formats has values; the others are shown as they are.
    return TextProblem(text, ProfileTextValues(field)).empty();
}

// `field` must be below kProfileFieldCount and `value` not null, since both are used unchecked.
bool FieldPasses(ProfileField field, const char* value) {
    switch (kProfileFields[field].type) {
        case FieldType::kRegistryKey:
            return RegistryKeyPath(value);
        case FieldType::kAscii:
            return PrintableAscii(value, 255);
        case FieldType::kFileName:
            return PlainFileName(value);
        case FieldType::kVersion:
            // Checks the form and not the calendar: 99999999 passes like 20060305.
            return std::strlen(value) == 8 && std::strspn(value, "0123456789") == 8;
        case FieldType::kMutex:
            // MutexName's prefix has 21 bytes, so a key of 255 gives 276 and fits; each escaped
            // character adds two more.
            return PrintableAscii(value, 300);
        case FieldType::kFlag:
            // The second byte is read only after the first proved to be a digit, so an empty value
            // is not read past its end.
            return (value[0] == '0' || value[0] == '1') && value[1] == '\0';
        case FieldType::kWait: {
            const size_t digits = std::strspn(value, "0123456789");
            // At most three digits reach atoi, so it cannot overflow: 100 and 007 pass, 101 does
            // not.
            return digits >= 1 && digits <= 3 && value[digits] == '\0' && std::atoi(value) <= 100;
        }
        case FieldType::kText:
            return Text(value, field);
        case FieldType::kProgress:
            return std::strcmp(value, "files") == 0 || std::strcmp(value, "bytes") == 0;
    }
    // A type without a case above ends here, and its fields fail the check.
    return false;
}

}  // namespace

// Returns the first failing field in table order, or kProfileFieldCount when all pass. Null counts
// as a failure, so fields a profile leaves out must have been given their defaults before.
ProfileField CheckGameProfileValues(const char* const values[kProfileFieldCount]) {
    for (size_t f = 0; f < kProfileFieldCount; ++f) {
        const auto field = static_cast<ProfileField>(f);
        if (values[f] == nullptr || !FieldPasses(field, values[f])) return field;
    }
    return kProfileFieldCount;
}

}  // namespace se
