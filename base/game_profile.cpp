#include "base/game_profile.h"

#include <cstdlib>

#include "payload/limits.h"

namespace se {

namespace {

void SetDefaults(const char* values[kProfileFieldCount]) {
    for (size_t f = 0; f < kProfileFieldCount; ++f) {
        values[f] = DefaultProfileValue(static_cast<ProfileField>(f));
    }
}

bool Flag(const char* value) { return value[0] == '1' && value[1] == '\0'; }

// The values of the options' fields; false for one the format does not allow.
bool ReadOptions(const char* const values[kProfileFieldCount], GameOptions* options) {
    for (ProfileField f : {kFieldCreateFolders, kFieldElevated, kFieldVersionTestBox, kFieldLog}) {
        if (!Flag(values[f]) && !(values[f][0] == '0' && values[f][1] == '\0')) return false;
    }
    char* end = nullptr;
    const unsigned long wait = std::strtoul(values[kFieldCheckpointWait], &end, 10);
    if (values[kFieldCheckpointWait][0] == '\0' || *end != '\0' || wait > 100) return false;
    options->createFolders = Flag(values[kFieldCreateFolders]);
    options->runsElevated = Flag(values[kFieldElevated]);
    options->checkpointWait = static_cast<unsigned>(wait);
    options->versionTestBox = Flag(values[kFieldVersionTestBox]);
    options->runLog = Flag(values[kFieldLog]);
    return true;
}

}  // namespace

// The default game's before main; the names of game_profile.h are references into these, so
// every reader sees the values LoadGameProfile settled on.
const char* gameProfile[kProfileFieldCount] = {};
GameOptions gameOptions;
namespace {
const bool kDefaultsSet = [] {
    SetDefaults(gameProfile);
    return true;
}();
}  // namespace

bool LoadGameProfile(HMODULE module) {
    static char arena[kProfileArenaSize];
    HRSRC info =
        FindResourceA(module, MAKEINTRESOURCEA(kGameValuesResourceId), kProfileResourceType);
    if (info == nullptr) return true;
    HGLOBAL resource = LoadResource(module, info);
    const void* data = resource != nullptr ? LockResource(resource) : nullptr;
    const DWORD size = SizeofResource(module, info);
    const char* values[kProfileFieldCount];
    SetDefaults(values);
    GameOptions options;
    if (data == nullptr ||
        !ReadGameProfile(static_cast<const uint8_t*>(data), size, arena, values) ||
        CheckGameProfileValues(values) != kProfileFieldCount || !ReadOptions(values, &options)) {
        SetDefaults(gameProfile);
        gameOptions = GameOptions();
        return false;
    }
    for (size_t f = 0; f < kProfileFieldCount; ++f) gameProfile[f] = values[f];
    gameOptions = options;
    return true;
}

}  // namespace se
