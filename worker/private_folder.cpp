// The run's private folder below the user's temporary folder. Other programs keep files in the
// temporary folder too: the installer writes only inside a folder it created itself under a name
// no one else had, and removes that folder with everything in it at the end of the run.
#include <cstring>

#include "base/bounded_format.h"
#include "worker/worker_state.h"

namespace se {
namespace {

constexpr int kFolderAttempts = 64;

}  // namespace

void RemoveFolderTree(const char* folder) {
    char pattern[kPathCapacity];
    if (!JoinPath(pattern, folder, "*")) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const char* name = found.cFileName;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            char path[kPathCapacity];
            if (!JoinPath(path, folder, name)) continue;
            const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && !link) {
                char inner[kPathCapacity];
                if (FormatBounded(inner, sizeof inner, "%s\\", path)) RemoveFolderTree(inner);
            } else if (directory) {
                RemoveDirectoryA(path);
            } else {
                SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path);
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    RemoveDirectoryA(folder);
}

bool CreatePrivateFolder(WorkerState& w) {
    char root[kPathCapacity] = {};
    GetTempPathA(kPathCapacity, root);
    uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt, seed = seed * 69069u + 1u) {
        if (!SE_FORMAT(w.temp.folder, "%sSE%08X\\", root, static_cast<unsigned>(seed))) break;
        // Created, not found: a folder of that name that exists already belongs to someone else.
        if (CreateDirectoryA(w.temp.folder, nullptr)) {
            w.temp.folderCreated = true;
            // The mark that lets a later run remove this folder if this run is killed.
            char marker[kPathCapacity];
            if (JoinPath(marker, w.temp.folder, kPrivateFolderMarker)) {
                UniqueFile made(CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            // The same number, made even, names the run's side files in the game's folder.
            w.game.runTag = seed & ~1u;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    std::memset(w.temp.folder, 0, sizeof w.temp.folder);
    return false;
}

bool TemporaryCopyPath(const TemporaryFiles& temp, uint32_t entry, char (&out)[kPathCapacity]) {
    // The payload and merge temp files are named by eight bare hexadecimal digits: a copy's
    // name never takes one of theirs.
    return SE_FORMAT(out, "%s%u.new", temp.folder, static_cast<unsigned>(entry));
}

void RemovePrivateFolder(WorkerState& w) {
    if (!w.temp.folderCreated) return;
    RemoveFolderTree(w.temp.folder);
    w.temp.folderCreated = false;
}

}  // namespace se
