/*
 * Turns the exe's profile resource into one GameProfile that owns its strings. A profile starts
 * from the default values, and Read replaces them only once the whole resource has been parsed and
 * checked. The options are derived from the strings each time those are set, so the two agree.
 */
#include "base/game_profile.h"

#include <cstdlib>
#include <memory>

#include "payload/limits.h"

namespace se {

namespace {

bool Flag(const std::string& value) { return value == "1"; }

// The options of values that passed the profile's check (flags "0" or "1", the wait 0 to 100).
GameOptions OptionsOf(const std::array<std::string, kProfileFieldCount>& values) {
    GameOptions options{};
    options.createFolders = Flag(values[kFieldCreateFolders]);
    options.runsElevated = Flag(values[kFieldElevated]);
    options.checkpointWait =
        static_cast<unsigned>(std::strtoul(values[kFieldCheckpointWait].c_str(), nullptr, 10));
    options.versionTestBox = Flag(values[kFieldVersionTestBox]);
    options.runLog = Flag(values[kFieldLog]);
    // Any value other than "bytes" leaves this false.
    options.progressByBytes = values[kFieldProgress] == "bytes";
    return options;
}

}  // namespace

GameProfile::GameProfile() {
    for (size_t f = 0; f < kProfileFieldCount; ++f) {
        values_[f] = DefaultProfileValue(static_cast<ProfileField>(f));
    }
    options_ = OptionsOf(values_);
}

bool GameProfile::Read(const uint8_t* data, size_t size, GameProfile* out) {
    const std::unique_ptr<char[]> arena(new char[kProfileArenaSize]);
    const char* values[kProfileFieldCount];
    for (size_t f = 0; f < kProfileFieldCount; ++f) {
        // Every slot holds a valid default before parsing starts.
        values[f] = DefaultProfileValue(static_cast<ProfileField>(f));
    }
    // The check returns the field count when no field failed. Nothing has been written to `out`
    // yet, so a refusal leaves it whole.
    if (!ReadProfileValues(data, size, arena.get(), values) ||
        CheckGameProfileValues(values) != kProfileFieldCount) {
        return false;
    }
    // Assigning to a std::string copies the text, so nothing in `out` points into the arena, which
    // is freed on return.
    for (size_t f = 0; f < kProfileFieldCount; ++f) out->values_[f] = values[f];
    out->options_ = OptionsOf(out->values_);
    return true;
}

bool GameProfile::Fill(char* out, size_t capacity, ProfileField field,
                       std::initializer_list<const char*> values) const {
    const TextValues wanted = ProfileTextValues(field);
    // FillText receives a bare pointer without a count, so a list of the wrong length must be
    // refused here.
    if (values.size() != wanted.conversions.size()) {
        if (capacity > 0) out[0] = '\0';
        return false;
    }
    return FillText(out, capacity, Value(field), wanted, values.begin());
}

bool LoadGameProfile(HMODULE module, GameProfile* out) {
    *out = GameProfile();
    HRSRC info =
        FindResourceA(module, MAKEINTRESOURCEA(kGameValuesResourceId), kProfileResourceType);
    if (info == nullptr) return true;
    HGLOBAL resource = LoadResource(module, info);
    const void* data = resource != nullptr ? LockResource(resource) : nullptr;
    // If Read fails, `out` still holds the defaults assigned at the top, which gives the caller
    // texts for its error box.
    return data != nullptr &&
           GameProfile::Read(static_cast<const uint8_t*>(data), SizeofResource(module, info), out);
}

}  // namespace se
