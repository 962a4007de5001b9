// mkpayload build: an installer written from a prebuilt stub, the game's profile and a payload,
// without a compiler. The stub is the installer of the default game without a payload; the
// profile's resources replace the stub's (icon, version) and join them (manifest, the profile),
// and the payload goes into the resource table or, when the image would be too large to load,
// after the image.
#pragma once

#include <cstdint>
#include <string>

#include "tools/mkpayload/outcome.h"

namespace mkpayload {

enum class PayloadPlace { kAuto, kResource, kOverlay };

struct BuildOptions {
    std::string stub;     // the stub exe
    std::string profile;  // the game's JSON profile; "" for the default game
    std::string payload;  // the gzip payload
    std::string output;   // "" names it by the profile's "output", beside the working folder
    PayloadPlace place = PayloadPlace::kAuto;
};

struct BuildStats {
    uint64_t payloadBytes = 0;
    uint64_t fileBytes = 0;
    bool overlay = false;
    std::string output;
};

// Writes the installer (NAME.partial, renamed at the end: a failure leaves no output). Profile
// faults come back one a line.
[[nodiscard]] Outcome BuildInstaller(const BuildOptions& options, BuildStats* stats);

}  // namespace mkpayload
