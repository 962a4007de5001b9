/*
 * Finds its entry points at run time instead of importing them. RunProgram restricts the DLL
 * search first, then initialises the common controls before it creates the dialog. Neither
 * function stops the run when it fails; each only reports the outcome.
 */
#include "app/system_libraries.h"

#include "base/bounded_format.h"

namespace se {

LibrarySearch RestrictLibrarySearch() {
    constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (kernel == nullptr) return LibrarySearch::kUnchanged;
    using SetDirectories = BOOL(WINAPI*)(DWORD);
    auto set = reinterpret_cast<SetDirectories>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    // An export that exists but returns zero also falls through to the older call.
    if (set != nullptr && set(kSearchSystem32)) return LibrarySearch::kSystem32Only;
    using SetDirectory = BOOL(WINAPI*)(LPCSTR);
    auto setDir = reinterpret_cast<SetDirectory>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
    if (setDir != nullptr && setDir("")) return LibrarySearch::kNoCurrentDirectory;
    return LibrarySearch::kUnchanged;
}

bool InitCommonControlsFromSystem(const INITCOMMONCONTROLSEX* controls) {
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so MAX_PATH or more means
    // no usable path.
    if (length == 0 || length >= MAX_PATH) return false;
    char library[MAX_PATH];
    if (!SE_FORMAT(library, "%s\\comctl32.dll", path)) return false;
    // The module is never freed, since the control classes it registers must outlive this call.
    HMODULE comctl = LoadLibraryA(library);
    if (comctl == nullptr) return false;
    using InitControls = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    auto init = reinterpret_cast<InitControls>(
        reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
    return init != nullptr && init(controls) != FALSE;
}

}  // namespace se
