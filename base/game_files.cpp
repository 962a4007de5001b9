/*
 * Opens the version marker for binary reading, or returns null; the caller closes the file.
 */
#include "base/game_files.h"

#include "base/bounded_format.h"
#include "base/install_place.h"

namespace se {

std::FILE* OpenVersionMarker(const char* directory) {
    char path[kPathCapacity];
    if (!JoinPath(path, directory, kVersionMarkerName)) return nullptr;
    return std::fopen(path, "rb");
}

}  // namespace se
