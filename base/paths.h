// Paths as the program builds and walks them: narrow strings in the ANSI code page, in buffers of
// kPathCapacity bytes, a folder always ending in its separator.
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/bounded_format.h"
#include "payload/limits.h"

namespace se {

// Joins a directory that ends in a separator and a file name ("%s%s"); false when it cannot fit.
template <size_t N>
[[nodiscard]] bool JoinPath(char (&out)[N], const char* directory, const char* name) {
    return FormatBounded(out, N, "%s%s", directory, name);
}

// The offsets of the folder separators ('\\' or '/', never a double-byte character's trail byte)
// in `path` from `from` on, outermost first. Returns how many.
inline size_t FolderSeparators(const char* path, size_t from, size_t (&ends)[kPathCapacity]) {
    size_t count = 0;
    for (size_t at = from; path[at] != '\0'; ++at) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[at])) && path[at + 1] != '\0') {
            ++at;
        } else if (path[at] == '\\' || path[at] == '/') {
            ends[count++] = at;
        }
    }
    return count;
}

}  // namespace se
