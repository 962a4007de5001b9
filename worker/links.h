// Never through a link: the checks every path the installer acts on passes right before it is
// acted on (in the game's folder, the temporary folder and the log's folder). A reparse point
// (symbolic link, junction, mount point) on any folder of a path or on the file itself, or a file
// that resolves elsewhere than its path (some systems show a link to a file as the file), is a
// link.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace se {

// Whether attributes GetFileAttributes gave are a reparse point's.
[[nodiscard]] inline bool IsLink(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// What a folder (ending in a backslash) resolves to, ending in a backslash; empty where the
// system cannot tell.
void ResolveFolder(const char* folder, char* out, size_t capacity);

// Whether folder + name is what it says: no folder of it below `folder` and not the file itself a
// reparse point (symbolic link, junction, mount point), and, where it exists and the system can
// tell (`resolvedFolder` not empty), it resolves to exactly that path.
[[nodiscard]] bool StaysInFolder(const char* folder, const char* resolvedFolder, const char* name);
// The folders of it alone: for a name that nothing holds yet, which is only ever given to a file by
// a rename (that replaces a link in its place, never follows it).
[[nodiscard]] bool FoldersStayInFolder(const char* folder, const char* name);

// The path an open file or folder resolves to, without the "\\?\" prefix; false where the system
// cannot tell.
[[nodiscard]] bool ResolvedPath(HANDLE file, char* out, size_t capacity);

// Folds a name (or path) to one case as Windows compares file names (letters in Unicode): the
// system's FoldName (payload/name_rule.h).
size_t FoldForWindows(const char* name, uint8_t* out, size_t capacity, void* context);

// Two names as Windows compares file names (separators made one, letters folded in Unicode).
[[nodiscard]] bool SameFileName(const char* a, const char* b);

}  // namespace se
