// The run's private folder below the user's temporary folder. Other programs keep files in the
// temporary folder too: the installer writes only inside a folder it created itself under a name
// no one else had, and removes that folder with everything in it at the end of the run.
#include <windows.h>

#include <sddl.h>

#include <cstring>

#include "base/bounded_format.h"
#include "base/game_profile.h"
#include "base/paths.h"
#include "worker/worker_state.h"

namespace se {
namespace {

constexpr int kFolderAttempts = 64;

// The folder's name: "SE" and eight hexadecimal digits (the run's tag before it is made even).
constexpr const char* kFolderNameFormat = "SE%08X";
constexpr size_t kFolderNameLength = 10;

bool IsFolderName(const char* name, size_t length) {
    if (length != kFolderNameLength || name[0] != 'S' || name[1] != 'E') return false;
    for (size_t i = 2; i < length; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

PSECURITY_DESCRIPTOR OwnersOnlyDescriptor(bool runsElevated) {
    char sddl[256];
    if (runsElevated) {
        (void)SE_FORMAT(sddl, "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
    } else {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        UniqueHandle owned(token);
        union {
            TOKEN_USER user;
            BYTE bytes[256];
        } info;
        DWORD size = 0;
        char* sid = nullptr;
        if (!GetTokenInformation(token, TokenUser, &info, sizeof info, &size) ||
            !ConvertSidToStringSidA(info.user.User.Sid, &sid)) {
            return nullptr;
        }
        const bool fits = SE_FORMAT(sddl, "D:P(A;OICI;FA;;;%s)", sid);
        LocalFree(sid);
        if (!fits) return nullptr;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return nullptr;
    }
    return descriptor;
}

namespace {

// The user's temporary folder, and what it resolves to (empty where the system cannot tell).
struct TemporaryRoot {
    char path[kPathCapacity];
    char resolved[2 * kPathCapacity];
};

TemporaryRoot UsersTemporaryFolder() {
    TemporaryRoot root{};
    const DWORD n = GetTempPathA(kPathCapacity, root.path);
    if (n == 0 || n >= kPathCapacity) {
        root.path[0] = '\0';
        return root;
    }
    ResolveFolder(root.path, root.resolved, sizeof root.resolved);
    return root;
}

}  // namespace

void RemoveFolderTree(const char* folder) {
    char pattern[kPathCapacity];
    if (!JoinPath(pattern, folder, "*")) return;
    // What the folder resolves to: a name in it that resolves elsewhere is a link, and deleting
    // it could delete what it points to.
    char resolved[2 * kPathCapacity];
    ResolveFolder(folder, resolved, sizeof resolved);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const char* name = found.cFileName;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            char path[kPathCapacity];
            if (!JoinPath(path, folder, name)) continue;
            const bool directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                              !StaysInFolder(folder, resolved, name);
            if (link && !directory) continue;  // left where it is, and what it points to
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

void RemoveAbandonedFolders() {
    const TemporaryRoot root = UsersTemporaryFolder();
    char pattern[kPathCapacity];
    if (root.path[0] == '\0' || !JoinPath(pattern, root.path, "SE*")) return;
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const char* name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            !IsFolderName(name, std::strlen(name))) {
            continue;
        }
        char folder[kPathCapacity], marker[kPathCapacity];
        if (!SE_FORMAT(folder, "%s%s\\", root.path, name) ||
            !JoinPath(marker, folder, kPrivateFolderMarker)) {
            continue;
        }
        // Opened without sharing: a run that is alive holds it, and then this fails.
        UniqueFile probe(CreateFileA(marker, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!probe) continue;
        probe.reset();
        RemoveKilledRunFolder(folder);
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

bool CreatePrivateFolder(WorkerState& w) {
    RemoveAbandonedFolders();
    char root[kPathCapacity] = {};
    GetTempPathA(kPathCapacity, root);
    SECURITY_ATTRIBUTES security{sizeof security,
                                 OwnersOnlyDescriptor(w.profile().options().runsElevated), FALSE};
    UniqueLocal descriptor(security.lpSecurityDescriptor);
    // The name's number: the time and the process, then the next of a linear congruential
    // sequence for each name that is taken.
    uint32_t number = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt, number = number * 69069u + 1u) {
        char name[kFolderNameLength + 1];
        (void)SE_FORMAT(name, kFolderNameFormat, static_cast<unsigned>(number));
        if (!SE_FORMAT(w.temp.folder, "%s%s\\", root, name)) break;
        // Created, not found: a folder of that name that exists already belongs to someone else.
        if (CreateDirectoryA(w.temp.folder, descriptor ? &security : nullptr)) {
            w.temp.folderCreated = true;
            // The mark that lets a later run remove this folder if this run is killed, held
            // until the folder goes: while it is held, no other run takes the folder for a
            // killed one's.
            char marker[kPathCapacity];
            if (JoinPath(marker, w.temp.folder, kPrivateFolderMarker)) {
                w.temp.marker.reset(CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            // The same number, made even, names the run's side files in the game's folder.
            w.game.runTag = number & ~1u;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    std::memset(w.temp.folder, 0, sizeof w.temp.folder);
    return false;
}

bool TemporaryCopyPath(const TemporaryFiles& temp, uint32_t entry, char (&out)[kPathCapacity]) {
    // The payload and merge temp files are named by eight bare hexadecimal digits: neither a
    // copy's name nor its folder's ever takes one of theirs.
    return SE_FORMAT(out, "%s%u.d\\%u.new", temp.folder,
                     static_cast<unsigned>(entry / kCopiesPerFolder), static_cast<unsigned>(entry));
}

bool MakeCopyFolder(const TemporaryFiles& temp, uint32_t entry) {
    char folder[kPathCapacity];
    return SE_FORMAT(folder, "%s%u.d", temp.folder,
                     static_cast<unsigned>(entry / kCopiesPerFolder)) &&
           (CreateDirectoryA(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

void RemoveKilledRunFolder(const char* folder) {
    // Directly in this user's temporary folder, under this program's name shape...
    const TemporaryRoot root = UsersTemporaryFolder();
    const size_t rootLength = std::strlen(root.path), length = std::strlen(folder);
    if (rootLength == 0 || length != rootLength + kFolderNameLength + 1 ||
        folder[length - 1] != '\\' || !IsFolderName(folder + rootLength, kFolderNameLength)) {
        return;
    }
    char parent[kPathCapacity];
    (void)SE_FORMAT(parent, "%.*s", static_cast<int>(rootLength), folder);
    if (!SameFileName(parent, root.path)) return;
    // ...no link, resolving to itself...
    char name[kFolderNameLength + 1];
    (void)SE_FORMAT(name, "%.*s", static_cast<int>(kFolderNameLength), folder + rootLength);
    if (!StaysInFolder(root.path, root.resolved, name)) return;
    // ...and marked as this program's.
    char marker[kPathCapacity];
    if (!JoinPath(marker, folder, kPrivateFolderMarker)) return;
    const DWORD attributes = GetFileAttributesA(marker);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return;
    }
    RemoveFolderTree(folder);
}

void RemovePrivateFolder(WorkerState& w) {
    if (!w.temp.folderCreated) return;
    w.temp.marker.reset();
    RemoveFolderTree(w.temp.folder);
    w.temp.folderCreated = false;
}

}  // namespace se
