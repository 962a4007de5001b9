#include "payload/game_profile_format.h"

#include <cstring>

#include "payload/little_endian.h"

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
        case kFieldMutex:
            return "Global\\SelfExtractor/SOFTWARE/HARROWMERE/KESH";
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

}  // namespace se
