// The game an installer is for, as the installer reads it at start: the registry value that names
// the game's folder, its marker, minimum version and updater, the options, and every text a player
// can meet, in the game's code page. mkpayload build writes it into the exe from the game's JSON
// profile; an exe without it is the installer of the default game, whose values are here.
// kProfileFields is the one list of the fields: each one's JSON key, type and default, from which
// the check, mkpayload's reading of the JSON profile and the guide's table of keys all come.
//
// The resource's bytes, little-endian:
//    0  u8[4]   "SEGP"
//    4  u16     format version (1)
//    6  u16     number of values
//    8  values, each: u16 field (ProfileField), u16 length, the bytes (no zero byte among them)
// Each field at most once, nothing after the last value. Flags are "0" or "1", numbers decimal.
// Win32-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/profile_text.h"

namespace se {

enum ProfileField : uint16_t {
    kFieldRegistryKey,
    kFieldRegistryValue,
    kFieldMarker,
    kFieldMinimumVersion,
    kFieldUpdater,
    kFieldTitle,
    kFieldTooOld,
    kFieldMarkerMissing,
    kFieldMutex,
    kFieldLogName,
    kFieldCreateFolders,
    kFieldElevated,
    kFieldCheckpointWait,
    kFieldVersionTestBox,
    kFieldLog,
    // The texts under "texts" in the JSON profile.
    kTextCaption,
    kTextGateCaption,
    kTextComparisonCaption,
    kTextStarting,
    kTextPreparing,
    kTextRestoring,
    kTextExtracting,
    kTextDecompressing,
    kTextInitializing,
    kTextCopying,
    kTextDeleting,
    kTextRollingBack,
    kTextCompleted,
    kTextCompletion,
    kTextAnotherInstance,
    kTextNoWindow,
    kTextNoResource,
    kTextCreatePayloadFile,
    kTextWritePayloadFile,
    kTextDecompress,
    kTextReadMergeFile,
    kTextEmptyMergeFile,
    kTextNoEntries,
    kTextNoMemory,
    kTextDamaged,
    kTextBadName,
    kTextDuplicateName,
    kTextOtherName,
    kTextNameTooLong,
    kTextCreateEntry,
    kTextEntrySize,
    kTextWriteEntry,
    kTextNoDiskSpace,
    kTextInUse,
    kTextJournal,
    kTextThroughLink,
    kTextNotPutBack,
    kTextJournalSetAside,
    kTextJournalLink,
    kTextSettleLeft,
    kTextNotThisVersion,
    kTextDeleteEntry,
    kTextCopyEntry,
    kTextCannotChange,
    // Later fields, after the first version's (an exe's values name fields by number).
    kFieldProgress,
    kTextChecking,
    kTextRebuilding,
    kTextTimeLeft,
    kTextNewerGame,
    kTextUpToDate,
    kProfileFieldCount
};

// What a field holds: how it is checked, how the JSON profile gives it and how the values carry it.
enum class FieldType : uint8_t {
    kRegistryKey,  // a key path relative to HKLM: printable ASCII, no hive, no empty part
    kAscii,        // printable ASCII, 1 to 255 characters
    kFileName,     // a plain file name in the game's folder (the entry-name rule), ASCII
    kVersion,      // eight digits
    kFlag,         // JSON true or false; the values carry "1" or "0"
    kWait,         // JSON a whole number from 0 to 100; the values carry it in decimal
    kText,         // JSON UTF-8; the values carry it in the profile's code page. A text the program
                   // fills in takes its default's values (ProfileTextValues)
    kMutex,        // printable ASCII, at most 300 characters
    kProgress,     // what the bar counts: "files" (each stage by its own count) or "bytes" (the
                   // whole run by the bytes of its work)
};

// Where a field's value comes from in the JSON profile.
enum class FieldSource : uint8_t {
    kKey,      // its key, as it is (a text converted to the code page)
    kDerived,  // computed from its key: the mutex from registry_key (MutexName), the log's name
               // from output (the name before .exe), elevation from manifest
};

// One field of the profile: its key in the JSON profile ("texts.copying" for a text under
// "texts"), what it holds, where it comes from and the default game's value as the values carry it
// (null: computed, the caption's being the title and the mutex MutexName of the registry key).
struct ProfileFieldInfo {
    const char* key;
    FieldType type;
    FieldSource source;
    const char* defaultValue;
};
extern const ProfileFieldInfo kProfileFields[kProfileFieldCount];

// The default game's value of a field (never null).
[[nodiscard]] const char* DefaultProfileValue(ProfileField field);

// The longest value the format carries, and the room every value of one profile takes at most
// once read (each with its zero byte).
constexpr size_t kMaxProfileValue = 1024;
constexpr size_t kProfileArenaSize = kProfileFieldCount * (kMaxProfileValue + 1);

constexpr uint16_t kGameProfileVersion = 1;

// The resource's bytes for the values (one per field, in field order).
[[nodiscard]] std::vector<uint8_t> WriteProfileValues(const std::vector<std::string>& values);

// Reads the resource: each value it holds copied with its zero byte into `arena` (at least
// kProfileArenaSize bytes) and pointed to from values[field]; the fields it does not hold are left
// as they were. False, with nothing pointed to, for anything the format does not allow.
[[nodiscard]] bool ReadProfileValues(const uint8_t* data, size_t size, char* arena,
                                     const char* values[kProfileFieldCount]);

// The one-instance mutex of a game's installers, from its registry key (letters folded, '\\'
// made '/', '%' and '/' escaped): installers of one game exclude each other, of two games never.
[[nodiscard]] std::string MutexName(const char* registryKey);

// The values a text of the program takes (none for a text shown as it is): its default's
// conversions and their names, by which a profile's text may take them (payload/profile_text.h).
[[nodiscard]] TextValues ProfileTextValues(ProfileField field);

// The one check of a profile's values, made where they are written (mkpayload build) and where
// they are used (the installer's start, which then shows the damaged-data box): each value by its
// field's type, a text non-empty, at most kMaxProfileText bytes and no control byte but CR and
// LF. The first field that fails, or kProfileFieldCount when none does.
constexpr size_t kMaxProfileText = 500;
[[nodiscard]] ProfileField CheckGameProfileValues(const char* const values[kProfileFieldCount]);

}  // namespace se
