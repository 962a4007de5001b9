// The game this installer is for, and how it shows itself: a value read once from the exe's own
// profile resource at start (mkpayload build writes it), or the default game's without one. It
// is handed down from the entry (through the Session, the dialog's state and the worker's state);
// nothing reads it from anywhere else. Everything the program knows of the game and every text a
// player meets comes from it, by its field (payload/game_profile_format.h).
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "payload/game_profile_format.h"

namespace se {

// The options, read from their fields.
struct GameOptions {
    bool createFolders;  // the installer creates (and on a rollback removes) an entry's folders
    bool runsElevated;   // the exe asks for elevation (its manifest says requireAdministrator)
    unsigned checkpointWait;  // each checkpoint's wait for the player's close, ms; 0 only looks
    bool versionTestBox;      // the version gate shows its comparison ("5 > 4", "test") first
    bool runLog;           // the run writes %LOCALAPPDATA%\NAME\NAME.log, NAME the log name field
    bool progressByBytes;  // one bar for the whole run, by bytes, and the time left
};

class GameProfile {
  public:
    // The default game's.
    GameProfile();

    // The profile of a values resource's bytes; false, leaving `out` as it was, when they are not
    // one the format allows or a value fails the profile's check.
    [[nodiscard]] static bool Read(const uint8_t* data, size_t size, GameProfile* out);

    // A field's value (never null): the registry key and value that name the game's folder, the
    // version marker, the minimum version, the updater, the one-instance mutex, the log's name,
    // and every text, in the game's code page.
    [[nodiscard]] const char* Value(ProfileField field) const { return values_[field].c_str(); }
    [[nodiscard]] const GameOptions& options() const { return options_; }

    // A text the program fills in, with its values (written out, in its default's order) filled
    // in, into `out` (always ended). False when the result does not fit: `out` holds what did.
    bool Fill(char* out, size_t capacity, ProfileField field,
              std::initializer_list<const char*> values) const;
    template <size_t N>
    bool Fill(char (&out)[N], ProfileField field, std::initializer_list<const char*> values) const {
        return Fill(out, N, field, values);
    }

  private:
    std::array<std::string, kProfileFieldCount> values_;
    GameOptions options_;
};

// The profile resource of `module` (the running exe, or any exe loaded as data). True with the
// default game's when it has none, or with its own when it is whole; false, with the default
// game's, when it is not one the format allows.
[[nodiscard]] bool LoadGameProfile(HMODULE module, GameProfile* out);

}  // namespace se
