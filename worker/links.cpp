#include "worker/links.h"

#include <algorithm>
#include <cstring>

#include "base/bounded_format.h"
#include "base/handles.h"
#include "base/paths.h"
#include "payload/limits.h"
#include "payload/name_rule.h"

namespace se {
namespace {

// The UNC form is tested first because the shorter prefix matches it too: "\\?\UNC\srv\x" keeps
// its first two backslashes and becomes "\\srv\x", not "UNC\srv\x".
void StripLongPrefix(char* path) {
    if (std::strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
        std::memmove(path + 2, path + 8, std::strlen(path + 8) + 1);
    } else if (std::strncmp(path, "\\\\?\\", 4) == 0) {
        std::memmove(path, path + 4, std::strlen(path + 4) + 1);
    }
}

}  // namespace

bool ResolvedPath(HANDLE file, char* out, size_t capacity) {
    using GetFinalPath = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
    // Windows Vista and later; before it no file system link can stand for a file.
    static const auto getFinalPath = reinterpret_cast<GetFinalPath>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleA")));
    if (getFinalPath == nullptr || capacity == 0) return false;
    const DWORD n = getFinalPath(file, out, static_cast<DWORD>(capacity), 0);
    // When the buffer is too small the system returns the size it needs, so out holds no usable
    // path then.
    if (n == 0 || n >= capacity) return false;
    StripLongPrefix(out);
    return true;
}

size_t FoldForWindows(const char* name, uint8_t* out, size_t capacity, void*) {
    wchar_t wide[2 * kPathCapacity];
    const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 2 * kPathCapacity);
    if (n <= 0) return 0;
    // n counts the terminator, which is neither folded nor copied: the key is bare UTF-16 of the
    // returned length.
    CharUpperBuffW(wide, static_cast<DWORD>(n - 1));
    const size_t bytes = static_cast<size_t>(n - 1) * sizeof(wchar_t);
    if (bytes > capacity) return 0;
    std::memcpy(out, wide, bytes);
    return bytes;
}

bool SameFileName(const char* a, const char* b) {
    // Separators made one, then letters folded.
    char unified[2][2 * kPathCapacity];
    const char* names[2] = {a, b};
    uint8_t keys[2][kFoldCapacity];
    size_t lengths[2];
    for (int k = 0; k < 2; ++k) {
        if (!SE_FORMAT(unified[k], "%s", names[k])) return false;
        std::replace(unified[k], unified[k] + std::strlen(unified[k]), '/', '\\');
        lengths[k] = FoldForWindows(unified[k], keys[k], sizeof keys[k], nullptr);
        // An empty name also folds to 0 bytes, so 0 is a failure only for a name with characters
        // in it.
        if (lengths[k] == 0 && unified[k][0] != '\0') return false;
    }
    return lengths[0] == lengths[1] && std::memcmp(keys[0], keys[1], lengths[0]) == 0;
}

namespace {

enum class Folders { kStay, kMissing, kLink };

Folders CheckFolders(const char* folder, char (&path)[kPathCapacity]) {
    size_t ends[kPathCapacity];
    const size_t count = FolderSeparators(path, std::strlen(folder), ends);
    for (size_t k = 0; k < count; ++k) {
        const char separator = path[ends[k]];
        path[ends[k]] = '\0';
        const DWORD attributes = GetFileAttributesA(path);
        path[ends[k]] = separator;
        if (attributes == INVALID_FILE_ATTRIBUTES) return Folders::kMissing;
        if (IsLink(attributes)) return Folders::kLink;
    }
    return Folders::kStay;
}

}  // namespace

bool FoldersStayInFolder(const char* folder, const char* name) {
    char path[kPathCapacity];
    return JoinPath(path, folder, name) && CheckFolders(folder, path) != Folders::kLink;
}

bool StaysInFolder(const char* folder, const char* resolvedFolder, const char* name) {
    char path[kPathCapacity];
    if (!JoinPath(path, folder, name)) return false;
    const Folders folders = CheckFolders(folder, path);
    if (folders == Folders::kMissing) return true;  // nothing there to go through
    if (folders == Folders::kLink) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;
    if (IsLink(attributes)) return false;
    if (resolvedFolder[0] == '\0') return true;
    UniqueFile file(CreateFileA(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    char resolved[2 * kPathCapacity], expected[2 * kPathCapacity];
    if (!file || !ResolvedPath(file.get(), resolved, sizeof resolved)) return true;
    return SE_FORMAT(expected, "%s%s", resolvedFolder, name) && SameFileName(resolved, expected);
}

void ResolveFolder(const char* folder, char* out, size_t capacity) {
    std::memset(out, 0, capacity);
    // Links are followed here, so the base folder may itself be reached through one.
    UniqueFile self(CreateFileA(folder, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // One byte is held back for the backslash added below; a drive root already ends in one.
    if (capacity < 2 || !self || !ResolvedPath(self.get(), out, capacity - 1)) {
        out[0] = '\0';
        return;
    }
    const size_t length = std::strlen(out);
    if (length > 0 && out[length - 1] != '\\') {
        out[length] = '\\';
        out[length + 1] = '\0';
    }
}

}  // namespace se
