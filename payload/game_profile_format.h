// The game an installer is for, as the installer reads it at start: the registry value that names
// the game's folder, its marker, minimum version and updater, the options, and every text a player
// can meet, in the game's code page. mkpayload build writes it into the exe from the game's JSON
// profile; an exe without it is the installer of the default game, whose values are here.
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
    // The texts, by their profile key under "texts" (kProfileTexts gives the keys).
    kTextCaption,
    kTextGateCaption,
    kTextComparisonCaption,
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
    kProfileFieldCount
};
constexpr uint16_t kFirstText = kTextCaption;
constexpr size_t kProfileTextCount = kProfileFieldCount - kFirstText;

// A text's profile key and its default (in the default code page, 949). A null default is the
// title's; a text the program formats keeps the default's conversions.
struct ProfileText {
    const char* key;
    const char* defaultText;
};
extern const ProfileText kProfileTexts[kProfileTextCount];

// The default game's value of a field (never null).
[[nodiscard]] const char* DefaultProfileValue(ProfileField field);

// The longest value the format carries, and the room every value of one profile takes at most
// once read (each with its zero byte).
constexpr size_t kMaxProfileValue = 1024;
constexpr size_t kProfileArenaSize = kProfileFieldCount * (kMaxProfileValue + 1);

constexpr uint16_t kGameProfileVersion = 1;

// The resource's bytes for the values (one per field, in field order).
[[nodiscard]] std::vector<uint8_t> WriteGameProfile(const std::vector<std::string>& values);

// Reads the resource: each value it holds copied with its zero byte into `arena` (at least
// kProfileArenaSize bytes) and pointed to from values[field]; the fields it does not hold are left
// as they were. False, with nothing pointed to, for anything the format does not allow.
[[nodiscard]] bool ReadGameProfile(const uint8_t* data, size_t size, char* arena,
                                   const char* values[kProfileFieldCount]);

// The one-instance mutex of a game's installers, from its registry key (letters folded, '\\'
// made '/', '%' and '/' escaped): installers of one game exclude each other, of two games never.
[[nodiscard]] std::string MutexName(const char* registryKey);

// The printf conversions of a text, in order ("%%" is none; a lone "%" is one).
[[nodiscard]] std::vector<std::string> TextConversions(const char* text);

// The one check of a profile's values, made where they are written (mkpayload build) and where
// they are used (the installer's start, which then shows the damaged-data box): the registry key
// a relative path and the value a name, printable ASCII; the marker, the updater and the log's
// name plain file names by the entry-name rule; the minimum version eight digits; the flags 0 or
// 1 and the wait 0 to 100; every text non-empty, at most kMaxProfileText bytes and no control
// byte but CR and LF, and a text the program formats with exactly its default's conversions, in
// their order. The first field that fails, or kProfileFieldCount when none does.
constexpr size_t kMaxProfileText = 500;
[[nodiscard]] ProfileField CheckGameProfileValues(const char* const values[kProfileFieldCount]);

}  // namespace se
