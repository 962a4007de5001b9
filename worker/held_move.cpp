#include "worker/held_move.h"

#include <aclapi.h>

#include <cstring>

#include "base/paths.h"

namespace se {
namespace {

// FILE_RENAME_INFO as the system reads it (the headers of the oldest system this runs on lack it).
struct RenameInfo {
    union {
        BOOLEAN replaceIfExists;
        DWORD flags;
    };
    HANDLE rootDirectory;
    DWORD fileNameLength;  // bytes, without a terminator
    WCHAR fileName[2 * kPathCapacity];
};

constexpr int kFileRenameInfo = 3;  // FILE_INFO_BY_HANDLE_CLASS

}  // namespace

bool MoveHeldFile(HANDLE file, const char* to, bool replace) {
    using SetInformation = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);
    // Windows Vista and later; before it the caller copies.
    static const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetFileInformationByHandle")));
    if (setInformation == nullptr) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return false;
    }
    RenameInfo info;
    std::memset(&info, 0, sizeof info);
    // The same code page as the system's "A" functions read the name in.
    const int n = MultiByteToWideChar(CP_ACP, 0, to, -1, info.fileName,
                                      static_cast<int>(sizeof info.fileName / sizeof(WCHAR)));
    if (n <= 1) return false;
    info.replaceIfExists = replace ? TRUE : FALSE;
    info.fileNameLength = static_cast<DWORD>(n - 1) * sizeof(WCHAR);
    return setInformation(file, kFileRenameInfo, &info, sizeof info) != FALSE;
}

bool TakeFolderAccess(const char* path) {
    // An empty list of its own, open to inheritance: the file ends with exactly what its folder
    // gives new files.
    ACL empty;
    if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return false;
    char name[kPathCapacity];
    if (std::strlen(path) >= sizeof name) return false;
    std::strcpy(name, path);  // the function takes a writable name
    return SetNamedSecurityInfoA(name, SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, &empty, nullptr) == ERROR_SUCCESS;
}

}  // namespace se
