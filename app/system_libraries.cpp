#include "app/system_libraries.h"

#include "base/bounded_format.h"

namespace se {

void RestrictLibrarySearch() {
    constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return;
    auto set = reinterpret_cast<SetDirectories>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set != nullptr) set(kSearchSystem32);
    // Older systems: at least take the current directory out of the search.
    using SetDirectory = BOOL(WINAPI*)(LPCSTR);
    auto setDir = reinterpret_cast<SetDirectory>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDir != nullptr) setDir("");
}

bool InitCommonControlsFromSystem(const INITCOMMONCONTROLSEX* controls) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    char library[MAX_PATH];
    if (!SE_FORMAT(library, "%s\\comctl32.dll", path)) return false;
    HMODULE comctl = LoadLibraryA(library);
    if (comctl == nullptr) return false;
    using InitControls = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitControls>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    return init != nullptr && init(controls) != FALSE;
}

}  // namespace se
