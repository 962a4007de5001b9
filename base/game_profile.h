// The game this installer is for, and how it shows itself: read from the exe's own profile
// resource at start (mkpayload build writes it), the default game's until then and without one.
// Everything the program knows of the game and every text a player meets goes by these names.
#pragma once

#include <windows.h>

#include "payload/game_profile_format.h"

namespace se {

// The run's values, one per field; set once, by LoadGameProfile, before anything else runs.
extern const char* gameProfile[kProfileFieldCount];

// The profile's options, read from their fields.
struct GameOptions {
    bool createFolders = false;
    bool runsElevated = false;
    unsigned checkpointWait = 100;
    bool versionTestBox = true;
    bool runLog = false;
};
extern GameOptions gameOptions;

// The registry value (under HKLM) that names the game's folder, the game's version marker and
// its updater.
inline const char* const& kGameRegistryKey = gameProfile[kFieldRegistryKey];
inline const char* const& kGameRegistryValue = gameProfile[kFieldRegistryValue];
inline const char* const& kVersionMarkerName = gameProfile[kFieldMarker];
inline const char* const& kUpdaterName = gameProfile[kFieldUpdater];
// The oldest game version the update may be installed on.
inline const char* const& kMinimumVersion = gameProfile[kFieldMinimumVersion];
// The window's caption and the caption of the worker's boxes (in the game's code page).
inline const char* const& kCaption = gameProfile[kFieldTitle];
// The version gate's refusals, in the game's code page (shown as the player's system reads them).
inline const char* const& kVersionTooLowText = gameProfile[kFieldTooOld];
inline const char* const& kMissingMarkerText = gameProfile[kFieldMarkerMissing];
// Held while the installer runs: derived from the registry key, so installers of one game
// exclude each other and installers of two games never do.
inline const char* const& kSingleInstanceMutex = gameProfile[kFieldMutex];
// Whether the installer creates (and on a rollback removes) the folders an entry needs.
inline const bool& kCreateGameFolders = gameOptions.createFolders;
// Whether the exe asks for elevation (its manifest says requireAdministrator).
inline const bool& kRunsElevated = gameOptions.runsElevated;
// How long each of the worker's checkpoints waits for the player's close (milliseconds); with 0
// a checkpoint only looks.
inline const unsigned& kProfileCheckpointWait = gameOptions.checkpointWait;
// Whether the version gate shows its comparison ("5 > 4", captioned "test") before refusing a
// game that is too old.
inline const bool& kVersionTestBox = gameOptions.versionTestBox;
// Whether the run writes a log, and its name: %LOCALAPPDATA%\NAME\NAME.log.
inline const bool& kRunLog = gameOptions.runLog;
inline const char* const& kLogName = gameProfile[kFieldLogName];

// Every other text a player can meet, in the same code page.
inline const char* const& kFailureCaption = gameProfile[kTextCaption];
inline const char* const& kRefusalCaption = gameProfile[kTextGateCaption];
inline const char* const& kComparisonCaption = gameProfile[kTextComparisonCaption];
inline const char* const& kCompletionText = gameProfile[kTextCompletion];
inline const char* const& kAnotherInstanceText = gameProfile[kTextAnotherInstance];
inline const char* const& kNoWindowText = gameProfile[kTextNoWindow];

namespace message {
inline const char* const& kNoResource = gameProfile[kTextNoResource];
inline const char* const& kCreatePayloadFile = gameProfile[kTextCreatePayloadFile];
inline const char* const& kWritePayloadFile = gameProfile[kTextWritePayloadFile];
inline const char* const& kDecompress = gameProfile[kTextDecompress];
inline const char* const& kReadMergeFile = gameProfile[kTextReadMergeFile];
inline const char* const& kEmptyMergeFile = gameProfile[kTextEmptyMergeFile];
inline const char* const& kNoEntries = gameProfile[kTextNoEntries];
inline const char* const& kNoMemory = gameProfile[kTextNoMemory];
inline const char* const& kDamaged = gameProfile[kTextDamaged];
inline const char* const& kBadName = gameProfile[kTextBadName];
inline const char* const& kDuplicateName = gameProfile[kTextDuplicateName];
inline const char* const& kOtherName = gameProfile[kTextOtherName];
inline const char* const& kNameTooLong = gameProfile[kTextNameTooLong];
inline const char* const& kCreateEntry = gameProfile[kTextCreateEntry];
inline const char* const& kEntrySize = gameProfile[kTextEntrySize];
inline const char* const& kWriteEntry = gameProfile[kTextWriteEntry];
inline const char* const& kNoDiskSpace = gameProfile[kTextNoDiskSpace];
inline const char* const& kInUse = gameProfile[kTextInUse];
inline const char* const& kJournal = gameProfile[kTextJournal];
inline const char* const& kThroughLink = gameProfile[kTextThroughLink];
inline const char* const& kNotPutBack = gameProfile[kTextNotPutBack];
inline const char* const& kJournalSetAside = gameProfile[kTextJournalSetAside];
inline const char* const& kJournalLink = gameProfile[kTextJournalLink];
inline const char* const& kSettleLeft = gameProfile[kTextSettleLeft];
inline const char* const& kNotThisVersion = gameProfile[kTextNotThisVersion];
inline const char* const& kDeleteEntry = gameProfile[kTextDeleteEntry];
inline const char* const& kCopyEntry = gameProfile[kTextCopyEntry];
inline const char* const& kCannotChange = gameProfile[kTextCannotChange];
}  // namespace message

namespace status {
inline const char* const& kPreparing = gameProfile[kTextPreparing];
inline const char* const& kRestoring = gameProfile[kTextRestoring];
inline const char* const& kExtracting = gameProfile[kTextExtracting];
inline const char* const& kDecompressing = gameProfile[kTextDecompressing];
inline const char* const& kInitializing = gameProfile[kTextInitializing];
inline const char* const& kCopying = gameProfile[kTextCopying];
inline const char* const& kDeleting = gameProfile[kTextDeleting];
inline const char* const& kRollingBack = gameProfile[kTextRollingBack];
inline const char* const& kCompleted = gameProfile[kTextCompleted];
}  // namespace status

// Reads the profile resource of `module` (the running exe, or any exe loaded as data) into the
// values above. True when it has none (the default game's values stay) or a whole one; false,
// with the default game's values, when the resource is not one the format allows.
[[nodiscard]] bool LoadGameProfile(HMODULE module);

}  // namespace se
