#include "payload/game_profile_format.h"

#include <cstdlib>
#include <cstring>

#include "payload/little_endian.h"
#include "payload/name_rule.h"

namespace se {

const ProfileText kProfileTexts[kProfileTextCount] = {
    {"caption", nullptr},
    {"gate_caption", "error"},
    {"comparison_caption", "test"},
    {"preparing", "Preparing data file..."},
    {"restoring", "Restoring the files of an interrupted update..."},
    {"extracting", "Extracting file information..."},
    {"decompressing", "Decompress merge data file..."},
    {"initializing", "Initialize file information..."},
    {"copying", "Copying ...\\%s"},
    {"deleting", "Deleting ...\\%s"},
    {"rolling_back", "Rollback the updated file..."},
    {"completed", "Update completed."},
    {"completion", "All files successfully extract to the specified folder."},
    {"another_instance", "Another Self-Extractor is already running, extracting process aborted!"},
    {"no_window", "Fail to start self-extract program!"},
    {"no_resource", "Fail to extract the data, extracting process aborted!"},
    {"create_payload_file", "Fail to create temporary data file, extracting process aborted!"},
    {"write_payload_file", "Fail to write temporary data file, extracting process aborted!"},
    {"decompress", "Fail to decompress the data, extracting process aborted!"},
    {"read_merge_file", "Fail to read temporary data file, updating extracting aborted!"},
    {"empty_merge_file", "No data in the decompressed data file, extracting process aborted!"},
    {"no_entries", "No file require to extract, process aborted!"},
    {"no_memory", "Not enough memory for the data file, extracting process aborted!"},
    {"damaged", "The data file is damaged, extracting process aborted!"},
    {"bad_name", "Invalid file name in the data file, extracting process aborted!"},
    {"duplicate_name",
     "Two entries in the data file name the same file, extracting process aborted!"},
    {"other_name",
     "%s in the data file is another name of the game's %s, extracting process aborted!"},
    {"name_too_long", "File name too long for the target folder, extracting process aborted!"},
    {"create_entry", "Fail to create data file, extracting process aborted!"},
    {"entry_size", "Invalid data file size, extracting process aborted!"},
    {"write_entry", "Writing data error, extracting process aborted!"},
    {"no_disk_space",
     "Not enough disk space: the update needs %lu MB free on the disk of %s, extracting process "
     "aborted!"},
    {"in_use",
     "%s is in use by another program: close the game and start the update again, extracting "
     "process aborted!"},
    {"journal",
     "Fail to write the update journal into the game folder, extracting process aborted!"},
    {"through_link",
     "%s in the data file is reached through a link in the game folder, extracting process "
     "aborted!"},
    {"not_put_back",
     "Some game files are in use by another program and stay new until the update is started "
     "again, which puts them back: %s"},
    {"journal_set_aside",
     "An earlier update of the game was cut short and its journal cannot be read. It is kept in "
     "the game folder as %s; the files it changed stay as they are, and this update now installs."},
    {"journal_link",
     "SelfExtractor.journal in the game folder is a link, which the update does not follow: remove "
     "it and start the update again, extracting process aborted!"},
    {"settle_left",
     "These files of an interrupted update were left as they are (reached through a link, or "
     "changed since): %s"},
    {"not_this_version",
     "%s in the game's folder is not the version this update was made for, extracting process "
     "aborted!"},
    {"delete_entry", "Fail to delete %s from the game folder, extracting process aborted!"},
    {"copy_entry", "Fail to copy %s into the game folder, extracting process aborted!"},
    {"cannot_change",
     "%s in the game folder cannot be replaced or deleted (access denied, or a folder of that "
     "name), extracting process aborted!"},
};

namespace {

// The version gate's refusals as the installer always showed them, code page 949 bytes: "the mfm
// file is missing, so the update cannot be applied" and "the version is too low to be applied".
constexpr const char* kDefaultTooOld =
    "Version\300\314 \263\312\271\253 \263\267\276\306 \300\373\277\353\265\311 \274\366 "
    "\276\370\275\300\264\317\264\331.";
constexpr const char* kDefaultMarkerMissing =
    "mfm\306\304\300\317\300\314 \276\370\276\356\274\255 update\260\241 \300\373\277\353\265\311 "
    "\274\366 \276\370\275\300\264\317\264\331.";

void PutU16(std::vector<uint8_t>& out, size_t value) {
    out.resize(out.size() + 2);
    StoreU16(out.data() + out.size() - 2, static_cast<uint32_t>(value));
}

}  // namespace

const char* DefaultProfileValue(ProfileField field) {
    switch (field) {
        case kFieldRegistryKey:
            return "Software\\Harrowmere\\Kesh";
        case kFieldRegistryValue:
            return "InstallPath";
        case kFieldMarker:
            return "list.mfm";
        case kFieldMinimumVersion:
            return "20060305";
        case kFieldUpdater:
            return "update.bin";
        case kFieldTitle:
            return "Self-Extractor";
        case kFieldTooOld:
            return kDefaultTooOld;
        case kFieldMarkerMissing:
            return kDefaultMarkerMissing;
        case kFieldMutex: {
            static const std::string mutex = MutexName(DefaultProfileValue(kFieldRegistryKey));
            return mutex.c_str();
        }
        case kFieldLogName:
            return "SelfExtractor";
        case kFieldCreateFolders:
            return "0";
        case kFieldElevated:
            return "0";
        case kFieldCheckpointWait:
            return "100";
        case kFieldVersionTestBox:
            return "1";
        case kFieldLog:
            return "0";
        case kProfileFieldCount:
            break;
        default: {
            const char* text = kProfileTexts[field - kFirstText].defaultText;
            return text != nullptr ? text : DefaultProfileValue(kFieldTitle);
        }
    }
    return "";
}

std::vector<uint8_t> WriteGameProfile(const std::vector<std::string>& values) {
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

bool ReadGameProfile(const uint8_t* data, size_t size, char* arena,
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
        if (size - at < 4) return false;
        const size_t field = LoadU16(data + at), length = LoadU16(data + at + 2);
        at += 4;
        if (field >= kProfileFieldCount || seen[field] || length > kMaxProfileValue ||
            size - at < length || std::memchr(data + at, 0, length) != nullptr) {
            return false;
        }
        seen[field] = true;
        at += length;
    }
    if (at != size) return false;
    at = 8;
    char* next = arena;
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

std::vector<std::string> TextConversions(const char* text) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string> out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        // Flags, width, precision, then a length and a letter; failing that, the '%' and the
        // character after it (not a line end) stand for a conversion of their own.
        const char* q = p + 1;
        while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) ++q;
        while (isDigit(*q)) ++q;
        if (q[0] == '.' && isDigit(q[1])) {
            ++q;
            while (isDigit(*q)) ++q;
        }
        const char* end = nullptr;
        for (const char* length : {"hh", "h", "ll", "l", "z", ""}) {
            const size_t n = std::strlen(length);
            if (std::strncmp(q, length, n) == 0 && isLetter(q[n])) {
                end = q + n + 1;
                break;
            }
        }
        if (end == nullptr) end = p[1] != '\0' && p[1] != '\n' && p[1] != '\r' ? p + 2 : p + 1;
        out.emplace_back(p, end);
        p = end - 1;
    }
    return out;
}

namespace {

bool PrintableAscii(const char* value, size_t limit) {
    const size_t length = std::strlen(value);
    if (length == 0 || length > limit) return false;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7E) return false;
    }
    return true;
}

// A relative key below HKLM: no hive named, no empty part.
bool RegistryKeyPath(const char* key) {
    if (!PrintableAscii(key, 255) || std::strchr(key, ':') != nullptr) return false;
    for (const char* hive : {"HKEY_", "HKLM", "HKCU", "HKCR", "HKU", "HKCC"}) {
        size_t i = 0;
        while (hive[i] != '\0' && key[i] != '\0' &&
               (key[i] == hive[i] || key[i] == hive[i] - 'A' + 'a')) {
            ++i;
        }
        if (hive[i] == '\0') return false;
    }
    for (const char* part = key;;) {
        const char* end = std::strchr(part, '\\');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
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

bool Text(const char* text, const char* defaultText) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > kMaxProfileText) return false;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 && byte != '\r' && byte != '\n') return false;
    }
    // Only a text the program formats has conversions; the others are shown as they are.
    const std::vector<std::string> wanted = TextConversions(defaultText);
    return wanted.empty() || TextConversions(text) == wanted;
}

bool FieldPasses(ProfileField field, const char* value) {
    switch (field) {
        case kFieldRegistryKey:
            return RegistryKeyPath(value);
        case kFieldRegistryValue:
            return PrintableAscii(value, 255);
        case kFieldMarker:
        case kFieldUpdater:
        case kFieldLogName:
            return PlainFileName(value);
        case kFieldMinimumVersion:
            return std::strlen(value) == 8 && std::strspn(value, "0123456789") == 8;
        case kFieldMutex:
            return PrintableAscii(value, 300);
        case kFieldCreateFolders:
        case kFieldElevated:
        case kFieldVersionTestBox:
        case kFieldLog:
            return (value[0] == '0' || value[0] == '1') && value[1] == '\0';
        case kFieldCheckpointWait: {
            const size_t digits = std::strspn(value, "0123456789");
            return digits >= 1 && digits <= 3 && value[digits] == '\0' && std::atoi(value) <= 100;
        }
        case kFieldTitle:
        case kFieldTooOld:
        case kFieldMarkerMissing:
        case kTextCaption:
            return Text(value, "");
        case kProfileFieldCount:
            return false;
        default:
            return Text(value, DefaultProfileValue(field));
    }
}

}  // namespace

ProfileField CheckGameProfileValues(const char* const values[kProfileFieldCount]) {
    for (size_t f = 0; f < kProfileFieldCount; ++f) {
        const auto field = static_cast<ProfileField>(f);
        if (values[f] == nullptr || !FieldPasses(field, values[f])) return field;
    }
    return kProfileFieldCount;
}

}  // namespace se
